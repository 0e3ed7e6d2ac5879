#pragma once
// GDI stand-ins: device contexts over QPainter and memory DCs over images. No Qt type appears
// here. The header callers include for drawing: the drawing objects (gdi_objects.h), image lists
// (image_list.h) and the bitmap and string tables (resources.h) come with it.
//
// A device context draws into one target: a window's surface (CPaintDC, CClientDC, GetDC), the
// emulated screen's framebuffer (CWindowDC(nullptr), GetDC(nullptr)), or the bitmap selected into
// a memory DC (CreateCompatibleDC). Drawing state (pen, brush, font, colours, background mode) is
// kept by the DC, as GDI keeps it. Coordinates are the target's own (client coordinates for a
// window DC, screen coordinates for the screen DC).
#include <cstdint>
#include <memory>
#include <string>

#include "port/ui/core/gdi_objects.h"
#include "port/ui/core/image_list.h"
#include "port/ui/core/resources.h"
#include "port/ui/core/ui_types.h"

// ---- Constants ------------------------------------------------------------------------------
// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawText formats.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// GetDeviceCaps indexes.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// Raster operations.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stretch modes (accepted; stretching is always smooth enough for the handset's sizes).
constexpr int BLACKONWHITE = 1;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};
using TEXTMETRIC = TEXTMETRICW;

// Gradients: colour channels are 8.8 fixed point (0xFF00 is full).
using COLOR16 = std::uint16_t;
using ULONG = std::uint32_t;
struct TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};
struct GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
};
constexpr ULONG GRADIENT_FILL_RECT_H = 0x00;
constexpr ULONG GRADIENT_FILL_RECT_V = 0x01;

// ---- Device contexts ------------------------------------------------------------------------
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const;
    operator HDC() const { return GetSafeHdc(); }
    static CDC* FromHandle(HDC dc) { return dc; }

    // A memory DC drawing into the bitmap selected into it (nothing until one is selected).
    BOOL CreateCompatibleDC(CDC* other);
    BOOL DeleteDC();
    int GetDeviceCaps(int index) const;

    // ---- state
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF colour);
    COLORREF GetBkColor() const;
    int SetBkMode(int mode);
    int GetBkMode() const;
    int SetStretchBltMode(int mode);
    // Each returns the object selected before (the DC's default object the first time).
    CGdiObject* SelectObject(CGdiObject* object);
    CBrush* SelectObject(CBrush* brush);
    CPen* SelectObject(CPen* pen);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CGdiObject* SelectStockObject(int index);
    CBrush* GetCurrentBrush() const;
    CPen* GetCurrentPen() const;
    CFont* GetCurrentFont() const;
    CBitmap* GetCurrentBitmap() const;
    int SaveDC();
    BOOL RestoreDC(int saved);
    // Clipping to a rectangle (intersected with the current clip).
    int IntersectClipRect(int left, int top, int right, int bottom);
    int IntersectClipRect(const RECT* rect);
    int GetClipBox(RECT* rect) const;
    // Moves the origin: drawing at (0,0) lands at (x,y) of the target.
    POINT SetViewportOrg(int x, int y);
    POINT GetViewportOrg() const;

    // ---- filling
    void FillSolidRect(const RECT& rect, COLORREF colour);
    void FillSolidRect(const RECT* rect, COLORREF colour);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
    void FillRect(const RECT& rect, CBrush* brush);
    void FillRect(const RECT* rect, CBrush* brush);
    void FrameRect(const RECT* rect, CBrush* brush);
    // Rectangles in TRIVERTEX pairs (GRADIENT_RECT indexes) filled with a horizontal or vertical
    // gradient. Only the rectangle modes are supported.
    BOOL GradientFill(const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode);

    // ---- lines and shapes (current pen for outlines, current brush for insides)
    POINT MoveTo(int x, int y);
    POINT MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(const RECT* rect);
    BOOL RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
    BOOL RoundRect(const RECT* rect, POINT ellipse);
    BOOL Ellipse(int left, int top, int right, int bottom);
    BOOL Ellipse(const RECT* rect);
    BOOL Polygon(const POINT* points, int count);
    BOOL Polyline(const POINT* points, int count);
    COLORREF SetPixel(int x, int y, COLORREF colour);
    // The pixel of the target at (x, y); CLR_INVALID outside or without a target.
    COLORREF GetPixel(int x, int y) const;

    // ---- text (current font, text colour; the background filled with the background colour
    // when the mode is OPAQUE)
    int DrawTextW(const wchar_t* text, int count, RECT* rect, UINT format);
    int DrawTextW(const std::wstring& text, RECT* rect, UINT format);
    int DrawText(const wchar_t* text, int count, RECT* rect, UINT format) { return DrawTextW(text, count, rect, format); }
    int DrawText(const std::wstring& text, RECT* rect, UINT format) { return DrawTextW(text, rect, format); }
    BOOL ExtTextOutW(int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT count,
                     const int* dx = nullptr);
    BOOL TextOutW(int x, int y, const wchar_t* text, int count);
    BOOL TextOutW(int x, int y, const std::wstring& text);
    BOOL TextOut(int x, int y, const std::wstring& text) { return TextOutW(x, y, text); }
    SIZE GetTextExtent(const wchar_t* text, int count) const;
    SIZE GetTextExtent(const std::wstring& text) const;
    BOOL GetTextExtentPoint32W(const wchar_t* text, int count, SIZE* size) const;
    BOOL GetTextMetricsW(TEXTMETRICW* metrics) const;
    BOOL GetTextMetrics(TEXTMETRICW* metrics) const { return GetTextMetricsW(metrics); }

    // ---- copying between DCs (source: usually a memory DC)
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop);
    BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, int widthSource,
                    int heightSource, DWORD rop);
    // Like StretchBlt with SRCCOPY, leaving out the source pixels of the transparent colour.
    BOOL TransparentBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource,
                        int widthSource, int heightSource, UINT transparentColour);
    // Draws a whole bitmap (helper, not in GDI): the same as selecting it into a memory DC and BitBlt.
    BOOL DrawBitmap(const CBitmap* bitmap, int x, int y);

    // The window this DC belongs to (null for memory and screen DCs).
    CWnd* GetWindow() const;

    struct Impl;  // internal
    Impl* GetImpl() const { return m_impl.get(); }

protected:
    std::unique_ptr<Impl> m_impl;
};

// WM_PAINT's DC for a window: BeginPaint (which sends WM_ERASEBKGND when the update region was
// invalidated with erase) in the constructor, EndPaint in the destructor.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};

// A DC drawing into a window's client area outside WM_PAINT.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};

// CWindowDC(nullptr): the screen DC, drawing into the emulated screen's framebuffer (the pixels
// the video output draws into; visible in the video area). With a window: that window's whole
// area (the same as its client area here).
class CWindowDC : public CDC {
public:
    explicit CWindowDC(CWnd* window);
    ~CWindowDC() override;

protected:
    HWND m_hWnd = nullptr;
};

// Free GDI functions over handles.
HDC GetDC(HWND window);  // null window: the screen DC
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);  // null dc: the screen's
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
int DrawTextW(HDC dc, const wchar_t* text, int count, RECT* rect, UINT format);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop);
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, int widthSource,
                int heightSource, DWORD rop);
BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                    int widthSource, int heightSource, UINT transparentColour);
BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode);

