#include "app/controls/play_slider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/controls/app_bitmaps.h"
#include "app/controls/offscreen_dc.h"

namespace {

constexpr COLORREF kMask = RGB(255, 0, 255);
constexpr COLORREF kFrameFill = RGB(156, 155, 155);
constexpr COLORREF kFrameLine = RGB(110, 110, 110);
constexpr COLORREF kBarColour = RGB(99, 101, 106);
constexpr COLORREF kPlayedColour = RGB(22, 70, 161);

TRIVERTEX Vertex(LONG x, LONG y, int r, int g, int b)
{
    return TRIVERTEX{x, y, static_cast<COLOR16>(r << 8), static_cast<COLOR16>(g << 8), static_cast<COLOR16>(b << 8), 0};
}

RECT Union(const RECT& a, const RECT& b)
{
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The thumb image stretched to the thumb's size once.
std::unique_ptr<COffscreenDC> MakeThumbCache(CBitmap& image, int width, int height)
{
    auto cache = std::make_unique<COffscreenDC>(width, height);
    if (!cache->IsValid() || image.IsEmpty())
        return cache;
    const SIZE size = image.GetSize();
    CDC source;
    source.CreateCompatibleDC(cache.get());
    CBitmap* old = source.SelectObject(&image);
    cache->StretchBlt(0, 0, width, height, &source, 0, 0, size.cx, size.cy, SRCCOPY);
    source.SelectObject(old);
    return cache;
}

}  // namespace

SliderLayout LayoutPlaySlider(const RECT& client, int dpiX, int dpiY)
{
    SliderLayout layout{};
    const int hx = (dpiX * 11 + 48) / 96;
    const int vy = (dpiY + 12) * 4 / 96;
    layout.bar = RECT{client.left + hx, client.top + vy, client.right - hx, client.bottom - vy};
    layout.frame = layout.bar;
    InflateRect(&layout.frame, 1, 1);
    layout.thumbWidth = (dpiX * 22 + 48) / 96;
    layout.thumbHalf = (dpiX * 22 + 48) / 192;
    layout.deadZone = (dpiX * 10 + 48) / 96;
    return layout;
}

int SliderCentreFor(const SliderLayout& layout, float percent)
{
    const double width = std::max<LONG>(layout.frame.right - layout.frame.left, 0);
    const double clamped = std::clamp(static_cast<double>(percent), 0.0, 100.0);
    return layout.frame.left + static_cast<int>(width * clamped / 100.0);
}

float SliderPercentAt(const SliderLayout& layout, int x)
{
    const int width = layout.frame.right - layout.frame.left;
    // Before the first layout, or on a slider narrower than its margins, there is nothing to divide.
    if (width <= 0)
        return 0.0f;
    const double offset = std::max(x - layout.frame.left, 0);
    return static_cast<float>(std::clamp(offset * 100.0 / width, 0.0, 100.0));
}

RECT SliderThumbRect(const SliderLayout& layout, const RECT& client, int centreX)
{
    const int left = std::max(centreX - layout.thumbHalf, 0);
    const int right = std::min<int>(left + layout.thumbWidth, client.right);
    return RECT{left, client.top, right, client.bottom};
}

// ---- the window -----------------------------------------------------------------------------

void CPlaySlider::RegisterWindowClass()
{
    WNDCLASSW windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.hbrBackground = static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(GRAY_BRUSH)));
    windowClass.lpszClassName = kPlaySliderClass;
    AfxRegisterClass(&windowClass);
}

CPlaySlider::CPlaySlider() = default;

CPlaySlider::~CPlaySlider() = default;

int CPlaySlider::OnCreate(CREATESTRUCTW* cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    m_bmpThumb.LoadBitmapW(IDB_SLIDER_THUMB);
    m_bmpThumbDown.LoadBitmapW(IDB_SLIDER_THUMB_DOWN);
    const int dpiX = ::GetDeviceCaps(nullptr, LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(nullptr, LOGPIXELSY);
    m_nDpiX = dpiX > 0 ? dpiX : 96;
    m_nDpiY = dpiY > 0 ? dpiY : 96;
    return 0;
}

void CPlaySlider::OnDestroy()
{
    m_pThumbCache.reset();
    m_pThumbDownCache.reset();
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    CWnd::OnDestroy();
}

void CPlaySlider::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    RECT client{};
    GetClientRect(&client);
    if (IsRectEmpty(&client))
        return;
    m_layout = LayoutPlaySlider(client, m_nDpiX, m_nDpiY);
    PlaceThumb(m_fPosition);
}

void CPlaySlider::PlaceThumb(float percent)
{
    m_nThumbCentre = SliderCentreFor(m_layout, percent);
    RECT client{};
    GetClientRect(&client);
    m_rcPlayed = m_layout.bar;
    m_rcPlayed.right = m_nThumbCentre - m_layout.thumbHalf;
    m_rcThumb = SliderThumbRect(m_layout, client, m_nThumbCentre);
}

void CPlaySlider::MoveThumbTo(int x)
{
    m_nThumbCentre = x;
    RECT client{};
    GetClientRect(&client);
    m_rcPlayed.right = x - m_layout.thumbHalf;
    m_rcThumb = SliderThumbRect(m_layout, client, x);
}

bool CPlaySlider::Follows(int x) const
{
    return m_nEnabled && x >= m_layout.frame.left && x <= m_layout.frame.right &&
           std::abs(x - m_nThumbCentre) > m_layout.deadZone;
}

void CPlaySlider::SetSeekEnabled(int on)
{
    if (on == m_nEnabled)
        return;
    m_fPosition = 0.0f;
    m_nEnabled = on;
    PlaceThumb(0.0f);
    if (m_hWnd)
        Invalidate(FALSE);
}

void CPlaySlider::SetPosition(float percent)
{
    // The thumb under the user's stylus is not taken away from it.
    if (!m_nEnabled || m_bDragging || std::isnan(percent))
        return;
    percent = std::clamp(percent, 0.0f, 100.0f);
    if (std::fabs(percent - m_fPosition) < 1.0f)
        return;
    m_fPosition = percent;
    PlaceThumb(percent);
    if (m_hWnd)
        Invalidate(FALSE);
}

void CPlaySlider::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    if (IsRectEmpty(&client))
        return;
    COffscreenDC surface(client.right, client.bottom);
    if (!surface.IsValid())
        return;
    TRIVERTEX vertices[2] = {Vertex(0, 0, 200, 200, 200), Vertex(client.right, client.bottom, 189, 182, 189)};
    GRADIENT_RECT span{0, 1};
    surface.GradientFill(vertices, 2, &span, 1, GRADIENT_FILL_RECT_V);

    CBrush frameBrush(kFrameFill);
    CPen framePen(PS_SOLID, 1, kFrameLine);
    CBrush* oldBrush = surface.SelectObject(&frameBrush);
    CPen* oldPen = surface.SelectObject(&framePen);
    surface.RoundRect(&m_layout.frame, POINT{3, 3});
    surface.SelectObject(oldBrush);
    surface.SelectObject(oldPen);
    if (!IsRectEmpty(&m_layout.bar))
        surface.FillSolidRect(m_layout.bar, kBarColour);
    RECT played{};
    if (IntersectRect(&played, &m_rcPlayed, &m_layout.bar))
        surface.FillSolidRect(played, kPlayedColour);

    const int thumbWidth = m_layout.thumbWidth;
    const int thumbHeight = client.bottom;
    const bool pressed = m_bDragging && m_nEnabled;
    auto& cache = pressed ? m_pThumbDownCache : m_pThumbCache;
    if (!cache || cache->Width() != thumbWidth || cache->Height() != thumbHeight)
        cache = MakeThumbCache(pressed ? m_bmpThumbDown : m_bmpThumb, thumbWidth, thumbHeight);
    if (cache->IsValid() && m_rcThumb.right > m_rcThumb.left)
        surface.TransparentBlt(m_rcThumb.left, m_rcThumb.top, m_rcThumb.right - m_rcThumb.left,
                               m_rcThumb.bottom - m_rcThumb.top, cache.get(), 0, 0, thumbWidth, thumbHeight, kMask);

    dc.BitBlt(0, 0, client.right, client.bottom, &surface, 0, 0, SRCCOPY);
}

void CPlaySlider::OnLButtonDown(UINT flags, POINT point)
{
    ::SetCapture(m_hWnd);
    m_bDragging = true;
    if (Follows(point.x)) {
        const RECT before = m_rcThumb;
        MoveThumbTo(point.x);
        const RECT changed = Union(before, m_rcThumb);
        InvalidateRect(&changed, FALSE);
    } else if (m_nEnabled) {
        // The thumb shows it is held.
        InvalidateRect(&m_rcThumb, FALSE);
    }
    CWnd::OnLButtonDown(flags, point);
}

void CPlaySlider::OnMouseMove(UINT flags, POINT point)
{
    if (m_bDragging && Follows(point.x)) {
        MoveThumbTo(point.x);
        Invalidate(FALSE);
    }
    CWnd::OnMouseMove(flags, point);
}

void CPlaySlider::OnLButtonUp(UINT flags, POINT point)
{
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    const bool dragged = m_bDragging && m_nEnabled;
    m_bDragging = false;
    const HWND self = m_hWnd;
    if (dragged) {
        // Lifted left or right of the frame: the start or the end, never beyond.
        m_fPosition = SliderPercentAt(m_layout, point.x);
        PlaceThumb(m_fPosition);
        Invalidate(FALSE);
        if (CWnd* parent = GetParent())
            parent->SendMessageW(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<int>(m_fPosition)),
                                 reinterpret_cast<LPARAM>(self));
    }
    if (::IsWindow(self)) {
        Invalidate(FALSE);
        CWnd::OnLButtonUp(flags, point);
    }
}
