// Drawing objects: brushes, pens, fonts and bitmaps over QImage; the stock objects and the free
// functions over their handles; the Qt font of a CFont.
#include "port/ui/core/gdi_objects.h"

#include <QFont>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "port/ui/core/dc_internal.h"
#include "port/ui/core/font_set_up.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"

// ---- drawing objects -------------------------------------------------------------------------------

CGdiObject::~CGdiObject() = default;

// Only the created flag is cleared; the attributes stay in the object until the next create call
// overwrites them. Stock objects and objects not yet created are refused.
BOOL CGdiObject::DeleteObject()
{
    if (!m_created || m_stock)
        return FALSE;
    m_created = false;
    return TRUE;
}

HGDIOBJ CGdiObject::GetSafeHandle() const
{
    // The handle is the object's own address, so it is good only as long as the object lives.
    return m_created ? const_cast<CGdiObject*>(this) : nullptr;
}

CBrush::CBrush() : CGdiObject(Kind::Brush) {}

CBrush::CBrush(COLORREF colour) : CGdiObject(Kind::Brush)
{
    CreateSolidBrush(colour);
}

BOOL CBrush::CreateSolidBrush(COLORREF colour)
{
    // The top byte of a COLORREF is not part of the colour and is dropped. Clearing m_hollow lets
    // a brush that was hollow be made solid again.
    m_colour = colour & 0xFFFFFF;
    m_hollow = false;
    m_created = true;
    return TRUE;
}

BOOL CBrush::CreateHollowBrush()
{
    m_hollow = true;
    m_created = true;
    return TRUE;
}

CPen::CPen() : CGdiObject(Kind::Pen) {}

CPen::CPen(int style, int width, COLORREF colour) : CGdiObject(Kind::Pen)
{
    CreatePen(style, width, colour);
}

BOOL CPen::CreatePen(int style, int width, COLORREF colour)
{
    m_style = style;
    // A negative width is raised to 0.
    m_width = std::max(width, 0);
    m_colour = colour & 0xFFFFFF;
    m_created = true;
    return TRUE;
}

CFont::CFont() : CGdiObject(Kind::Font) {}

BOOL CFont::CreateFontIndirectW(const LOGFONTW* font)
{
    if (!font)
        return FALSE;
    // The structure is stored as given. Height, weight and style are interpreted only when
    // MakeFont builds the Qt font.
    m_logFont = *font;
    m_created = true;
    return TRUE;
}

BOOL CFont::CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                        BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                        BYTE quality, BYTE pitchAndFamily, const wchar_t* faceName)
{
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWidth = width;
    font.lfEscapement = escapement;
    font.lfOrientation = orientation;
    font.lfWeight = weight;
    font.lfItalic = italic;
    font.lfUnderline = underline;
    font.lfStrikeOut = strikeOut;
    font.lfCharSet = charSet;
    font.lfOutPrecision = outPrecision;
    font.lfClipPrecision = clipPrecision;
    font.lfQuality = quality;
    font.lfPitchAndFamily = pitchAndFamily;
    // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, so the last one
    // stays zero and a long name is cut but still terminated.
    if (faceName)
        std::wcsncpy(font.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC*)
{
    LOGFONTW font{};
    // The size is in tenths of a point and an inch has 72 points, hence 720; adding 360 rounds to
    // the nearest pixel. At 96 dpi, 110 gives (10560 + 360) / 720 = 15. The minus sign marks a
    // character height, which MakeFont takes as the pixel size unchanged.
    font.lfHeight = -((pointSizeTenths * ui::ScreenDpi() + 360) / 720);
    font.lfWeight = FW_NORMAL;
    if (faceName)
        std::wcsncpy(font.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

int CFont::GetLogFont(LOGFONTW* font) const
{
    if (!font || !m_created)
        return 0;
    *font = m_logFont;
    return sizeof(LOGFONTW);
}

CBitmap::CBitmap() : CGdiObject(Kind::Bitmap) {}

CBitmap::~CBitmap() = default;

// The DC is ignored, as bitmaps are kept in RGB32 whatever the device. A bad size fails before
// anything changes; otherwise the new image replaces the old one.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height)
{
    if (width <= 0 || height <= 0)
        return FALSE;
    m_data = std::make_unique<Data>();
    m_data->image = QImage(width, height, QImage::Format_RGB32);
    // QImage does not initialise its pixels, so the fill gives a defined start for CreateBitmap
    // when it is called without bits.
    m_data->image.fill(Qt::black);
    m_created = true;
    return TRUE;
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits)
{
    if (!CreateCompatibleBitmap(nullptr, width, height))
        return FALSE;
    if (!bits)
        return TRUE;
    if (bitsPerPixel == 32) {
        const auto* source = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(m_data->image.scanLine(y));
            // Input rows are packed without padding: with width 10, pixel (3, 2) is element 23.
            // RGB32 expects 0xFF in the top byte, so the incoming alpha is overwritten and the
            // bitmap is opaque.
            for (int x = 0; x < width; ++x)
                row[x] = source[static_cast<std::size_t>(y) * width + x] | 0xFF000000u;
        }
    } else if (bitsPerPixel == 16) {
        // The row length is passed explicitly because QImage otherwise assumes rows padded to 4
        // bytes: width 3 gives 6 bytes here, not 8. This image only borrows the caller's memory;
        // the conversion makes the copy that the bitmap keeps.
        const QImage source(static_cast<const uchar*>(bits), width, height, width * 2, QImage::Format_RGB16);
        m_data->image = source.convertToFormat(QImage::Format_RGB32);
    }
    return TRUE;
}

// Unlike CreateBitmap, which accepts null bits and leaves a black image, this refuses a null
// pointer. The alpha of the input is not kept.
BOOL CBitmap::CreateFromArgb(int width, int height, const std::uint32_t* argbPixels)
{
    if (!argbPixels)
        return FALSE;
    return CreateBitmap(width, height, 1, 32, argbPixels);
}

BOOL CBitmap::LoadFromBytes(const void* bytes, std::size_t length)
{
    // The upper limit protects the cast to int below, since QImage::fromData is given an int
    // length.
    if (!bytes || length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return FALSE;
    const QImage loaded = QImage::fromData(static_cast<const uchar*>(bytes), static_cast<int>(length));
    if (loaded.isNull())
        return FALSE;
    // Whatever format the picture was stored in, it becomes 32-bit pixels here and is then packed
    // row by row, the layout CreateFromArgb reads. Transparency is lost there: 0x80FF0000 ends as
    // opaque red, 0xFFFF0000.
    const QImage argb = loaded.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(argb.width()) * argb.height());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
        std::copy(row, row + argb.width(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * argb.width());
    }
    return CreateFromArgb(argb.width(), argb.height(), pixels.data());
}

// The caller owns the result, and null means the bytes could not be decoded. The object is not
// marked m_ownedByHandle here, so its lifetime stays with the unique_ptr.
std::unique_ptr<CBitmap> LoadBitmapFromBytes(const void* bytes, std::size_t length)
{
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->LoadFromBytes(bytes, length))
        return nullptr;
    return bitmap;
}

int CBitmap::GetBitmap(BITMAP* info) const
{
    if (!info || !m_data || !m_created)
        return 0;
    info->bmType = 0;
    info->bmWidth = m_data->image.width();
    info->bmHeight = m_data->image.height();
    info->bmWidthBytes = static_cast<LONG>(m_data->image.bytesPerLine());
    info->bmPlanes = 1;
    info->bmBitsPixel = 32;
    // This points at the live pixels, not at a copy. It becomes invalid when the bitmap is deleted
    // or created again.
    info->bmBits = const_cast<uchar*>(m_data->image.constBits());
    return sizeof(BITMAP);
}

SIZE CBitmap::GetSize() const
{
    if (!m_data || !m_created)
        return SIZE{0, 0};
    return SIZE{m_data->image.width(), m_data->image.height()};
}

BOOL CBitmap::DeleteObject()
{
    // The base class decides first, so the pixels are kept when the deletion is refused.
    if (!CGdiObject::DeleteObject())
        return FALSE;
    m_data.reset();
    return TRUE;
}

COLORREF CBitmap::GetPixel(int x, int y) const
{
    // QImage::valid does the bounds check, so coordinates outside the bitmap give CLR_INVALID and
    // do not reach pixel().
    if (!m_data || !m_created || !m_data->image.valid(x, y))
        return CLR_INVALID;
    return ui::detail::FromQRgb(m_data->image.pixel(x, y));
}

namespace {

// Marks the object so that both forms of DeleteObject refuse it, and hands back the same pointer
// so that it can wrap an initialiser.
template <typename T>
T* MakeStock(T* object)
{
    object->m_stock = true;
    return object;
}

}  // namespace

HGDIOBJ GetStockObject(int index)
{
    // Stock objects are never freed, as on the platform: a window may still draw with one while
    // the process's statics are being destroyed.
    static CBrush* white = MakeStock(new CBrush(RGB(255, 255, 255)));
    static CBrush* ltgray = MakeStock(new CBrush(RGB(192, 192, 192)));
    static CBrush* gray = MakeStock(new CBrush(RGB(128, 128, 128)));
    static CBrush* dkgray = MakeStock(new CBrush(RGB(64, 64, 64)));
    static CBrush* black = MakeStock(new CBrush(RGB(0, 0, 0)));
    // A hollow brush has no constructor of its own, so the lambda creates it and marks it within
    // the one-time initialisation of the static.
    static CBrush* hollow = [] {
        auto* brush = new CBrush();
        brush->CreateHollowBrush();
        return MakeStock(brush);
    }();
    static CPen* whitePen = MakeStock(new CPen(PS_SOLID, 1, RGB(255, 255, 255)));
    static CPen* blackPen = MakeStock(new CPen(PS_SOLID, 1, RGB(0, 0, 0)));
    static CPen* nullPen = MakeStock(new CPen(PS_NULL, 1, RGB(0, 0, 0)));
    static CFont* systemFont = [] {
        auto* font = new CFont();
        LOGFONTW lf{};
        // The height stays 0, which makes MakeFont use its default size, scaled for the screen.
        lf.lfWeight = FW_NORMAL;
        font->CreateFontIndirectW(&lf);
        return MakeStock(font);
    }();
    switch (index) {
    case WHITE_BRUSH: return white;
    case LTGRAY_BRUSH: return ltgray;
    case GRAY_BRUSH: return gray;
    case DKGRAY_BRUSH: return dkgray;
    case BLACK_BRUSH: return black;
    case NULL_BRUSH: return hollow;
    case WHITE_PEN: return whitePen;
    case BLACK_PEN: return blackPen;
    case NULL_PEN: return nullPen;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: return systemFont;
    default: return nullptr;
    }
}

// Objects made by the free create functions belong to their handle and are freed here, after which
// the handle must not be used. Others belong to C++ code elsewhere and are only emptied. Stock
// objects are refused before either path.
BOOL DeleteObject(HGDIOBJ object)
{
    if (!object || object->m_stock)
        return FALSE;
    if (object->m_ownedByHandle) {
        delete object;
        return TRUE;
    }
    return object->DeleteObject();
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    auto* brush = new CBrush(colour);
    brush->m_ownedByHandle = true;
    return brush;
}

HPEN CreatePen(int style, int width, COLORREF colour)
{
    auto* pen = new CPen(style, width, colour);
    pen->m_ownedByHandle = true;
    return pen;
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    auto* object = new CFont();
    // The object has no handle owner until creation succeeds, so a failure has to free it here.
    if (!object->CreateFontIndirectW(font)) {
        delete object;
        return nullptr;
    }
    object->m_ownedByHandle = true;
    return object;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    auto* bitmap = new CBitmap();
    if (!bitmap->CreateCompatibleBitmap(dc, width, height)) {
        delete bitmap;
        return nullptr;
    }
    bitmap->m_ownedByHandle = true;
    return bitmap;
}

// The kind is checked before each cast, and the buffer must hold the whole structure; nothing is
// written in part. The result is the number of bytes written, or 0 for other kinds and short
// buffers.
int GetObjectW(HGDIOBJ object, int size, void* out)
{
    if (!object || !out)
        return 0;
    if (object->GetKind() == CGdiObject::Kind::Bitmap && size >= static_cast<int>(sizeof(BITMAP)))
        return static_cast<CBitmap*>(object)->GetBitmap(static_cast<BITMAP*>(out));
    if (object->GetKind() == CGdiObject::Kind::Font && size >= static_cast<int>(sizeof(LOGFONTW)))
        return static_cast<CFont*>(object)->GetLogFont(static_cast<LOGFONTW*>(out));
    return 0;
}

// ---- fonts ---------------------------------------------------------------------------------------------

namespace ui {

const wchar_t* FontFaceName()
{
    return L"WenQuanYi Zen Hei";
}

}  // namespace ui

namespace ui::detail {

// The face comes from FontFaceName whatever the LOGFONTW asks for. Height, weight, italic,
// underline and strike-out are taken from it; the other fields have no effect.
QFont MakeFont(const CFont* font)
{
    // Every text the layer measures or draws comes through here first.
    AwaitFontSetUp();
    QFont result(QString::fromWCharArray(ui::FontFaceName()));
    result.setStyleStrategy(QFont::NoSubpixelAntialias);
    int pixels = ScaleForDpi(12);
    if (font && !font->IsEmpty()) {
        const LOGFONTW& lf = font->LogFont();
        // On the platform a negative height is the character height and a positive one the cell
        // height, which is larger. So -20 gives 20 pixels, while 20 gives 17. A height of 0 keeps
        // the default above.
        if (lf.lfHeight < 0)
            pixels = -lf.lfHeight;
        else if (lf.lfHeight > 0)
            pixels = std::max(1, static_cast<int>(std::lround(lf.lfHeight * 0.85)));
        if (lf.lfWeight > 0) {
            // Rounds to the nearest hundred within 100 to 900: 650 becomes 700, 649 becomes 600,
            // and 20 would round to 0 but is raised to 100.
            const int weight = std::clamp(static_cast<int>((lf.lfWeight + 50) / 100 * 100), 100, 900);
            result.setWeight(static_cast<QFont::Weight>(weight));
        }
        result.setItalic(lf.lfItalic != 0);
        result.setUnderline(lf.lfUnderline != 0);
        result.setStrikeOut(lf.lfStrikeOut != 0);
    }
    // Qt needs a pixel size above zero.
    result.setPixelSize(std::max(pixels, 1));
    return result;
}

}  // namespace ui::detail
