// GDI stand-ins over QPainter and QImage.
#include "port/ui/dc.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "port/framework/screen.h"
#include "port/ui/internal.h"

using ui::detail::FromQRect;
using ui::detail::ToQColor;
using ui::detail::ToQRect;
using ui::detail::ToQString;

// Draws GDI-style graphics in software by running a QPainter over QImage pixels. A device context
// holds the drawing state (colours, selected objects, origin, clip) and a kind that says where its
// pixels are: a window's surface, the shared 16-bit screen, or a selected bitmap. A drawing call
// opens a short-lived Target, usually through Painter, which finds that image, applies clip and
// origin, and reports the change when it closes. Handles are plain object pointers, so the free
// functions mostly check for null and forward. Bitmaps and image lists take their pixels from a
// mutex-guarded resource table or from caller memory, and keep their own copies.
struct CBitmap::Data {
    QImage image;  // Format_RGB32
};

// ---- resources -------------------------------------------------------------------------------------

namespace ui {
namespace {

// Pixels are row by row, top row first, with no padding, so pixel (x, y) sits at y * width + x.
// LoadBitmapW checks the vector length against width * height; registration stores whatever it is
// given.
struct BitmapResource {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Guards both tables below. The accessors hand out bare references, so callers take this lock
// first and keep it while they use the reference.
std::mutex g_resourceMutex;
// The table is a function-local static, built on first call, so a static initialiser in another
// source file can register a resource without depending on initialisation order.
std::map<UINT, BitmapResource>& BitmapTable()
{
    static std::map<UINT, BitmapResource> table;
    return table;
}
std::map<UINT, std::wstring>& StringTable()
{
    static std::map<UINT, std::wstring> table;
    return table;
}

}  // namespace

// Registering an id again replaces the earlier entry. Bitmaps already loaded from it keep their
// own pixels, because LoadBitmapW copies them.
void RegisterBitmapResource(UINT id, int width, int height, std::vector<std::uint32_t> argbPixels)
{
    std::lock_guard lock(g_resourceMutex);
    BitmapTable()[id] = BitmapResource{width, height, std::move(argbPixels)};
}

// Reports presence alone. An entry whose size and pixel count disagree is still found here, yet
// LoadBitmapW refuses it.
bool HasBitmapResource(UINT id)
{
    std::lock_guard lock(g_resourceMutex);
    return BitmapTable().count(id) != 0;
}

void RegisterStringResource(UINT id, std::wstring text)
{
    std::lock_guard lock(g_resourceMutex);
    StringTable()[id] = std::move(text);
}

// Returns a copy made under the lock, so a later registration cannot change the caller's text. An
// unknown id gives an empty string, which looks the same as an id registered with empty text.
std::wstring LoadStringResource(UINT id)
{
    std::lock_guard lock(g_resourceMutex);
    auto found = StringTable().find(id);
    return found == StringTable().end() ? std::wstring() : found->second;
}

const wchar_t* FontFaceName()
{
    return L"WenQuanYi Zen Hei";
}

}  // namespace ui

// ---- drawing objects -------------------------------------------------------------------------------

CGdiObject::~CGdiObject() = default;

// Succeeds once per creation: it clears m_created, so a second call returns FALSE until the object
// is created again. Stock objects refuse, because they are shared by the whole process.
BOOL CGdiObject::DeleteObject()
{
    if (!m_created || m_stock)
        return FALSE;
    m_created = false;
    return TRUE;
}

// The handle is the object's own address, so it stays usable just as long as the object lives. An
// object that was not created, or was deleted, has no handle.
HGDIOBJ CGdiObject::GetSafeHandle() const
{
    return m_created ? const_cast<CGdiObject*>(this) : nullptr;
}

CBrush::CBrush() : CGdiObject(Kind::Brush) {}

CBrush::CBrush(COLORREF colour) : CGdiObject(Kind::Brush)
{
    CreateSolidBrush(colour);
}

// Keeps the low 24 bits, so 0x02FF8040 is stored as 0xFF8040. Clearing m_hollow matters when a
// hollow brush object is reused as a solid one, since fills skip hollow brushes.
BOOL CBrush::CreateSolidBrush(COLORREF colour)
{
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

// A negative width is stored as 0. MakePen later draws width 0 as one pixel, so both end up as the
// thinnest line.
BOOL CPen::CreatePen(int style, int width, COLORREF colour)
{
    m_style = style;
    m_width = std::max(width, 0);
    m_colour = colour & 0xFFFFFF;
    m_created = true;
    return TRUE;
}

CFont::CFont() : CGdiObject(Kind::Font) {}

// Stores the description alone; the real font is built from it by MakeFont when text is measured
// or drawn. A null pointer leaves an earlier description in place.
BOOL CFont::CreateFontIndirectW(const LOGFONTW* font)
{
    if (!font)
        return FALSE;
    m_logFont = *font;
    m_created = true;
    return TRUE;
}

BOOL CFont::CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                        BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                        BYTE quality, BYTE pitchAndFamily, const wchar_t* faceName)
{
    // Zero-filling the structure also supplies the terminator for the face name: the copy below
    // writes at most LF_FACESIZE - 1 characters, and wcsncpy adds no terminator when it fills that
    // space.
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
    if (faceName)
        std::wcsncpy(font.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const wchar_t* faceName, CDC*)
{
    LOGFONTW font{};
    // Converts tenths of a point to pixels: 720 tenths make an inch, and adding 360 rounds to
    // nearest. At 96 dpi a size of 90 gives (8640 + 360) / 720 = 12, stored as -12. The minus sign
    // tells MakeFont to use the number directly as the pixel size.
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

// Bad dimensions fail before anything is touched, so an earlier image survives. On success the
// earlier image is replaced, and pointers taken from GetBitmap stop being valid.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height)
{
    if (width <= 0 || height <= 0)
        return FALSE;
    m_data = std::make_unique<Data>();
    m_data->image = QImage(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is cleared to give a predictable start.
    m_data->image.fill(Qt::black);
    m_created = true;
    return TRUE;
}

// Builds a black image first, then copies the caller's pixels over it. Null bits are accepted and
// leave it black.
BOOL CBitmap::CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits)
{
    if (!CreateCompatibleBitmap(nullptr, width, height))
        return FALSE;
    if (!bits)
        return TRUE;
    // Source rows are packed with no padding. The alpha byte is forced to 0xFF because
    // Format_RGB32 expects it: 0x00123456 becomes 0xFF123456, and whatever alpha the source had is
    // lost.
    if (bitsPerPixel == 32) {
        const auto* source = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(m_data->image.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = source[static_cast<std::size_t>(y) * width + x] | 0xFF000000u;
        }
    } else if (bitsPerPixel == 16) {
        // Wraps the caller's memory without copying, at two bytes per pixel and with no row
        // padding. The conversion on the next line makes the real copy, so the caller may free the
        // bits after the call.
        const QImage source(static_cast<const uchar*>(bits), width, height, width * 2, QImage::Format_RGB16);
        m_data->image = source.convertToFormat(QImage::Format_RGB32);
    }
    return TRUE;
}

BOOL CBitmap::CreateFromArgb(int width, int height, const std::uint32_t* argbPixels)
{
    if (!argbPixels)
        return FALSE;
    return CreateBitmap(width, height, 1, 32, argbPixels);
}

// Lets Qt decode the bytes as an image file, flattens the result into a packed pixel array and
// passes it to CreateFromArgb. Translucent pixels come out opaque in their stored colour, since
// CreateBitmap overwrites alpha.
BOOL CBitmap::LoadFromBytes(const void* bytes, std::size_t length)
{
    // QImage::fromData is given the length as an int, so longer buffers are refused before the
    // cast could wrap.
    if (!bytes || length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return FALSE;
    const QImage loaded = QImage::fromData(static_cast<const uchar*>(bytes), static_cast<int>(length));
    if (loaded.isNull())
        return FALSE;
    const QImage argb = loaded.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(argb.width()) * argb.height());
    // Copies row by row through constScanLine, so the packed layout CreateBitmap expects does not
    // depend on how QImage spaces its rows.
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
        std::copy(row, row + argb.width(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * argb.width());
    }
    return CreateFromArgb(argb.width(), argb.height(), pixels.data());
}

std::unique_ptr<CBitmap> LoadBitmapFromBytes(const void* bytes, std::size_t length)
{
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->LoadFromBytes(bytes, length))
        return nullptr;
    return bitmap;
}

// Copies the entry while holding the lock and builds the image after releasing it, so other
// threads are not kept waiting during pixel conversion.
BOOL CBitmap::LoadBitmapW(UINT resourceId)
{
    ui::BitmapResource resource;
    {
        std::lock_guard lock(ui::g_resourceMutex);
        auto found = ui::BitmapTable().find(resourceId);
        if (found == ui::BitmapTable().end())
            return FALSE;
        resource = found->second;
    }
    // Without this check a short pixel vector would be read past its end: a 16 by 16 entry needs
    // at least 256 pixels.
    if (resource.width <= 0 || resource.height <= 0 ||
        resource.pixels.size() < static_cast<std::size_t>(resource.width) * resource.height)
        return FALSE;
    return CreateFromArgb(resource.width, resource.height, resource.pixels.data());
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
    // Points into the bitmap's own image memory, not a copy. It is valid until the bitmap is
    // deleted, recreated or destroyed, and constBits avoids making QImage detach to a new buffer.
    info->bmBits = const_cast<uchar*>(m_data->image.constBits());
    return sizeof(BITMAP);
}

SIZE CBitmap::GetSize() const
{
    if (!m_data || !m_created)
        return SIZE{0, 0};
    return SIZE{m_data->image.width(), m_data->image.height()};
}

// Asks the base class first, so a stock bitmap, such as the default one in a memory DC, keeps its
// pixels. A DC that still has this bitmap selected then finds no image and its drawing calls fail.
BOOL CBitmap::DeleteObject()
{
    if (!CGdiObject::DeleteObject())
        return FALSE;
    m_data.reset();
    return TRUE;
}

// Coordinates are in the bitmap's own pixels, with no DC origin applied. Points outside the image
// give CLR_INVALID.
COLORREF CBitmap::GetPixel(int x, int y) const
{
    if (!m_data || !m_created || !m_data->image.valid(x, y))
        return CLR_INVALID;
    return ui::detail::FromQRgb(m_data->image.pixel(x, y));
}

namespace {

// Sets the flag that makes both forms of DeleteObject refuse, so a caller who deletes what
// SelectObject handed back cannot destroy a shared object.
template <typename T>
T* MakeStock(T* object)
{
    object->m_stock = true;
    return object;
}

}  // namespace

// The objects are made together on the first call and shared from then on. New DCs take their
// default pen, brush and font from here, so the pointers must stay valid for as long as a DC may
// exist.
HGDIOBJ GetStockObject(int index)
{
    // Stock objects are never freed, as on the platform: a window may still draw with one while
    // the process's statics are being destroyed.
    static CBrush* white = MakeStock(new CBrush(RGB(255, 255, 255)));
    static CBrush* ltgray = MakeStock(new CBrush(RGB(192, 192, 192)));
    static CBrush* gray = MakeStock(new CBrush(RGB(128, 128, 128)));
    static CBrush* dkgray = MakeStock(new CBrush(RGB(64, 64, 64)));
    static CBrush* black = MakeStock(new CBrush(RGB(0, 0, 0)));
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
        // The height is left at zero, which makes MakeFont use its DPI-scaled default size.
        LOGFONTW lf{};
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

// Two kinds of ownership meet here. Objects made by the free Create functions are destroyed
// outright, so the handle is dead afterwards. Objects owned by class code just release their
// contents, and the object itself remains for its owner to destroy.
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

// The flag marks the object as belonging to its handle, so DeleteObject frees it. Without the flag
// DeleteObject would merely empty it and the memory would leak.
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
    // A null description fails, and the half-made object has to be freed here because the caller
    // gets no handle to free it with.
    if (!object->CreateFontIndirectW(font)) {
        delete object;
        return nullptr;
    }
    object->m_ownedByHandle = true;
    return object;
}

// The DC argument does not influence the format: CBitmap makes a 32-bit image whichever DC is
// passed.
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

// The object's kind decides which structure is written, and the buffer must hold that whole
// structure. Other kinds and smaller buffers write nothing and return 0. On success the result is
// the structure's size.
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

namespace ui::detail {

// Shared by measuring and drawing, so text extents match what is painted. The face is fixed by
// FontFaceName; lfFaceName is not read. A null or empty font gives the default size and style.
QFont MakeFont(const CFont* font)
{
    QFont result(QString::fromWCharArray(ui::FontFaceName()));
    result.setStyleStrategy(QFont::NoSubpixelAntialias);
    int pixels = ScaleForDpi(12);
    if (font && !font->IsEmpty()) {
        const LOGFONTW& lf = font->LogFont();
        // A negative height is the character size itself and is used as it stands. A positive
        // height is a full line cell including leading, so 0.85 of it approximates the character
        // size: 20 gives 17 pixels. Zero keeps the default.
        if (lf.lfHeight < 0)
            pixels = -lf.lfHeight;
        else if (lf.lfHeight > 0)
            pixels = std::max(1, static_cast<int>(std::lround(lf.lfHeight * 0.85)));
        if (lf.lfWeight > 0) {
            // Rounds to the nearest hundred and then limits the range: 650 gives 700 / 100 * 100 =
            // 700, 449 gives 400, 40 gives 0 and is raised to 100, and 1000 is lowered to 900.
            const int weight = std::clamp(static_cast<int>((lf.lfWeight + 50) / 100 * 100), 100, 900);
            result.setWeight(static_cast<QFont::Weight>(weight));
        }
        result.setItalic(lf.lfItalic != 0);
        result.setUnderline(lf.lfUnderline != 0);
        result.setStrikeOut(lf.lfStrikeOut != 0);
    }
    // Qt rejects pixel sizes below 1, hence the lower limit.
    result.setPixelSize(std::max(pixels, 1));
    return result;
}

}  // namespace ui::detail

// ---- device contexts ----------------------------------------------------------------------------------

struct CDC::Impl {
    enum class Kind { None, Window, Screen, Memory };
    Kind kind = Kind::None;
    // Meaningful when kind is Window. The handle is looked up again for every drawing operation
    // instead of keeping a pointer to the window's image.
    HWND window = nullptr;
    CBitmap* bitmap = nullptr;
    // Owns the 1 by 1 bitmap a memory DC starts with. It has to live as long as the DC, since
    // callers usually select it back when they finish.
    std::unique_ptr<CBitmap> defaultBitmap;
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    CPen* pen = static_cast<CPen*>(GetStockObject(BLACK_PEN));
    CBrush* brush = static_cast<CBrush*>(GetStockObject(WHITE_BRUSH));
    CFont* font = static_cast<CFont*>(GetStockObject(SYSTEM_FONT));
    POINT pos{0, 0};
    // Added to logical coordinates to get device coordinates. The current position stays logical,
    // so moving the origin moves it on the surface too.
    POINT origin{0, 0};
    bool clipped = false;
    QRegion clip;  // device coordinates, when clipped

    // Snapshot taken by SaveDC. It copies the pointers, not the objects, so an object that was
    // selected at save time must still exist at restore time.
    struct Saved {
        COLORREF text, bk;
        int bkMode, stretchMode;
        CPen* pen;
        CBrush* brush;
        CFont* font;
        CBitmap* bitmap;
        POINT pos, origin;
        bool clipped;
        QRegion clip;
    };
    std::vector<Saved> saved;

    QRect DeviceBounds() const;
};

namespace {

using Kind = CDC::Impl::Kind;

// The image a DC draws into, for one operation.
class Target {
public:
    explicit Target(const CDC::Impl* impl) : m_impl(impl)
    {
        switch (impl->kind) {
        case Kind::Window:
            if (CWnd::Impl* window = ui::detail::ImplOf(impl->window))
                m_image = &window->surface;
            break;
        case Kind::Screen: {
            auto& screen = port::framework::Screen::Instance();
            m_lock = screen.Lock();
            // Wraps the screen's 16-bit pixels in place, so drawing goes straight into screen
            // memory. The lock is taken first because the pointer and the size are both read under
            // it, and it is held until this Target is destroyed.
            m_wrapped = QImage(reinterpret_cast<uchar*>(screen.PixelsLocked()), screen.WidthLocked(),
                               screen.HeightLocked(), screen.WidthLocked() * 2, QImage::Format_RGB16);
            m_image = &m_wrapped;
            break;
        }
        case Kind::Memory:
            // A selected bitmap that has since been deleted has no data, and the DC then behaves
            // as if it had no target.
            if (impl->bitmap && impl->bitmap->GetData())
                m_image = &impl->bitmap->GetData()->image;
            break;
        case Kind::None: break;
        }
        // A null image, such as a surface with no size, is turned into no image at all, so callers
        // have a single case to test.
        if (m_image && m_image->isNull())
            m_image = nullptr;
    }
    ~Target()
    {
        // Releases the pixels before announcing the change, so the notification runs without the
        // screen lock held.
        if (m_lock.owns_lock())
            m_lock.unlock();
        if (!m_changed)
            return;
        // Windows are asked to repaint and the screen is marked dirty. Memory bitmaps need no
        // notice, because nothing displays them directly.
        if (m_impl->kind == Kind::Window)
            ui::detail::UpdateWidget(CWnd::FromHandle(m_impl->window));
        else if (m_impl->kind == Kind::Screen)
            port::framework::Screen::Instance().MarkDirty();
    }
    QImage* Image() const { return m_image; }
    // Must be called by code that writes pixels, or the new pixels are not announced. Painter does
    // it on opening, even if the operation then paints nothing.
    void Changed() { m_changed = true; }

private:
    const CDC::Impl* m_impl;
    QImage* m_image = nullptr;
    QImage m_wrapped;
    std::unique_lock<std::mutex> m_lock;
    bool m_changed = false;
};

// A painter over the DC's target with its clip and origin, for one operation.
class Painter {
public:
    explicit Painter(const CDC::Impl* impl) : m_target(impl)
    {
        if (!m_target.Image())
            return;
        m_painter.begin(m_target.Image());
        // The clip must be set before the translation. It is stored in device coordinates, and
        // setting it afterwards would shift it by the origin a second time.
        if (impl->clipped)
            m_painter.setClipRegion(impl->clip);
        m_painter.translate(impl->origin.x, impl->origin.y);
        m_target.Changed();
    }
    // False when the DC has no usable image. The drawing methods test this before touching the
    // painter.
    explicit operator bool() const { return m_painter.isActive(); }
    QPainter* operator->() { return &m_painter; }
    QPainter& operator*() { return m_painter; }

private:
    // The order of these two members matters. Members are destroyed in reverse, so the QPainter
    // finishes first, and then Target releases the lock and announces the change. Swapped, the
    // painter would outlive its image and the screen lock.
    Target m_target;
    QPainter m_painter;
};

// Width 0 is drawn as 1. Flat caps keep a line from growing past its end points, and mitred joins
// keep corners square. An absent, empty or PS_NULL pen becomes NoPen.
QPen MakePen(const CPen* pen)
{
    if (!pen || pen->IsEmpty() || pen->GetStyle() == PS_NULL)
        return QPen(Qt::NoPen);
    QPen result(ToQColor(pen->GetColor()));
    const int width = std::max(pen->GetWidth(), 1);
    result.setWidth(width);
    result.setCapStyle(Qt::FlatCap);
    result.setJoinStyle(Qt::MiterJoin);
    // Qt measures dash patterns in pen widths, so at width 1 the numbers are pixels: 18 on and 6
    // off, or 3 on and 3 off. Wider pens are drawn solid whatever their style.
    if (width == 1 && pen->GetStyle() == PS_DASH)
        result.setDashPattern({18, 6});
    else if (width == 1 && pen->GetStyle() == PS_DOT)
        result.setDashPattern({3, 3});
    return result;
}

// Tells LineTo whether the pen leaves gaps that may need the background colour. It accepts the
// same pens as the dash cases in MakePen, counting a stored width of 0 as 1.
bool Styled(const CPen* pen)
{
    return pen && !pen->IsEmpty() && pen->GetWidth() <= 1 && (pen->GetStyle() == PS_DASH || pen->GetStyle() == PS_DOT);
}

QBrush MakeBrush(const CBrush* brush)
{
    if (!brush || brush->IsEmpty() || brush->IsHollow())
        return QBrush(Qt::NoBrush);
    return QBrush(ToQColor(brush->GetColor()));
}

// Copies a rectangle out of a DC's target (logical coordinates of that DC).
QImage CopyOut(const CDC::Impl* impl, int x, int y, int width, int height)
{
    // The Target lives just for this function, so the screen lock is free again before the caller
    // opens a Painter. That is what lets a blit read from and write to the screen.
    Target source(impl);
    if (!source.Image())
        return QImage();
    // The result is a separate copy, so a blit within one DC may overlap itself. Parts of the
    // rectangle outside the source come out black.
    QImage piece = source.Image()->copy(QRect(x + impl->origin.x, y + impl->origin.y, width, height));
    return piece.convertToFormat(QImage::Format_RGB32);
}

// Maps the raster codes that combine source and destination pixels. The codes that need no source
// are handled in BitBlt before this is used; other values copy the source unchanged.
QPainter::CompositionMode ModeFor(DWORD rop)
{
    switch (rop) {
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT: return QPainter::RasterOp_SourceXorDestination;
    case NOTSRCCOPY: return QPainter::RasterOp_NotSource;
    default: return QPainter::CompositionMode_Source;
    }
}

// Strips the markers for keyboard shortcuts: "&File" gives "File", and "A&&B" gives "A&B" because
// the character after a marker is copied as it is. A lone marker at the end is dropped.
QString WithoutPrefix(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
            result += text[i];
        } else if (text[i] != QLatin1Char('&')) {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

// Opens a Target briefly, so on a screen DC it takes the screen lock and must not be called while
// another Target for the screen is open.
QRect CDC::Impl::DeviceBounds() const
{
    Target target(this);
    return target.Image() ? target.Image()->rect() : QRect();
}

CDC::CDC() : m_impl(std::make_unique<Impl>()) {}

CDC::~CDC() = default;

HDC CDC::GetSafeHdc() const
{
    return m_impl->kind == Impl::Kind::None ? nullptr : const_cast<CDC*>(this);
}

// Gives the DC a 1 by 1 black bitmap, as GDI does, so drawing works before a real one is selected.
// Marking it stock stops DeleteObject from removing its pixels while the DC still relies on it.
BOOL CDC::CreateCompatibleDC(CDC*)
{
    m_impl->kind = Impl::Kind::Memory;
    m_impl->defaultBitmap = std::make_unique<CBitmap>();
    m_impl->defaultBitmap->CreateCompatibleBitmap(nullptr, 1, 1);
    m_impl->defaultBitmap->m_stock = true;
    m_impl->bitmap = m_impl->defaultBitmap.get();
    return TRUE;
}

// Detaches the DC from its target but leaves the object, its colours and its selections alone.
// Later drawing finds no image and fails, and a second call returns FALSE.
BOOL CDC::DeleteDC()
{
    if (m_impl->kind == Impl::Kind::None)
        return FALSE;
    m_impl->kind = Impl::Kind::None;
    m_impl->bitmap = nullptr;
    m_impl->window = nullptr;
    return TRUE;
}

int CDC::GetDeviceCaps(int index) const
{
    // Passes no DC, so the answer is the same for every kind of device context.
    return ::GetDeviceCaps(nullptr, index);
}

// The setters return the previous value so that a caller can put it back. The mask drops the high
// byte, so the getter may return less than was passed in.
COLORREF CDC::SetTextColor(COLORREF colour)
{
    return std::exchange(m_impl->text, colour & 0xFFFFFF);
}
COLORREF CDC::GetTextColor() const
{
    return m_impl->text;
}
COLORREF CDC::SetBkColor(COLORREF colour)
{
    return std::exchange(m_impl->bk, colour & 0xFFFFFF);
}
COLORREF CDC::GetBkColor() const
{
    return m_impl->bk;
}
// Returns 0 and changes nothing for an unknown mode; otherwise returns the previous one. OPAQUE
// makes text and the gaps in dashed lines take the background colour.
int CDC::SetBkMode(int mode)
{
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return std::exchange(m_impl->bkMode, mode);
}
int CDC::GetBkMode() const
{
    return m_impl->bkMode;
}
int CDC::SetStretchBltMode(int mode)
{
    return std::exchange(m_impl->stretchMode, mode);
}

// Uses the object's kind to pick the typed overload, so the casts hold as long as the kind matches
// the class that set it.
CGdiObject* CDC::SelectObject(CGdiObject* object)
{
    if (!object)
        return nullptr;
    switch (object->GetKind()) {
    case CGdiObject::Kind::Brush: return SelectObject(static_cast<CBrush*>(object));
    case CGdiObject::Kind::Pen: return SelectObject(static_cast<CPen*>(object));
    case CGdiObject::Kind::Font: return SelectObject(static_cast<CFont*>(object));
    case CGdiObject::Kind::Bitmap: return SelectObject(static_cast<CBitmap*>(object));
    default: return nullptr;
    }
}

// Returns the brush it replaces, which the caller should select back before destroying its own,
// since the DC keeps a bare pointer. A failed call returns null and leaves the selection
// unchanged. Pens and fonts follow the same rule.
CBrush* CDC::SelectObject(CBrush* brush)
{
    if (!brush || brush->IsEmpty())
        return nullptr;
    return std::exchange(m_impl->brush, brush);
}

CPen* CDC::SelectObject(CPen* pen)
{
    if (!pen || pen->IsEmpty())
        return nullptr;
    return std::exchange(m_impl->pen, pen);
}

CFont* CDC::SelectObject(CFont* font)
{
    if (!font || font->IsEmpty())
        return nullptr;
    return std::exchange(m_impl->font, font);
}

// Works on memory DCs alone, as window and screen DCs have fixed surfaces. From here on drawing
// goes straight into the selected bitmap's image, with no copy back.
CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    if (m_impl->kind != Impl::Kind::Memory || !bitmap || bitmap->IsEmpty())
        return nullptr;
    return std::exchange(m_impl->bitmap, bitmap);
}

CGdiObject* CDC::SelectStockObject(int index)
{
    return SelectObject(GetStockObject(index));
}

CBrush* CDC::GetCurrentBrush() const
{
    return m_impl->brush;
}
CPen* CDC::GetCurrentPen() const
{
    return m_impl->pen;
}
CFont* CDC::GetCurrentFont() const
{
    return m_impl->font;
}
CBitmap* CDC::GetCurrentBitmap() const
{
    return m_impl->kind == Impl::Kind::Memory ? m_impl->bitmap : nullptr;
}

// Returns the new depth of the stack, so the first save returns 1. That number can be passed to
// RestoreDC to come back to this exact state.
int CDC::SaveDC()
{
    const Impl& i = *m_impl;
    m_impl->saved.push_back(Impl::Saved{i.text, i.bk, i.bkMode, i.stretchMode, i.pen, i.brush, i.font, i.bitmap, i.pos,
                                        i.origin, i.clipped, i.clip});
    return static_cast<int>(m_impl->saved.size());
}

BOOL CDC::RestoreDC(int saved)
{
    // Negative values count back from the newest save and positive ones are levels from 1. With
    // three saves, -1 gives index 2 and level 2 gives index 1. Zero gives -1 and is refused.
    int index = saved < 0 ? static_cast<int>(m_impl->saved.size()) + saved : saved - 1;
    if (index < 0 || index >= static_cast<int>(m_impl->saved.size()))
        return FALSE;
    // Copied out first, because the resize below destroys this entry together with the newer ones.
    // Restoring level 2 of 3 therefore leaves one save.
    const Impl::Saved s = m_impl->saved[static_cast<std::size_t>(index)];
    m_impl->saved.resize(static_cast<std::size_t>(index));
    Impl& i = *m_impl;
    i.text = s.text;
    i.bk = s.bk;
    i.bkMode = s.bkMode;
    i.stretchMode = s.stretchMode;
    i.pen = s.pen;
    i.brush = s.brush;
    i.font = s.font;
    if (i.kind == Impl::Kind::Memory)
        i.bitmap = s.bitmap;
    i.pos = s.pos;
    i.origin = s.origin;
    i.clipped = s.clipped;
    i.clip = s.clip;
    return TRUE;
}

// Moves the logical rectangle by the origin and stores it in device coordinates, so a later
// SetViewportOrg does not move the clip. With origin (10, 5), a rectangle from (0, 0) to (20, 20)
// clips to (10, 5) to (30, 25). Repeated calls can only shrink the area; RestoreDC brings back a
// larger one.
int CDC::IntersectClipRect(int left, int top, int right, int bottom)
{
    const QRect area = QRect(left, top, right - left, bottom - top).translated(m_impl->origin.x, m_impl->origin.y);
    if (m_impl->clipped)
        m_impl->clip &= area;
    else
        m_impl->clip = QRegion(area);
    m_impl->clipped = true;
    return m_impl->clip.isEmpty() ? 1 : 2;  // NULLREGION : SIMPLEREGION
}

int CDC::IntersectClipRect(const RECT* rect)
{
    return rect ? IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom) : 0;
}

// Goes the other way from IntersectClipRect, taking the origin off so the box is in logical
// coordinates. With no clip set the box is the whole surface. Returns 1 for an empty box and 2
// otherwise.
int CDC::GetClipBox(RECT* rect) const
{
    if (!rect)
        return 0;
    QRect box = m_impl->clipped ? m_impl->clip.boundingRect() : m_impl->DeviceBounds();
    box.translate(-m_impl->origin.x, -m_impl->origin.y);
    *rect = FromQRect(box);
    return box.isEmpty() ? 1 : 2;
}

// Affects later operations alone. The painter reads the origin when it opens, and the stored clip
// stays where it is on the device.
POINT CDC::SetViewportOrg(int x, int y)
{
    return std::exchange(m_impl->origin, POINT{x, y});
}

POINT CDC::GetViewportOrg() const
{
    return m_impl->origin;
}

// The changed background colour stays in the DC afterwards, so opaque text drawn next gets this
// colour behind it.
void CDC::FillSolidRect(const RECT& rect, COLORREF colour)
{
    // As the class library does it: the background colour becomes the fill colour.
    SetBkColor(colour);
    Painter painter(m_impl.get());
    if (painter)
        painter->fillRect(ToQRect(rect), ToQColor(colour));
}

void CDC::FillSolidRect(const RECT* rect, COLORREF colour)
{
    if (rect)
        FillSolidRect(*rect, colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour)
{
    // Here cx and cy are a size, while RECT holds edges: x 10 with cx 5 gives a right edge of 15,
    // which is not painted itself.
    FillSolidRect(RECT{x, y, x + cx, y + cy}, colour);
}

// Uses the brush passed in and ignores the one selected in the DC. A hollow or empty brush paints
// nothing.
void CDC::FillRect(const RECT& rect, CBrush* brush)
{
    if (!brush || brush->IsEmpty() || brush->IsHollow())
        return;
    Painter painter(m_impl.get());
    if (painter)
        painter->fillRect(ToQRect(rect), ToQColor(brush->GetColor()));
}

void CDC::FillRect(const RECT* rect, CBrush* brush)
{
    if (rect)
        FillRect(*rect, brush);
}

// Paints a one-pixel border that lies inside the rectangle, using four thin fills in the brush
// colour, so neither the selected pen nor its width plays a part.
void CDC::FrameRect(const RECT* rect, CBrush* brush)
{
    if (!rect || !brush || brush->IsEmpty() || brush->IsHollow())
        return;
    Painter painter(m_impl.get());
    if (!painter)
        return;
    const QColor colour = ToQColor(brush->GetColor());
    const QRect r = ToQRect(*rect);
    if (r.isEmpty())
        return;
    painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    // QRect's bottom() and right() name the last row and column inside, so a height of 10 from 0
    // gives row 9, and the border stays within the rectangle.
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
    painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
}

// Paints one-pixel strips across each mesh rectangle, each strip in one interpolated colour. The
// two rectangle modes are supported; other modes fail before drawing.
BOOL CDC::GradientFill(const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode)
{
    if (!vertices || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG m = 0; m < meshCount; ++m) {
        // Indices are checked as each rectangle is reached, so a bad one stops the call with FALSE
        // while the earlier rectangles stay painted.
        if (rects[m].UpperLeft >= vertexCount || rects[m].LowerRight >= vertexCount)
            return FALSE;
        const TRIVERTEX& a = vertices[rects[m].UpperLeft];
        const TRIVERTEX& b = vertices[rects[m].LowerRight];
        // The two vertices may be any pair of opposite corners, so the edges are sorted here, and
        // the flag below remembers which side vertex a was on.
        const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
        const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        const bool horizontal = mode == GRADIENT_FILL_RECT_H;
        const int first = horizontal ? left : top;
        const int count = horizontal ? right - left : bottom - top;
        // The colour runs from vertex a's side to vertex b's side.
        const bool reversed = horizontal ? a.x > b.x : a.y > b.y;
        for (int i = 0; i < count; ++i) {
            // Runs from 0 at the first strip to exactly 1 at the last, so both end colours appear
            // in full. A single strip would divide by zero, hence the special case.
            double t = count > 1 ? double(i) / (count - 1) : 0.0;
            if (reversed)
                t = 1.0 - t;
            // Vertex colours have 16 bits per channel and the high byte is used. From 0x0000 to
            // 0xFF00 over five strips, the third has t = 0.5, giving 127.5, which rounds to 128.
            auto channel = [t](COLOR16 from, COLOR16 to) {
                return static_cast<int>(std::lround(((from >> 8) + ((to >> 8) - (from >> 8)) * t)));
            };
            const QColor colour(channel(a.Red, b.Red), channel(a.Green, b.Green), channel(a.Blue, b.Blue));
            if (horizontal)
                painter->fillRect(QRect(first + i, top, 1, bottom - top), colour);
            else
                painter->fillRect(QRect(left, first + i, right - left, 1), colour);
        }
    }
    return TRUE;
}

POINT CDC::MoveTo(int x, int y)
{
    return std::exchange(m_impl->pos, POINT{x, y});
}

BOOL CDC::LineTo(int x, int y)
{
    const POINT from = m_impl->pos;
    // The position moves before the target is tested, so it advances even when nothing can be
    // drawn or the pen is PS_NULL.
    m_impl->pos = POINT{x, y};
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    const CPen* pen = m_impl->pen;
    QPen qpen = MakePen(pen);
    if (qpen.style() == Qt::NoPen)
        return TRUE;
    // With flat caps the line covers [from, to): GDI leaves out the last pixel too.
    const QLine line(from.x, from.y, x, y);
    // The solid background line must go down first, so that the dashes drawn over it remain
    // visible. In transparent mode the gaps keep what was already there.
    if (Styled(pen) && m_impl->bkMode == OPAQUE) {
        // The gaps of a styled line take the background colour.
        QPen gaps(ToQColor(m_impl->bk));
        gaps.setWidth(1);
        painter->setPen(gaps);
        painter->drawLine(line);
    }
    painter->setPen(qpen);
    painter->drawLine(line);
    return TRUE;
}

// Fills first and then draws the border on top, both within left to right - 1 and top to bottom -
// 1. The current position is neither used nor changed.
BOOL CDC::Rectangle(int left, int top, int right, int bottom)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    const QRect r(left, top, right - left, bottom - top);
    if (r.isEmpty())
        return TRUE;
    const QBrush brush = MakeBrush(m_impl->brush);
    if (brush.style() != Qt::NoBrush)
        painter->fillRect(r, brush);
    QPen pen = MakePen(m_impl->pen);
    if (pen.style() == Qt::NoPen)
        return TRUE;
    const int width = pen.width();
    if (width <= 1) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(pen);
        // Qt's one-pixel outline reaches one pixel past the given size, so the size is reduced by
        // 1: a 10-wide rectangle at 0 is drawn with width 9 and covers columns 0 to 9. Going
        // through drawRect keeps dash patterns working.
        painter->drawRect(QRect(left, top, r.width() - 1, r.height() - 1));
    } else {
        // QPainter centres a wide stroke on the edge, which would put half of it outside. Four
        // filled bands keep the whole pen width inside the rectangle.
        const QColor colour = pen.color();
        painter->fillRect(QRect(left, top, r.width(), width), colour);
        painter->fillRect(QRect(left, bottom - width, r.width(), width), colour);
        painter->fillRect(QRect(left, top, width, r.height()), colour);
        painter->fillRect(QRect(right - width, top, width, r.height()), colour);
    }
    return TRUE;
}

BOOL CDC::Rectangle(const RECT* rect)
{
    return rect ? Rectangle(rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}

BOOL CDC::RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    // One less in both directions, for the same outline reason as in Rectangle. A shape that has
    // no size left draws nothing and still succeeds.
    const QRect r(left, top, right - left - 1, bottom - top - 1);
    if (r.width() <= 0 || r.height() <= 0)
        return TRUE;
    painter->setBrush(MakeBrush(m_impl->brush));
    painter->setPen(MakePen(m_impl->pen));
    // The arguments are the full width and height of the corner ellipse, while Qt takes radii, so
    // 10 becomes 5.0.
    painter->drawRoundedRect(r, ellipseWidth / 2.0, ellipseHeight / 2.0);
    return TRUE;
}

BOOL CDC::RoundRect(const RECT* rect, POINT ellipse)
{
    return rect ? RoundRect(rect->left, rect->top, rect->right, rect->bottom, ellipse.x, ellipse.y) : FALSE;
}

BOOL CDC::Ellipse(int left, int top, int right, int bottom)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setBrush(MakeBrush(m_impl->brush));
    painter->setPen(MakePen(m_impl->pen));
    // The size is reduced by 1 so that the outline's last pixel falls inside right and bottom.
    painter->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

BOOL CDC::Ellipse(const RECT* rect)
{
    return rect ? Ellipse(rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}

// Takes points in logical coordinates and closes the shape itself, so the first point need not be
// repeated. The inside is filled with the selected brush and the outline uses the selected pen.
BOOL CDC::Polygon(const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    painter->setBrush(MakeBrush(m_impl->brush));
    painter->setPen(MakePen(m_impl->pen));
    painter->drawPolygon(polygon);
    return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    // The segments are drawn with LineTo, which moves the current position, so the old value is
    // put back at the end. Each segment opens its own painter, and a dash pattern starts afresh at
    // every point.
    const POINT saved = m_impl->pos;
    m_impl->pos = points[0];
    for (int i = 1; i < count; ++i)
        LineTo(points[i].x, points[i].y);
    m_impl->pos = saved;
    return TRUE;
}

// Writes to the image directly, without a Painter, so origin, bounds and clip have to be applied
// by hand here.
COLORREF CDC::SetPixel(int x, int y, COLORREF colour)
{
    Target target(m_impl.get());
    QImage* image = target.Image();
    const int dx = x + m_impl->origin.x, dy = y + m_impl->origin.y;
    if (!image || !image->valid(dx, dy))
        return CLR_INVALID;
    if (m_impl->clipped && !m_impl->clip.contains(QPoint(dx, dy)))
        return CLR_INVALID;
    image->setPixelColor(dx, dy, ToQColor(colour));
    target.Changed();
    // Reads the pixel back instead of returning the argument, because the 16-bit screen stores
    // fewer bits per channel and may hold a slightly different colour.
    return ui::detail::FromQRgb(image->pixel(dx, dy));
}

// Does not mark the target as changed, so reading pixels causes no repaint. For a screen DC it
// still takes the screen lock on each call.
COLORREF CDC::GetPixel(int x, int y) const
{
    Target target(m_impl.get());
    const QImage* image = target.Image();
    const int dx = x + m_impl->origin.x, dy = y + m_impl->origin.y;
    if (!image || !image->valid(dx, dy))
        return CLR_INVALID;
    return ui::detail::FromQRgb(image->pixel(dx, dy));
}

// Prepares the text, translates the DT flags to Qt ones, shortens the text if asked, and then
// either measures it into rect or paints it. Measuring opens no target, so DT_CALCRECT works on a
// DC that has no image.
int CDC::DrawTextW(const wchar_t* text, int count, RECT* rect, UINT format)
{
    if (!text || !rect)
        return 0;
    QString s = ToQString(text, count);
    if (!(format & DT_NOPREFIX))
        s = WithoutPrefix(s);
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics metrics(font);
    // In single-line mode a line feed becomes a space; otherwise it breaks the line. Carriage
    // returns are removed in both, so a CR LF pair counts once.
    const bool single = format & DT_SINGLELINE;
    if (single)
        s.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    else
        s.remove(QLatin1Char('\r'));
    int flags = 0;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // As in GDI, vertical centring and bottom alignment apply to single-line text alone; other
    // text starts at the top.
    if (single && (format & DT_VCENTER))
        flags |= Qt::AlignVCenter;
    else if (single && (format & DT_BOTTOM))
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    if (single)
        flags |= Qt::TextSingleLine;
    if (format & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if (format & DT_EXPANDTABS)
        flags |= Qt::TextExpandTabs;
    QRect area = ToQRect(*rect);
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
        // Word-wrapped text is left whole, since eliding would cut it to one line's width.
        // Shortening happens before measuring, so DT_CALCRECT reports the size of the shortened
        // text.
        if (single || !(format & DT_WORDBREAK))
            s = metrics.elidedText(s, (format & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight,
                                   std::max(area.width(), 0));
    }
    if (format & DT_CALCRECT) {
        QRect bounds;
        if (single) {
            bounds = QRect(area.left(), area.top(), metrics.horizontalAdvance(s), metrics.height());
        } else {
            // Wrapping text keeps the caller's width and grows downwards. Other text gets 1 << 20
            // = 1048576 pixels, wide enough in practice that no limit applies.
            const int width = (format & DT_WORDBREAK) ? std::max(area.width(), 1) : 1 << 20;
            bounds = metrics.boundingRect(QRect(area.left(), area.top(), width, 1 << 20), flags & ~Qt::AlignVertical_Mask, s);
            bounds.moveTopLeft(area.topLeft());
        }
        // Keeps the top-left corner and moves the right and bottom edges to fit the text, so a
        // caller can pass the same rectangle on to a drawing call.
        rect->right = rect->left + bounds.width();
        rect->bottom = rect->top + bounds.height();
        return bounds.height();
    }
    const QRect bounds = metrics.boundingRect(area, flags, s);
    Painter painter(m_impl.get());
    if (!painter)
        return 0;
    // The clip is intersected with the one already on the painter. Replacing it would let text
    // escape the DC's own clip, such as the update region of a paint DC.
    if (!(format & DT_NOCLIP))
        painter->setClipRect(area, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Colours the box around the text, not the whole rectangle, and must come before the text is
    // drawn.
    if (m_impl->bkMode == OPAQUE)
        painter->fillRect(bounds, ToQColor(m_impl->bk));
    painter->setFont(font);
    painter->setPen(ToQColor(m_impl->text));
    painter->drawText(area, flags, s);
    // Gives the distance from the rectangle's top to the bottom of the text, not the text height.
    // With top 10, height 30 and centred text 14 high, the text covers rows 18 to 31, and the
    // result is 31 + 1 - 10 = 22.
    return bounds.bottom() + 1 - area.top();
}

int CDC::DrawTextW(const std::wstring& text, RECT* rect, UINT format)
{
    return DrawTextW(text.c_str(), static_cast<int>(text.size()), rect, format);
}

BOOL CDC::ExtTextOutW(int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT count, const int*)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    // The rectangle is filled even when there is no text, which makes this call usable as a plain
    // fill in the background colour.
    if ((options & ETO_OPAQUE) && rect)
        painter->fillRect(ToQRect(*rect), ToQColor(m_impl->bk));
    if (!text || count == 0)
        return TRUE;
    const QString s = ToQString(text, static_cast<int>(count));
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics metrics(font);
    if ((options & ETO_CLIPPED) && rect)
        painter->setClipRect(ToQRect(*rect), painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // ETO_OPAQUE asks for its own background rectangle, so the box behind the text is drawn just
    // when that option is absent.
    if (m_impl->bkMode == OPAQUE && !(options & ETO_OPAQUE))
        painter->fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), ToQColor(m_impl->bk));
    painter->setFont(font);
    painter->setPen(ToQColor(m_impl->text));
    // The caller gives the top of the text but Qt draws from the baseline, so the ascent is added:
    // y 20 with ascent 11 puts the baseline at 31.
    painter->drawText(QPoint(x, y + metrics.ascent()), s);
    return TRUE;
}

BOOL CDC::TextOutW(int x, int y, const wchar_t* text, int count)
{
    if (!text)
        return FALSE;
    // A negative count means the text is null-terminated and is taken whole. It must be resolved
    // before the cast to UINT, which would turn -1 into a huge length.
    if (count < 0)
        count = static_cast<int>(std::wcslen(text));
    return ExtTextOutW(x, y, 0, nullptr, text, static_cast<UINT>(count));
}

BOOL CDC::TextOutW(int x, int y, const std::wstring& text)
{
    return TextOutW(x, y, text.c_str(), static_cast<int>(text.size()));
}

// Measures one line with the font that drawing would use. The height comes from the font, so an
// empty string still has a line's height, while null text gives zero for both. Shortcut markers
// are counted as characters here.
SIZE CDC::GetTextExtent(const wchar_t* text, int count) const
{
    if (!text)
        return SIZE{0, 0};
    const QFontMetrics metrics(ui::detail::MakeFont(m_impl->font));
    const QString s = ToQString(text, count);
    return SIZE{metrics.horizontalAdvance(s), metrics.height()};
}

SIZE CDC::GetTextExtent(const std::wstring& text) const
{
    return GetTextExtent(text.c_str(), static_cast<int>(text.size()));
}

BOOL CDC::GetTextExtentPoint32W(const wchar_t* text, int count, SIZE* size) const
{
    if (!size)
        return FALSE;
    *size = GetTextExtent(text, count);
    return TRUE;
}

BOOL CDC::GetTextMetricsW(TEXTMETRICW* metrics) const
{
    if (!metrics)
        return FALSE;
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics fm(font);
    *metrics = TEXTMETRICW{};
    metrics->tmHeight = fm.height();
    metrics->tmAscent = fm.ascent();
    metrics->tmDescent = fm.descent();
    // The part of the line height beyond the character size: a 12-pixel font with a 15-pixel line
    // gives 3.
    metrics->tmInternalLeading = std::max(0, fm.height() - font.pixelSize());
    metrics->tmExternalLeading = std::max(0, fm.leading());
    metrics->tmAveCharWidth = fm.averageCharWidth();
    metrics->tmMaxCharWidth = fm.maxWidth();
    metrics->tmWeight = font.weight();
    return TRUE;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop)
{
    if (width <= 0 || height <= 0)
        return TRUE;
    // These three codes need no source, so they are handled before the source check and source may
    // be null. PATCOPY takes the selected brush's colour, and with a hollow brush it leaves the
    // surface as it is.
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
        Painter painter(m_impl.get());
        if (!painter)
            return FALSE;
        QColor colour = rop == BLACKNESS ? QColor(Qt::black) : QColor(Qt::white);
        if (rop == PATCOPY) {
            const QBrush brush = MakeBrush(m_impl->brush);
            if (brush.style() == Qt::NoBrush)
                return TRUE;
            colour = brush.color();
        }
        painter->fillRect(QRect(x, y, width, height), colour);
        return TRUE;
    }
    if (!source)
        return FALSE;
    // The source is copied out completely before the destination is opened. This order allows
    // overlapping blits in one DC and avoids locking the screen twice when both sides are the
    // screen.
    const QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, width, height);
    if (piece.isNull())
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(ModeFor(rop));
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

// Copies the source rectangle out, scales it, mirrors it if needed and draws it with the raster
// code. Zero sizes fail.
BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, int widthSource,
                     int heightSource, DWORD rop)
{
    if (!source || width == 0 || height == 0 || widthSource == 0 || heightSource == 0)
        return FALSE;
    // Must be worked out before the signs are removed below. Negative on one side alone mirrors
    // the image; negative on both cancels out.
    bool mirrorX = (width < 0) != (widthSource < 0);
    bool mirrorY = (height < 0) != (heightSource < 0);
    // A negative width means the rectangle extends to the left of x, so x 100 with width -40
    // becomes x 60 with width 40.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    if (widthSource < 0) {
        xSource += widthSource;
        widthSource = -widthSource;
    }
    if (heightSource < 0) {
        ySource += heightSource;
        heightSource = -heightSource;
    }
    QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, widthSource, heightSource);
    if (piece.isNull())
        return FALSE;
    piece = piece.scaled(width, height, Qt::IgnoreAspectRatio,
                         m_impl->stretchMode == HALFTONE ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (mirrorX || mirrorY)
        piece = piece.mirrored(mirrorX, mirrorY);
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(ModeFor(rop));
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

// Copies the source, scales it, makes pixels of the key colour transparent and draws the rest over
// the destination.
BOOL CDC::TransparentBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource,
                         int widthSource, int heightSource, UINT transparentColour)
{
    if (!source || width <= 0 || height <= 0 || widthSource <= 0 || heightSource <= 0)
        return FALSE;
    QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, widthSource, heightSource);
    if (piece.isNull())
        return FALSE;
    // Nearest-pixel scaling is needed here whatever the stretch mode. Blending would mix the key
    // colour into its neighbours, and those edge pixels would no longer match the key.
    if (piece.width() != width || piece.height() != height)
        piece = piece.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    piece = piece.convertToFormat(QImage::Format_ARGB32);
    // COLORREF keeps red in the low byte while QRgb keeps blue there, so the channels are
    // reordered: 0x00FF8000 becomes 0xFF0080FF. The comparison below ignores the alpha byte.
    const QRgb key = qRgb(GetRValue(transparentColour), GetGValue(transparentColour), GetBValue(transparentColour));
    for (int row = 0; row < piece.height(); ++row) {
        auto* pixels = reinterpret_cast<QRgb*>(piece.scanLine(row));
        for (int column = 0; column < piece.width(); ++column) {
            if ((pixels[column] & 0xFFFFFF) == (key & 0xFFFFFF))
                pixels[column] = 0;
        }
    }
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

// Draws the whole bitmap at its own size without needing a memory DC. The DC's clip and origin
// still apply.
BOOL CDC::DrawBitmap(const CBitmap* bitmap, int x, int y)
{
    if (!bitmap || !bitmap->GetData())
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(QPoint(x, y), bitmap->GetData()->image);
    return TRUE;
}

CWnd* CDC::GetWindow() const
{
    return m_impl->kind == Impl::Kind::Window ? CWnd::FromHandle(m_impl->window) : nullptr;
}

// ---- window DCs ----------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window)
{
    if (!window || !window->m_hWnd)
        return;
    m_hWnd = window->m_hWnd;
    CWnd::Impl* w = window->GetImpl();
    QRegion region;
    // While the window is being painted, the region was collected beforehand in paintRegion and
    // goes to the first paint DC. A second one gets an empty region and so draws nothing.
    if (w->painting && !w->paintRegionTaken) {
        region = w->paintRegion;
        w->paintRegionTaken = true;
    } else if (!w->painting) {
        region = w->invalid;
        w->invalid = QRegion();
    }
    m_impl->kind = Impl::Kind::Window;
    m_impl->window = m_hWnd;
    // Set even when the region is empty, so that an empty region blocks drawing instead of leaving
    // the DC without a clip.
    m_impl->clipped = true;
    m_impl->clip = region;
    m_ps.hdc = this;
    m_ps.rcPaint = FromQRect(region.boundingRect());
    m_ps.fErase = FALSE;
    if (w->erasePending && !region.isEmpty()) {
        // Cleared before the message is sent, so a handler that opens another paint DC does not
        // trigger a second erase. The DC is already set up by now, because the handler draws
        // through it with the same clip.
        w->erasePending = false;
        const LRESULT erased = ::SendMessageW(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(this), 0);
        // A zero result means the handler did not erase, and fErase then tells the painting code
        // to do it.
        m_ps.fErase = erased ? FALSE : TRUE;
    }
}

CPaintDC::~CPaintDC()
{
    // The window is looked up again by handle, because the painting code may have destroyed it.
    // The update is requested even if nothing was drawn.
    if (CWnd* window = CWnd::FromHandle(m_hWnd))
        ui::detail::UpdateWidget(window);
}

// Draws on the window's surface without a clip and leaves the invalid region alone, so it suits
// drawing outside a paint pass.
CClientDC::CClientDC(CWnd* window)
{
    if (!window || !window->m_hWnd)
        return;
    m_hWnd = window->m_hWnd;
    m_impl->kind = Impl::Kind::Window;
    m_impl->window = m_hWnd;
}

CClientDC::~CClientDC() = default;

CWindowDC::CWindowDC(CWnd* window)
{
    // No window means the whole screen. Otherwise this DC uses the same surface and origin as a
    // client DC.
    if (!window) {
        m_impl->kind = Impl::Kind::Screen;
        return;
    }
    if (!window->m_hWnd)
        return;
    m_hWnd = window->m_hWnd;
    m_impl->kind = Impl::Kind::Window;
    m_impl->window = m_hWnd;
}

CWindowDC::~CWindowDC() = default;

// ---- free GDI functions --------------------------------------------------------------------------------

HDC GetDC(HWND window)
{
    // A null window gives a screen DC. The DC is allocated here and belongs to the caller, who
    // must pass it to ReleaseDC.
    if (!window)
        return new CWindowDC(nullptr);
    CWnd* object = CWnd::FromHandle(window);
    return object ? new CClientDC(object) : nullptr;
}

HDC GetWindowDC(HWND window)
{
    if (!window)
        return new CWindowDC(nullptr);
    CWnd* object = CWnd::FromHandle(window);
    return object ? new CWindowDC(object) : nullptr;
}

int ReleaseDC(HWND, HDC dc)
{
    if (!dc)
        return 0;
    // Destroys the DC, so pass in just those obtained from GetDC or GetWindowDC, and not the
    // address of a DC object that lives on the stack.
    delete dc;
    return 1;
}

// The caller owns the result and frees it with DeleteDC. Bitmaps selected into it are not freed
// with it.
HDC CreateCompatibleDC(HDC dc)
{
    auto* memory = new CDC();
    memory->CreateCompatibleDC(dc);
    return memory;
}

BOOL DeleteDC(HDC dc)
{
    if (!dc)
        return FALSE;
    // Unlike the member function of the same name, this destroys the object, so the handle must
    // not be used again. The default bitmap goes with it.
    delete dc;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    return dc ? dc->SelectObject(object) : nullptr;
}

// Reports 1 once the DC and rectangle are present, including for a hollow brush, which paints
// nothing.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!dc || !rect)
        return 0;
    dc->FillRect(rect, brush);
    return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    // A null DC gives CLR_INVALID, which differs from a real previous colour because stored
    // colours have the high byte cleared.
    return dc ? dc->SetTextColor(colour) : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    return dc ? dc->SetBkColor(colour) : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode)
{
    return dc ? dc->SetBkMode(mode) : 0;
}

int DrawTextW(HDC dc, const wchar_t* text, int count, RECT* rect, UINT format)
{
    return dc ? dc->DrawTextW(text, count, rect, format) : 0;
}

// Forwards to the destination DC. The source may be null for the codes that need none, and the
// member function checks it for the rest.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop)
{
    return dc ? dc->BitBlt(x, y, width, height, source, xSource, ySource, rop) : FALSE;
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, int widthSource,
                int heightSource, DWORD rop)
{
    return dc ? dc->StretchBlt(x, y, width, height, source, xSource, ySource, widthSource, heightSource, rop) : FALSE;
}

BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                    int widthSource, int heightSource, UINT transparentColour)
{
    return dc ? dc->TransparentBlt(x, y, width, height, source, xSource, ySource, widthSource, heightSource,
                                   transparentColour)
              : FALSE;
}

BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode)
{
    return dc ? dc->GradientFill(vertices, vertexCount, mesh, meshCount, mode) : FALSE;
}

// ---- image lists ------------------------------------------------------------------------------------------

struct CImageList::Data {
    // Every stored image has this size, fixed when the list is created; Add cuts bitmaps to it.
    int cx = 0;
    int cy = 0;
    std::vector<QImage> images;  // ARGB32, transparent where the mask colour was
};

CImageList::CImageList() = default;

CImageList::~CImageList() = default;

// Starts an empty list, dropping the images of an earlier one. Images are kept as 32-bit with
// alpha whatever flags are passed, and the vector grows as needed, so the count hints are ignored.
BOOL CImageList::Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    m_data = std::make_unique<Data>();
    m_data->cx = cx;
    m_data->cy = cy;
    return TRUE;
}

// Loads a horizontal strip of images: its full height becomes the image height and cx the width of
// each. The temporary bitmap can go afterwards, because Add copies the pixels.
BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask)
{
    CBitmap bitmap;
    if (!bitmap.LoadBitmapW(bitmapId))
        return FALSE;
    const SIZE size = bitmap.GetSize();
    if (!Create(cx, size.cy, ILC_COLOR32 | ILC_MASK, 0, grow))
        return FALSE;
    return Add(&bitmap, mask) >= 0;
}

BOOL CImageList::DeleteImageList()
{
    if (!m_data)
        return FALSE;
    m_data.reset();
    return TRUE;
}

// Cuts the bitmap from left to right into frames and returns the index of the first new one, or -1
// if it is narrower than one frame.
int CImageList::Add(CBitmap* bitmap, COLORREF mask)
{
    if (!m_data || !bitmap || !bitmap->GetData())
        return -1;
    const QImage& source = bitmap->GetData()->image;
    if (source.width() < m_data->cx)
        return -1;
    // Whole frames alone are taken: a 70-pixel strip with 16-pixel images gives 4, and the last 6
    // columns are ignored.
    const int frames = source.width() / m_data->cx;
    const int first = static_cast<int>(m_data->images.size());
    const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    for (int i = 0; i < frames; ++i) {
        QImage frame(m_data->cx, m_data->cy, QImage::Format_ARGB32);
        // Starting transparent matters when the bitmap is shorter than cy, as the rows it does not
        // cover then stay invisible.
        frame.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixel loop below writes to the same
            // frame directly.
            QPainter painter(&frame);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(0, 0), source, QRect(i * m_data->cx, 0, m_data->cx, m_data->cy));
        }
        // CLR_NONE means no mask, so the frame stays opaque. Otherwise pixels matching the mask
        // colour exactly become transparent, once, here, and Draw needs no mask.
        if (mask != CLR_NONE) {
            for (int row = 0; row < frame.height(); ++row) {
                auto* pixels = reinterpret_cast<QRgb*>(frame.scanLine(row));
                for (int column = 0; column < frame.width(); ++column) {
                    if ((pixels[column] & 0xFFFFFF) == (key & 0xFFFFFF))
                        pixels[column] = 0;
                }
            }
        }
        m_data->images.push_back(std::move(frame));
    }
    return first;
}

BOOL CImageList::Remove(int index)
{
    if (!m_data)
        return FALSE;
    // As with the Windows image lists, -1 empties the list but keeps it, with its image size,
    // ready for Add.
    if (index == -1) {
        m_data->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(m_data->images.size()))
        return FALSE;
    // Later images move down by one, so indices the caller stored for them must be adjusted.
    m_data->images.erase(m_data->images.begin() + index);
    return TRUE;
}

int CImageList::GetImageCount() const
{
    return m_data ? static_cast<int>(m_data->images.size()) : 0;
}

SIZE CImageList::GetImageSize() const
{
    return m_data ? SIZE{m_data->cx, m_data->cy} : SIZE{0, 0};
}

// Paints through the DC's Painter, so its clip and origin apply. The style argument has no effect.
BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT)
{
    if (!dc || !m_data || index < 0 || index >= static_cast<int>(m_data->images.size()))
        return FALSE;
    Painter painter(dc->GetImpl());
    if (!painter)
        return FALSE;
    // Blends by alpha, so the pixels cleared in Add leave the destination showing through.
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPoint(point.x, point.y), m_data->images[static_cast<std::size_t>(index)]);
    return TRUE;
}
