#pragma once
// GDI drawing objects: brushes, pens, fonts and bitmaps, the stock objects and the free functions
// over their handles. No Qt type appears here; the device contexts that draw with them are in
// dc.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include "port/ui/core/ui_types.h"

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

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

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

namespace ui {

// The face every font is drawn with.
const wchar_t* FontFaceName();

}  // namespace ui
