// DrawEdge over the layer's own DCs.
#include "port/ui/controls/edge.h"

#include "port/ui/core/dc.h"

namespace {

// One ring of an edge: top and left in one colour, bottom and right in the other.
void DrawRing(CDC& dc, RECT& rect, COLORREF topLeft, COLORREF bottomRight, UINT flags)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return;
    if (flags & BF_TOP)
        dc.FillSolidRect(rect.left, rect.top, width, 1, topLeft);
    if (flags & BF_LEFT)
        dc.FillSolidRect(rect.left, rect.top, 1, height, topLeft);
    if (flags & BF_BOTTOM)
        dc.FillSolidRect(rect.left, rect.bottom - 1, width, 1, bottomRight);
    if (flags & BF_RIGHT)
        dc.FillSolidRect(rect.right - 1, rect.top, 1, height, bottomRight);
    if (flags & BF_LEFT)
        ++rect.left;
    if (flags & BF_TOP)
        ++rect.top;
    if (flags & BF_RIGHT)
        --rect.right;
    if (flags & BF_BOTTOM)
        --rect.bottom;
}

}  // namespace

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags)
{
    if (!dc || !rect)
        return FALSE;
    // FillSolidRect changes the background colour, as GDI's ExtTextOut would; keep the caller's.
    const COLORREF background = dc->GetBkColor();
    RECT inside = *rect;
    if (edge & BDR_RAISEDOUTER)
        DrawRing(*dc, inside, kEdgeLight, kEdgeDarkShadow, flags);
    else if (edge & BDR_SUNKENOUTER)
        DrawRing(*dc, inside, kEdgeShadow, kEdgeHighlight, flags);
    if (edge & BDR_RAISEDINNER)
        DrawRing(*dc, inside, kEdgeHighlight, kEdgeShadow, flags);
    else if (edge & BDR_SUNKENINNER)
        DrawRing(*dc, inside, kEdgeDarkShadow, kEdgeLight, flags);
    if ((flags & BF_MIDDLE) && inside.right > inside.left && inside.bottom > inside.top)
        dc->FillSolidRect(inside, kEdgeFace);
    dc->SetBkColor(background);
    if (flags & BF_ADJUST)
        *rect = inside;
    return TRUE;
}
