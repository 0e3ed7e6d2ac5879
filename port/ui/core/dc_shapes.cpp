// Shapes: fills, gradients, lines, rectangles, ellipses, polygons and pixels, with the DC's pen
// (outlines) and brush (insides).
#include "port/ui/core/dc.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "port/ui/core/dc_internal.h"
#include "port/ui/core/internal.h"

using ui::detail::MakeBrush;
using ui::detail::MakePen;
using ui::detail::Painter;
using ui::detail::Target;
using ui::detail::ToQColor;
using ui::detail::ToQRect;

namespace ui::detail {

// Draws with the state held in m_impl by turning it into Qt calls. MakePen and MakeBrush convert
// the selected pen and brush, and the outlined shapes paint the inside first and the outline over
// it. Most methods build a Painter, which brings the DC's clip and origin, and give up when it has
// no image; SetPixel and GetPixel work on the image through Target and apply the origin
// themselves. MoveTo, LineTo and Polyline share the current position.
QPen MakePen(const CPen* pen)
{
    // All three cases give Qt::NoPen, which LineTo and Rectangle test through style() to skip the
    // outline.
    if (!pen || pen->IsEmpty() || pen->GetStyle() == PS_NULL)
        return QPen(Qt::NoPen);
    QPen result(ToQColor(pen->GetColor()));
    // Width 0 is raised to 1, so both count as one-pixel pens in the dash tests below.
    const int width = std::max(pen->GetWidth(), 1);
    result.setWidth(width);
    result.setCapStyle(Qt::FlatCap);
    result.setJoinStyle(Qt::MiterJoin);
    // Qt counts dash lengths in pen widths, so at width 1 the dash pattern is 18 pixels drawn and
    // 6 left out. Thicker pens stay solid.
    if (width == 1 && pen->GetStyle() == PS_DASH)
        result.setDashPattern({18, 6});
    else if (width == 1 && pen->GetStyle() == PS_DOT)
        result.setDashPattern({3, 3});
    return result;
}

QBrush MakeBrush(const CBrush* brush)
{
    // A brush that is missing, empty or hollow leaves the inside of a shape untouched.
    if (!brush || brush->IsEmpty() || brush->IsHollow())
        return QBrush(Qt::NoBrush);
    return QBrush(ToQColor(brush->GetColor()));
}

}  // namespace ui::detail

namespace {

// Must agree with the dash tests in MakePen: a width of 0 or 1 here is the same as its clamped
// width of 1. LineTo uses this to decide whether a line has gaps to fill.
bool Styled(const CPen* pen)
{
    return pen && !pen->IsEmpty() && pen->GetWidth() <= 1 && (pen->GetStyle() == PS_DASH || pen->GetStyle() == PS_DOT);
}

}  // namespace

// The background colour changes even when the DC has no image to draw into, and it stays changed
// after the call.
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

// Takes a size and not edges: x = 10 with cx = 5 gives the right edge 15.
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour)
{
    FillSolidRect(RECT{x, y, x + cx, y + cy}, colour);
}

// Uses the brush passed in; the DC's selected brush and background colour play no part and stay as
// they are.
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

void CDC::FrameRect(const RECT* rect, CBrush* brush)
{
    if (!rect || !brush || brush->IsEmpty() || brush->IsHollow())
        return;
    Painter painter(m_impl.get());
    if (!painter)
        return;
    const QColor colour = ToQColor(brush->GetColor());
    const QRect r = ToQRect(*rect);
    // Needed because a rectangle with height but no width would still get its left and right
    // strips, each one pixel wide.
    if (r.isEmpty())
        return;
    // The frame lies wholly inside the rectangle. QRect's right() and bottom() are the last pixels
    // covered, so with left 0 and width 10 the right strip is column 9.
    painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
    painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
}

BOOL CDC::GradientFill(const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode)
{
    // The mesh is read as GRADIENT_RECT index pairs, so only the two rectangle modes are accepted.
    if (!vertices || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG m = 0; m < meshCount; ++m) {
        // Indices are checked one rectangle at a time, so a bad one ends the call with the earlier
        // rectangles already painted.
        if (rects[m].UpperLeft >= vertexCount || rects[m].LowerRight >= vertexCount)
            return FALSE;
        const TRIVERTEX& a = vertices[rects[m].UpperLeft];
        const TRIVERTEX& b = vertices[rects[m].LowerRight];
        // The two vertices may be any opposite corners; sorting gives the area, and the order of
        // the originals is kept in the reversed flag.
        const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
        const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        const bool horizontal = mode == GRADIENT_FILL_RECT_H;
        const int first = horizontal ? left : top;
        const int count = horizontal ? right - left : bottom - top;
        // The colour runs from vertex a's side to vertex b's side.
        const bool reversed = horizontal ? a.x > b.x : a.y > b.y;
        for (int i = 0; i < count; ++i) {
            // Runs from exactly 0 to exactly 1: five strips get 0, 0.25, 0.5, 0.75 and 1. A single
            // strip would divide by zero, so it takes 0.
            double t = count > 1 ? double(i) / (count - 1) : 0.0;
            if (reversed)
                t = 1.0 - t;
            // Only the high byte of each 16-bit channel counts. From 0x0000 to 0xFF00 at t = 0.5
            // gives 127.5, which lround makes 128.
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

// Returns the previous position. It is kept without the viewport origin, which Painter adds when a
// line is drawn.
POINT CDC::MoveTo(int x, int y)
{
    return std::exchange(m_impl->pos, POINT{x, y});
}

BOOL CDC::LineTo(int x, int y)
{
    const POINT from = m_impl->pos;
    // The position moves before anything can fail, so it ends at the new point even with no image
    // or a null pen.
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
    if (Styled(pen) && m_impl->bkMode == OPAQUE) {
        // The gaps of a styled line take the background colour.
        QPen gaps(ToQColor(m_impl->bk));
        gaps.setWidth(1);
        painter->setPen(gaps);
        painter->drawLine(line);
    }
    // The dashes go on last, over the solid background line; the other order would hide them.
    painter->setPen(qpen);
    painter->drawLine(line);
    return TRUE;
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    const QRect r(left, top, right - left, bottom - top);
    // With no area there is nothing to fill or outline, and the call still succeeds.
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
        // Qt's drawRect with a one-pixel pen covers one pixel more than the size given. A
        // rectangle from 0 to 10 passes 9 and so outlines columns 0 to 9, the same ones the fill
        // covers.
        painter->drawRect(QRect(left, top, r.width() - 1, r.height() - 1));
    } else {
        const QColor colour = pen.color();
        // Thick outlines are four filled strips kept inside the bounds, where a Qt pen would
        // straddle the edge. With edges 0 and 10 and width 3 they cover columns 0 to 2 and 7 to 9.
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
    // One less each way, as in Rectangle, so that the outline stays inside the right and bottom
    // edges.
    const QRect r(left, top, right - left - 1, bottom - top - 1);
    if (r.width() <= 0 || r.height() <= 0)
        return TRUE;
    painter->setBrush(MakeBrush(m_impl->brush));
    painter->setPen(MakePen(m_impl->pen));
    // The caller gives the full width and height of the corner ellipse and Qt wants radii, so 16
    // becomes 8.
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
    // The size is one less each way for the same reason as in RoundRect.
    painter->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

BOOL CDC::Ellipse(const RECT* rect)
{
    return rect ? Ellipse(rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}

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
    // Qt joins the last point to the first, so callers need not repeat it. Where the outline
    // crosses itself the fill follows Qt's default odd-even rule.
    painter->drawPolygon(polygon);
    return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    // LineTo starts at the current position and moves it, so the position is borrowed for the run
    // and put back afterwards; callers see it unchanged.
    const POINT saved = m_impl->pos;
    m_impl->pos = points[0];
    for (int i = 1; i < count; ++i)
        LineTo(points[i].x, points[i].y);
    m_impl->pos = saved;
    return TRUE;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF colour)
{
    Target target(m_impl.get());
    QImage* image = target.Image();
    // No Painter is involved here, so the origin is added by hand: with origin (10, 20) the point
    // (1, 2) is pixel (11, 22).
    const int dx = x + m_impl->origin.x, dy = y + m_impl->origin.y;
    if (!image || !image->valid(dx, dy))
        return CLR_INVALID;
    // The clip is kept in device pixels, so it is tested against the shifted point.
    if (m_impl->clipped && !m_impl->clip.contains(QPoint(dx, dy)))
        return CLR_INVALID;
    image->setPixelColor(dx, dy, ToQColor(colour));
    // Without this call Target's destructor would not report the new pixel to the window or the
    // screen.
    target.Changed();
    // Read back from the image, because a 16-bit format may hold only a near match of the colour
    // asked for.
    return ui::detail::FromQRgb(image->pixel(dx, dy));
}

COLORREF CDC::GetPixel(int x, int y) const
{
    Target target(m_impl.get());
    const QImage* image = target.Image();
    const int dx = x + m_impl->origin.x, dy = y + m_impl->origin.y;
    if (!image || !image->valid(dx, dy))
        return CLR_INVALID;
    // Reading ignores the clip and does not call Changed, so it causes no repaint.
    return ui::detail::FromQRgb(image->pixel(dx, dy));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!dc || !rect)
        return 0;
    // The result of 1 says that a DC and a rectangle were given; the method itself skips a null,
    // empty or hollow brush.
    dc->FillRect(rect, brush);
    return 1;
}

BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode)
{
    return dc ? dc->GradientFill(vertices, vertexCount, mesh, meshCount, mode) : FALSE;
}
