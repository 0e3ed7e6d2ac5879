/*
 * Paints a title strip with a line below it, then lets the derived dialog draw on the same device
 * context. DrawExtra runs even when the title is empty and the strip is left out.
 */
#include "app/dialogs/title_dialog.h"

#include "app/controls/view_geometry.h"

namespace {
int Dpi()
{
    return ::GetDeviceCaps(nullptr, LOGPIXELSX);
}
}  // namespace

CTitleBar::CTitleBar() : m_nHeight(ScaleForDpi(22, Dpi()))
{
    m_font.CreateFontW(-ScaleForDpi(11, Dpi()), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0x20, L"Tahoma");
}

void CTitleBar::Paint(CWnd* window, CDC* dc, const std::wstring& text)
{
    if (!window || !dc)
        return;
    RECT client{};
    window->GetClientRect(&client);
    CFont* old = dc->SelectObject(&m_font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 156));
    RECT strip{ScaleForDpi(8, Dpi()), 0, client.right, m_nHeight};
    dc->DrawTextW(text, &strip, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    dc->SelectObject(old);
    CPen line(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* oldPen = dc->SelectObject(&line);
    dc->MoveTo(0, m_nHeight);
    dc->LineTo(client.right, m_nHeight);
    // The old pen goes back before `line` is destroyed, as a pen must not be deleted while
    // selected.
    dc->SelectObject(oldPen);
}

void CTitleDialog::OnPaint()
{
    CPaintDC dc(this);
    if (!m_strTitle.empty())
        m_titleBar.Paint(this, &dc, m_strTitle);
    DrawExtra(&dc);
}

void CTitleDialog::DrawExtra(CDC*) {}
