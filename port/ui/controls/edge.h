#pragma once
// Three-dimensional edges around a rectangle (DrawEdge), in the handset's classic grey colours.
#include "port/ui/core/ui_types.h"

// Edge kinds; an outer and an inner line may be combined.
constexpr UINT BDR_RAISEDOUTER = 0x0001;
constexpr UINT BDR_SUNKENOUTER = 0x0002;
constexpr UINT BDR_RAISEDINNER = 0x0004;
constexpr UINT BDR_SUNKENINNER = 0x0008;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;

// Sides and options.
constexpr UINT BF_LEFT = 0x0001;
constexpr UINT BF_TOP = 0x0002;
constexpr UINT BF_RIGHT = 0x0004;
constexpr UINT BF_BOTTOM = 0x0008;
constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr UINT BF_MIDDLE = 0x0800;   // also fills the inside with the face colour
constexpr UINT BF_ADJUST = 0x2000;   // the rectangle shrinks by what the edge took

// The colours the edges use.
constexpr COLORREF kEdgeHighlight = RGB(255, 255, 255);
constexpr COLORREF kEdgeLight = RGB(223, 223, 223);
constexpr COLORREF kEdgeFace = RGB(192, 192, 192);
constexpr COLORREF kEdgeShadow = RGB(128, 128, 128);
constexpr COLORREF kEdgeDarkShadow = RGB(64, 64, 64);

// Draws the edge's lines (one pixel each, outer first) inside `rect` on the chosen sides. FALSE
// without a DC or a rectangle.
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
