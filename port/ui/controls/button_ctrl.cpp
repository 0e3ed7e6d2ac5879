// Push buttons and check boxes.
#include "port/ui/controls/button_ctrl.h"

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"

// Draws and drives a push button or a check box, the kind being read from the style bits. A
// release inside the client area, or the action or space key, ends in Click, which updates an
// automatic check box and then sends the parent WM_COMMAND. The check and focus fields are the
// only state kept here; painting reads them, so their setters invalidate the window.
BOOL CButton::Create(const wchar_t* text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(L"BUTTON", text, style, rect, parent, id);
}

bool CButton::IsCheckBox() const
{
    // The masked bits are one value, not flags: BS_AUTOCHECKBOX (3) contains the bit of
    // BS_CHECKBOX (2), so only equality tells the kinds apart.
    const DWORD type = GetStyle() & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
}

void CButton::SetCheck(int check)
{
    // Any value but BST_CHECKED, such as 2, is stored as unchecked.
    m_check = check == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    Invalidate(TRUE);
}

LRESULT CButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_GETCHECK: return GetCheck();
    case BM_SETCHECK: SetCheck(static_cast<int>(wParam)); return 0;
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

void CButton::Click()
{
    // The toggle comes before the message, so the parent's handler reads the new state. A plain
    // BS_CHECKBOX is left for the parent to change.
    if ((GetStyle() & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        SetCheck(m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    // The parent may destroy the button while handling this, so no member is used after it.
    if (CWnd* parent = GetParent())
        parent->SendMessageW(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
}

BOOL CButton::OnEraseBkgnd(CDC*)
{
    // OnPaint fills the whole client area, so a separate erase is not needed.
    return TRUE;
}

void CButton::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    CWnd* parent = GetParent();
    HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(parent->SendMessageW(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(&dc),
                                                                         reinterpret_cast<LPARAM>(m_hWnd)))
                          : nullptr;
    // The parent's handler has just run and may have destroyed the window.
    if (!m_hWnd)
        return;
    dc.FillRect(&client, brush ? brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH)));
    CFont* font = GetFont();
    if (font)
        dc.SelectObject(font);
    dc.SetBkMode(TRANSPARENT);
    // When the parent supplied a brush, the text colour it set on this DC stands.
    if (!brush)
        dc.SetTextColor(RGB(0, 0, 0));
    RECT text = client;
    if (IsCheckBox()) {
        const int box = std::min<int>(client.bottom - client.top, ui::ScaleForDpi(13));
        // Centres the box: height 20 and box 13 give top 3.
        const int top = (client.bottom - box) / 2;
        RECT frame{0, top, box, top + box};
        CPen pen(PS_SOLID, 1, m_focused ? RGB(0, 0, 128) : RGB(64, 64, 64));
        CPen* old = dc.SelectObject(&pen);
        dc.SelectStockObject(WHITE_BRUSH);
        dc.Rectangle(&frame);
        if (m_check == BST_CHECKED) {
            CPen tick(PS_SOLID, std::max(1, ui::ScaleForDpi(2)), RGB(0, 0, 0));
            dc.SelectObject(&tick);
            // With box 13 and top 0 the tick runs from (3, 6) down to (5, 9) and up to (11, 3).
            dc.MoveTo(frame.left + box / 4, top + box / 2);
            dc.LineTo(frame.left + box / 2 - 1, frame.bottom - box / 4 - 1);
            dc.LineTo(frame.right - box / 5, frame.top + box / 4);
        }
        dc.SelectObject(old);
        text.left = box + ui::ScaleForDpi(4);
        dc.DrawTextW(GetWindowTextString(), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    } else {
        CPen pen(PS_SOLID, 1, m_focused ? RGB(0, 0, 128) : RGB(64, 64, 64));
        CPen* old = dc.SelectObject(&pen);
        // The null brush keeps Rectangle from painting over the background filled above.
        dc.SelectStockObject(NULL_BRUSH);
        dc.Rectangle(&client);
        dc.SelectObject(old);
        dc.DrawTextW(GetWindowTextString(), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

void CButton::OnLButtonUp(UINT, POINT point)
{
    RECT client{};
    GetClientRect(&client);
    // Right and bottom are exclusive. Releasing outside cancels the click.
    if (point.x < client.left || point.x >= client.right || point.y < client.top || point.y >= client.bottom)
        return;
    SetFocus();
    Click();
}

void CButton::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    if (vk == VK_TACTION || vk == VK_SPACE) {
        Click();
        return;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}

void CButton::OnSetFocus(CWnd*)
{
    m_focused = true;
    Invalidate(TRUE);
}

void CButton::OnKillFocus(CWnd*)
{
    m_focused = false;
    Invalidate(TRUE);
}
