// The list box's scrolling: its entries are the rows of the shared scroller (row_scroller.h).
#include "port/ui/controls/controls.h"

int CListBox::DragThreshold()
{
    return ui::RowScroller::DragThreshold();
}

int CListBox::GetMaxTopIndex() const
{
    return m_scroll.MaxTop();
}

int CListBox::ScrollRowCount() const
{
    return GetCount();
}

int CListBox::ScrollRowHeight(int row)
{
    return HeightOf(row);
}

int CListBox::ScrollRowsHeight() const
{
    RECT client{};
    GetClientRect(&client);
    return client.bottom;
}

int CListBox::ScrollTopRow() const
{
    return m_top;
}

void CListBox::ScrollSetTopRow(int row)
{
    m_top = row;
    Invalidate(TRUE);
}

void CListBox::OnVScroll(UINT code, UINT pos, CWnd*)
{
    m_scroll.OnVScroll(code, pos);
}

void CListBox::OnLButtonDown(UINT, POINT point)
{
    SetFocus();
    m_scroll.Press(point);
}

void CListBox::OnMouseMove(UINT, POINT point)
{
    m_scroll.Move(point);
}

void CListBox::OnLButtonUp(UINT, POINT)
{
    // A drag chooses nothing.
    POINT at{};
    if (!m_scroll.Release(&at))
        return;
    const int index = IndexAt(at);
    if (index < 0)
        return;
    SetCurSel(index);
    // Also when the same entry is tapped again.
    Notify(LBN_SELCHANGE);
}

void CListBox::OnCancelMode()
{
    m_scroll.Cancel();
    CWnd::OnCancelMode();
}
