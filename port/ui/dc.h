#pragma once
// GDI stand-ins: device contexts over QPainter, memory DCs over images, bitmaps, brushes, pens,
// fonts, image lists and the project's bitmap table. No Qt type appears here.
//
// A device context draws into one target: a window's surface (CPaintDC, CClientDC, GetDC), the
// emulated screen's framebuffer (CWindowDC(nullptr), GetDC(nullptr)), or the bitmap selected into
// a memory DC (CreateCompatibleDC). Drawing state (pen, brush, font, colours, background mode) is
// kept by the DC, as GDI keeps it. Coordinates are the target's own (client coordinates for a
// window DC, screen coordinates for the screen DC).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/ui/ui_types.h"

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

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Font weights and record.
constexpr int FW_DONTCARE = 0;
constexpr int FW_THIN = 100;
constexpr int FW_LIGHT = 300;
constexpr int FW_NORMAL = 400;
constexpr int FW_MEDIUM = 500;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE CLEARTYPE_QUALITY = 5;
constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
    LONG lfHeight;  // < 0: character height in pixels; > 0: cell height in pixels
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    wchar_t lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTW;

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

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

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

// Image lists.
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// ---- Drawing objects ------------------------------------------------------------------------
// Base of brushes, pens, fonts and bitmaps. The handle of an object is its own address.
class CGdiObject {
public:
    enum class Kind { None, Brush, Pen, Font, Bitmap };

    virtual ~CGdiObject();
    Kind GetKind() const { return m_kind; }
    // Empties the object (the C++ object stays). FALSE when it held nothing.
    virtual BOOL DeleteObject();
    // This object when it holds something, else null.
    HGDIOBJ GetSafeHandle() const;
    operator HGDIOBJ() const { return GetSafeHandle(); }
    static CGdiObject* FromHandle(HGDIOBJ handle) { return handle; }
    BOOL IsEmpty() const { return !m_created; }

    // Internal: objects made by the free Create* functions are deleted by ::DeleteObject.
    bool m_ownedByHandle = false;
    bool m_stock = false;

protected:
    explicit CGdiObject(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    bool m_created = false;
};

class CBrush : public CGdiObject {
public:
    CBrush();
    explicit CBrush(COLORREF colour);
    BOOL CreateSolidBrush(COLORREF colour);
    // A brush that paints nothing (NULL_BRUSH).
    BOOL CreateHollowBrush();
    operator HBRUSH() const { return m_created ? const_cast<CBrush*>(this) : nullptr; }
    static CBrush* FromHandle(HBRUSH handle) { return handle; }
    COLORREF GetColor() const { return m_colour; }
    bool IsHollow() const { return m_hollow; }

private:
    COLORREF m_colour = 0;
    bool m_hollow = false;
};

class CPen : public CGdiObject {
public:
    CPen();
    CPen(int style, int width, COLORREF colour);
    BOOL CreatePen(int style, int width, COLORREF colour);
    operator HPEN() const { return m_created ? const_cast<CPen*>(this) : nullptr; }
    static CPen* FromHandle(HPEN handle) { return handle; }
    int GetStyle() const { return m_style; }
    int GetWidth() const { return m_width; }
    COLORREF GetColor() const { return m_colour; }

private:
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_colour = 0;
};

// Fonts are always drawn with the installed CJK face "WenQuanYi Zen Hei", whatever face is asked.
class CFont : public CGdiObject {
public:
    CFont();
    BOOL CreateFontIndirectW(const LOGFONTW* font);
    BOOL CreateFontIndirect(const LOGFONTW* font) { return CreateFontIndirectW(font); }
    BOOL CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                     BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                     BYTE quality, BYTE pitchAndFamily, const wchar_t* faceName);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                    BYTE quality, BYTE pitchAndFamily, const wchar_t* faceName)
    {
        return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                           outPrecision, clipPrecision, quality, pitchAndFamily, faceName);
    }
    // Size in tenths of a point at the screen's dpi.
    BOOL CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC* dc = nullptr);
    operator HFONT() const { return m_created ? const_cast<CFont*>(this) : nullptr; }
    static CFont* FromHandle(HFONT handle) { return handle; }
    int GetLogFont(LOGFONTW* font) const;
    const LOGFONTW& LogFont() const { return m_logFont; }

private:
    LOGFONTW m_logFont{};
};

// A bitmap: 32-bit pixels in memory. Selected into a memory DC it is that DC's drawing target.
class CBitmap : public CGdiObject {
public:
    CBitmap();
    ~CBitmap() override;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // A black bitmap of the size (the DC only gives the colour depth, which is always 32 here).
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
    // From the project's bitmap table (ui::RegisterBitmapResource). FALSE when the id is unknown.
    BOOL LoadBitmapW(UINT resourceId);
    BOOL LoadBitmap(UINT resourceId) { return LoadBitmapW(resourceId); }
    // From 0xAARRGGBB pixels, row after row.
    BOOL CreateFromArgb(int width, int height, const std::uint32_t* argbPixels);
    // From the bytes of an image file (PNG, JPEG, BMP, GIF), as the shell's image loader reads
    // them. FALSE for bytes no loader reads.
    BOOL LoadFromBytes(const void* bytes, std::size_t length);
    int GetBitmap(BITMAP* info) const;
    SIZE GetSize() const;
    BOOL DeleteObject() override;
    operator HBITMAP() const { return m_created ? const_cast<CBitmap*>(this) : nullptr; }
    static CBitmap* FromHandle(HBITMAP handle) { return handle; }
    // The pixel at (x, y) as a COLORREF; CLR_INVALID outside.
    COLORREF GetPixel(int x, int y) const;

    struct Data;  // internal (holds the image)
    Data* GetData() const { return m_data.get(); }

private:
    std::unique_ptr<Data> m_data;
};

// A bitmap of the image in `bytes`, or null for no bytes or bytes that are not an image.
std::unique_ptr<CBitmap> LoadBitmapFromBytes(const void* bytes, std::size_t length);

// The object of GetStockObject (never deleted).
HGDIOBJ GetStockObject(int index);
// Empties a drawing object; one made by a free Create* function is deleted with it.
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
int GetObjectW(HGDIOBJ object, int size, void* out);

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

// ---- Image lists ----------------------------------------------------------------------------
class CImageList {
public:
    CImageList();
    ~CImageList();
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    // An empty list of cx x cy images.
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // A list made from bitmap resource `bitmapId` cut into frames `cx` wide, `mask` transparent.
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    BOOL DeleteImageList();
    // Adds the bitmap cut into frames of the list's width (one image when it is that wide);
    // pixels of `mask` (CLR_NONE: none) become transparent. Index of the first image added, -1 on
    // failure.
    int Add(CBitmap* bitmap, COLORREF mask);
    BOOL Remove(int index);
    int GetImageCount() const;
    SIZE GetImageSize() const;
    // Draws image `index` with its top-left at `point`; transparent pixels leave the DC as it is.
    BOOL Draw(CDC* dc, int index, POINT point, UINT style);

    struct Data;  // internal

private:
    std::unique_ptr<Data> m_data;
};

namespace ui {

// The project's bitmap table, standing in for bitmap resources: `argbPixels` are 0xAARRGGBB,
// row after row, width x height of them. Registering an id again replaces it.
void RegisterBitmapResource(UINT id, int width, int height, std::vector<std::uint32_t> argbPixels);
bool HasBitmapResource(UINT id);

// The project's string table (LoadFrame takes the window title from string `resourceId`).
void RegisterStringResource(UINT id, std::wstring text);
std::wstring LoadStringResource(UINT id);

// The face every font is drawn with.
const wchar_t* FontFaceName();

}  // namespace ui
