// The device context's state: what it draws into (a window's surface, the screen's framebuffer,
// a memory DC's bitmap), colours, modes, selected objects, saved states, the clip and the origin;
// the window DCs and the free functions over DC handles.
#include "port/ui/core/dc.h"

#include <utility>

#include "port/framework/screen.h"
#include "port/ui/core/dc_internal.h"
#include "port/ui/core/internal.h"

using ui::detail::FromQRect;

namespace ui::detail {

namespace {
using Kind = CDC::Impl::Kind;
}  // namespace

// Resolves a DC to the image it draws into and keeps the state that drawing uses. Target picks the
// image by the DC's kind, and its destructor reports changes to the widget or the screen; Painter
// wraps a Target and adds the clip and origin. The clip is held in device pixels, while the other
// coordinates have the origin added at drawing time. Selected objects are plain pointers that the
// DC does not own. The free functions allocate DC objects, and ReleaseDC or DeleteDC destroys
// them.
Target::Target(const CDC::Impl* impl, TargetUse use) : m_impl(impl)
{
    switch (impl->kind) {
    case Kind::Window:
        if (CWnd::Impl* window = ui::detail::ImplOf(impl->window)) {
            // Drawing on a window that has no surface yet and is covered by its children creates
            // none; the Painter then has no image. Other uses still get a surface.
            const bool unseen = use == TargetUse::Draw && window->surface.isNull() &&
                                ui::detail::CoveredByChildren(*window);
            if (!unseen)
                m_image = ui::detail::EnsureSurface(window);
        }
        break;
    case Kind::Screen: {
        auto& screen = port::framework::Screen::Instance();
        // Taken before the pixel pointer and sizes are read, and held until the destructor, so the
        // wrapped memory stays locked for as long as the Target lives.
        m_lock = screen.Lock();
        // Wraps the framebuffer without copying it. RGB16 takes two bytes a pixel, so a width of
        // 240 gives lines of 480 bytes.
        m_wrapped = QImage(reinterpret_cast<uchar*>(screen.PixelsLocked()), screen.WidthLocked(),
                           screen.HeightLocked(), screen.WidthLocked() * 2, QImage::Format_RGB16);
        m_image = &m_wrapped;
        break;
    }
    case Kind::Memory:
        if (impl->bitmap && impl->bitmap->GetData())
            m_image = &impl->bitmap->GetData()->image;
        break;
    case Kind::None: break;
    }
    // A null image counts as no image, so callers need to test only the pointer.
    if (m_image && m_image->isNull())
        m_image = nullptr;
}

Target::~Target()
{
    // Released first, so that MarkDirty below runs without this lock held.
    if (m_lock.owns_lock())
        m_lock.unlock();
    if (!m_changed)
        return;
    // Only windows and the screen need telling; a memory DC's bitmap is simply changed in place.
    if (m_impl->kind == Kind::Window)
        ui::detail::UpdateWidget(CWnd::FromHandle(m_impl->window));
    else if (m_impl->kind == Kind::Screen)
        port::framework::Screen::Instance().MarkDirty();
}

Painter::Painter(const CDC::Impl* impl) : m_target(impl, TargetUse::Draw)
{
    // The QPainter is never begun in this case, and the drawing methods see that as a false
    // Painter.
    if (!m_target.Image())
        return;
    m_painter.begin(m_target.Image());
    // Must come before translate: QPainter reads a clip in the coordinates in force at the call,
    // and this one is already in device pixels. Set afterwards, an origin of (10, 0) would shift
    // it by 10.
    if (impl->clipped)
        m_painter.setClipRegion(impl->clip);
    m_painter.translate(impl->origin.x, impl->origin.y);
    // Merely building a Painter on an image counts as a change, whether or not anything is then
    // drawn.
    m_target.Changed();
}

}  // namespace ui::detail

using ui::detail::Target;

QRect CDC::Impl::DeviceBounds() const
{
    // Lives just long enough to read the size, so for a screen DC the screen is locked and
    // unlocked here.
    Target target(this);
    return target.Image() ? target.Image()->rect() : QRect();
}

CDC::CDC() : m_impl(std::make_unique<Impl>()) {}

CDC::~CDC() = default;

// The handle is the CDC object itself, so it is good only while that object lives. A DC with no
// kind yet, or after DeleteDC, gives null.
HDC CDC::GetSafeHdc() const
{
    return m_impl->kind == Impl::Kind::None ? nullptr : const_cast<CDC*>(this);
}

BOOL CDC::CreateCompatibleDC(CDC*)
{
    m_impl->kind = Impl::Kind::Memory;
    // The DC owns this 1 by 1 bitmap, so it has something to draw into from the start. The first
    // bitmap selected returns it, and the caller can select it back later.
    m_impl->defaultBitmap = std::make_unique<CBitmap>();
    m_impl->defaultBitmap->CreateCompatibleBitmap(nullptr, 1, 1);
    m_impl->defaultBitmap->m_stock = true;
    m_impl->bitmap = m_impl->defaultBitmap.get();
    return TRUE;
}

// Only detaches the DC from its target, and a second call returns FALSE. The object itself lives
// on, unlike with the free DeleteDC, which destroys it.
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
    return ::GetDeviceCaps(nullptr, index);
}

COLORREF CDC::SetTextColor(COLORREF colour)
{
    // Keeps the low 24 bits, so 0x01FF8040 is stored as 0xFF8040, and returns the previous colour.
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
int CDC::SetBkMode(int mode)
{
    // An unknown mode changes nothing and returns 0.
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

CGdiObject* CDC::SelectObject(CGdiObject* object)
{
    if (!object)
        return nullptr;
    // The kind decides the cast, so each object reaches the overload for its real type; other
    // kinds are refused.
    switch (object->GetKind()) {
    case CGdiObject::Kind::Brush: return SelectObject(static_cast<CBrush*>(object));
    case CGdiObject::Kind::Pen: return SelectObject(static_cast<CPen*>(object));
    case CGdiObject::Kind::Font: return SelectObject(static_cast<CFont*>(object));
    case CGdiObject::Kind::Bitmap: return SelectObject(static_cast<CBitmap*>(object));
    default: return nullptr;
    }
}

// Stores the pointer and returns the previous one, so the brush must outlive its selection. An
// empty brush is refused and the old one stays; pens and fonts follow the same rules.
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

CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    // Only a memory DC draws into a selectable bitmap; windows and the screen have their own
    // images.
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

int CDC::SaveDC()
{
    const Impl& i = *m_impl;
    // Objects are saved as pointers, so they must still exist when the state is restored. The
    // result is the new depth, counted from 1.
    m_impl->saved.push_back(Impl::Saved{i.text, i.bk, i.bkMode, i.stretchMode, i.pen, i.brush, i.font, i.bitmap, i.pos,
                                        i.origin, i.clipped, i.clip});
    return static_cast<int>(m_impl->saved.size());
}

BOOL CDC::RestoreDC(int saved)
{
    // A negative number counts back from the newest state and a positive one is a depth from
    // SaveDC. With three saved, -1 gives index 2 and 1 gives index 0; 0 gives -1 and fails below.
    int index = saved < 0 ? static_cast<int>(m_impl->saved.size()) + saved : saved - 1;
    if (index < 0 || index >= static_cast<int>(m_impl->saved.size()))
        return FALSE;
    // Copied because the resize below destroys this entry along with every later one.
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

int CDC::IntersectClipRect(int left, int top, int right, int bottom)
{
    // Converted to device pixels at once, so a later SetViewportOrg does not move the clip. With
    // origin (5, 5), an edge at 10 is stored as 15.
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

int CDC::GetClipBox(RECT* rect) const
{
    if (!rect)
        return 0;
    QRect box = m_impl->clipped ? m_impl->clip.boundingRect() : m_impl->DeviceBounds();
    // Back to the caller's coordinates, undoing the shift that IntersectClipRect applied.
    box.translate(-m_impl->origin.x, -m_impl->origin.y);
    *rect = FromQRect(box);
    return box.isEmpty() ? 1 : 2;
}

POINT CDC::SetViewportOrg(int x, int y)
{
    // Replaces the origin and does not add to it; the return value lets a caller put the old one
    // back.
    return std::exchange(m_impl->origin, POINT{x, y});
}

POINT CDC::GetViewportOrg() const
{
    return m_impl->origin;
}

CWnd* CDC::GetWindow() const
{
    return m_impl->kind == Impl::Kind::Window ? CWnd::FromHandle(m_impl->window) : nullptr;
}

// ---- window DCs ----------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window)
{
    // The DC then keeps no window and no kind, so drawing on it finds no image.
    if (!window || !window->m_hWnd)
        return;
    m_hWnd = window->m_hWnd;
    CWnd::Impl* w = window->GetImpl();
    QRegion region;
    // During a paint cycle the first CPaintDC takes the paint region, and a second one gets an
    // empty region. Outside a cycle the invalid region is taken and cleared, so the same area is
    // not handed out twice.
    if (w->painting && !w->paintRegionTaken) {
        region = w->paintRegion;
        w->paintRegionTaken = true;
    } else if (!w->painting) {
        region = w->invalid;
        w->invalid = QRegion();
    }
    m_impl->kind = Impl::Kind::Window;
    m_impl->window = m_hWnd;
    // Set even for an empty region, so that such a DC draws nothing instead of drawing everywhere.
    m_impl->clipped = true;
    m_impl->clip = region;
    m_ps.hdc = this;
    m_ps.rcPaint = FromQRect(region.boundingRect());
    m_ps.fErase = FALSE;
    // Comes after the setup above because the WM_ERASEBKGND handler draws through this DC.
    if (w->erasePending && !region.isEmpty()) {
        // Cleared before the message goes out, so a paint DC created inside the handler does not
        // send it again.
        w->erasePending = false;
        const LRESULT erased = ::SendMessageW(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(this), 0);
        // A zero answer means the background was not erased, and fErase leaves that to the
        // painting code.
        m_ps.fErase = erased ? FALSE : TRUE;
    }
}

CPaintDC::~CPaintDC()
{
    // Looked up by handle again, because the window may be gone by the time painting ends.
    if (CWnd* window = CWnd::FromHandle(m_hWnd))
        ui::detail::UpdateWidget(window);
}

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
    // A null window means the whole screen here, whereas CClientDC leaves the DC without a target.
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
    // The caller owns the DC returned and gives it back through ReleaseDC.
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
    // Destroys the object, so dc must come from GetDC or GetWindowDC; a handle from GetSafeHdc
    // belongs to its own CDC.
    delete dc;
    return 1;
}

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
    delete dc;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    return dc ? dc->SelectObject(object) : nullptr;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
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
