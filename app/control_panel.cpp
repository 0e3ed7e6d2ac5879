/*
 * Registers the window class of a plain panel and paints its client area with a vertical gradient;
 * the class's black brush is the background beneath it, and a change of width or height redraws
 * the whole panel.
 */
#include "app/control_panel.h"

void CControlPanel::RegisterWindowClass()
{
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.hbrBackground = static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(BLACK_BRUSH)));
    windowClass.lpszClassName = kControlPanelClass;
    AfxRegisterClass(&windowClass);
}

void CControlPanel::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // A dark vertical gradient, lighter at the top edge.
    TRIVERTEX vertices[2] = {
        {client.left, client.top, 0x4000, 0x4400, 0x5000, 0},
        {client.right, client.bottom, 0x0800, 0x0800, 0x1000, 0},
    };
    GRADIENT_RECT span{0, 1};
    dc.GradientFill(vertices, 2, &span, 1, GRADIENT_FILL_RECT_V);
}
