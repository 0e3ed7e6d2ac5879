// The report-view list control.
#include "port/ui/controls/list_ctrl.h"

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"

namespace {
// Keeps items and columns in two vectors and paints them as a header with one row per item,
// starting at m_top. The shared scroller reads the row count, heights and top through the
// ScrollRow methods and writes m_top back, so painting, hit testing and scrolling agree on it. A
// press is only remembered; the release selects the item and tells the parent, unless it ended a
// drag or a hold. Adding or removing items ends in RowsChanged, which brings m_top back into range
// and updates the bar. Handlers in the parent may destroy the control, so painting checks the
// window after asking them.
constexpr COLORREF kSelection = RGB(0, 0, 128);
constexpr COLORREF kHeader = RGB(212, 208, 200);
constexpr COLORREF kGrid = RGB(192, 192, 192);
}  // namespace

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The platform's list keeps a scroll bar of its own for rows that do not fit.
    return CWnd::Create(L"SysListView32", L"", style | WS_VSCROLL, rect, parent, id);
}

DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    const DWORD old = m_exStyle;
    m_exStyle = style;
    Invalidate(TRUE);
    return old;
}

// The index is clamped into the existing columns and the one really used is returned. A negative
// width, the default, is stored as 0, which painting takes as "the rest of the row".
int CListCtrl::InsertColumn(int index, const wchar_t* heading, int, int width)
{
    index = std::clamp(index, 0, static_cast<int>(m_columns.size()));
    m_columns.insert(m_columns.begin() + index, Column{heading ? heading : L"", std::max(width, 0)});
    Invalidate(TRUE);
    return index;
}

// An index outside the list appends. The returned index is where the item really went.
int CListCtrl::InsertItem(int index, const wchar_t* text)
{
    if (index < 0 || index > GetItemCount())
        index = GetItemCount();
    m_items.insert(m_items.begin() + index, Item{text ? text : L"", false, {}});
    // The focus stays on its item, not on its number: with the focus on 3, an insert at 2 makes it
    // 4. No focus (-1) is below any index and stays -1.
    if (m_focus >= index)
        ++m_focus;
    RowsChanged();
    return index;
}

BOOL CListCtrl::DeleteItem(int index)
{
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    m_items.erase(m_items.begin() + index);
    // The focus is lost with its item and moves up with a later one: deleting item 2 turns a focus
    // of 5 into 4.
    if (m_focus == index)
        m_focus = -1;
    else if (m_focus > index)
        --m_focus;
    RowsChanged();
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    m_items.clear();
    m_top = 0;
    m_focus = -1;
    RowsChanged();
    return TRUE;
}

std::wstring CListCtrl::GetItemText(int index, int subItem) const
{
    if (index < 0 || index >= GetItemCount() || subItem < 0)
        return {};
    const Item& item = m_items[static_cast<std::size_t>(index)];
    if (subItem == 0)
        return item.text;
    // Sub-item 1 lives at subItems[0], since column 0 is the item's own text. A sub-item that was
    // never set reads as empty.
    const auto column = static_cast<std::size_t>(subItem - 1);
    return column < item.subItems.size() ? item.subItems[column] : std::wstring();
}

BOOL CListCtrl::SetItemText(int index, int subItem, const wchar_t* text)
{
    // A sub-item needs its column.
    if (index < 0 || index >= GetItemCount() || subItem < 0 ||
        (subItem > 0 && subItem >= static_cast<int>(m_columns.size())))
        return FALSE;
    Item& item = m_items[static_cast<std::size_t>(index)];
    if (subItem == 0) {
        item.text = text ? text : L"";
    } else {
        const auto column = static_cast<std::size_t>(subItem - 1);
        // The vector grows only when a text is set, so an item may hold fewer sub-items than there
        // are columns; readers must check its size.
        if (item.subItems.size() <= column)
            item.subItems.resize(column + 1);
        item.subItems[column] = text ? text : L"";
    }
    Invalidate(TRUE);
    return TRUE;
}

// `mask` names the states to change and `state` gives their new values; a state outside the mask
// is left as it is.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    if (index < -1 || index >= GetItemCount())
        return FALSE;
    // -1: every item, as the platform does.
    const int first = index < 0 ? 0 : index;
    // With -1 on an empty list this is -1, so the loop does not run and the call still succeeds.
    const int last = index < 0 ? GetItemCount() - 1 : index;
    for (int i = first; i <= last; ++i) {
        // With LVS_SINGLESEL the others are cleared before each item is set, so selecting with
        // index -1 leaves just the last item selected.
        if (mask & LVIS_SELECTED) {
            if ((state & LVIS_SELECTED) && (GetStyle() & LVS_SINGLESEL))
                for (auto& item : m_items)
                    item.selected = false;
            m_items[static_cast<std::size_t>(i)].selected = (state & LVIS_SELECTED) != 0;
        }
        // There is one focus for the whole list: setting it moves it here, clearing it matters
        // only when this item has it.
        if (mask & LVIS_FOCUSED)
            m_focus = (state & LVIS_FOCUSED) ? i : (m_focus == i ? -1 : m_focus);
    }
    Invalidate(TRUE);
    return TRUE;
}

UINT CListCtrl::GetItemState(int index, UINT mask) const
{
    if (index < 0 || index >= GetItemCount())
        return 0;
    UINT state = 0;
    if (m_items[static_cast<std::size_t>(index)].selected)
        state |= LVIS_SELECTED;
    if (m_focus == index)
        state |= LVIS_FOCUSED;
    return state & mask;
}

UINT CListCtrl::GetSelectedCount() const
{
    return static_cast<UINT>(std::count_if(m_items.begin(), m_items.end(), [](const Item& i) { return i.selected; }));
}

int CListCtrl::GetNextItem(int start, int flags) const
{
    for (int i = std::max(start + 1, 0); i < GetItemCount(); ++i) {
        if (!(flags & LVNI_SELECTED) || m_items[static_cast<std::size_t>(i)].selected)
            return i;
    }
    return -1;
}

// A position is the item's index plus one, so that item 0 becomes 1 and differs from the null that
// means "no more".
POSITION CListCtrl::GetFirstSelectedItemPosition() const
{
    const int first = GetNextItem(-1, LVNI_SELECTED);
    return first < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(first + 1));
}

// Returns the item the position stands for and moves the position to the next selected one, or to
// null after the last. The position must not be null on entry: that would return -1 and start
// again at the first selected item.
int CListCtrl::GetNextSelectedItem(POSITION& position) const
{
    const int index = static_cast<int>(reinterpret_cast<std::uintptr_t>(position)) - 1;
    const int next = GetNextItem(index, LVNI_SELECTED);
    position = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(next + 1));
    return index;
}

int CListCtrl::HeaderHeight() const
{
    return ui::ScaleForDpi(18);
}

int CListCtrl::RowHeight() const
{
    return ui::ScaleForDpi(18);
}

// The rectangle is counted from m_top and not clipped: with 18-pixel rows and header, item 3 under
// a top of 5 starts at -18. It ends on the right where the scroll bar begins.
BOOL CListCtrl::GetItemRect(int index, RECT* rect, UINT) const
{
    if (!rect || index < 0 || index >= GetItemCount())
        return FALSE;
    RECT client{};
    GetClientRect(&client);
    const int top = HeaderHeight() + (index - m_top) * RowHeight();
    *rect = RECT{0, top, m_scroll.RowsRight(client), top + RowHeight()};
    return TRUE;
}

BOOL CListCtrl::EnsureVisible(int index, BOOL)
{
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    RECT client{};
    GetClientRect(&client);
    // Only whole rows count, and at least one, so that a very low control still puts the item
    // itself at the top. With a client height of 108 and 18 for header and row, 5 rows fit; item 9
    // then moves a top of 0 to 5.
    const int rows = std::max(1, (client.bottom - HeaderHeight()) / RowHeight());
    if (index < m_top)
        m_top = index;
    else if (index >= m_top + rows)
        m_top = index - rows + 1;
    Invalidate(TRUE);
    m_scroll.Sync();
    return TRUE;
}

void CListCtrl::RowsChanged()
{
    // MaxTop works from the new item count, so the items must be changed before this is called.
    m_top = std::clamp(m_top, 0, m_scroll.MaxTop());
    Invalidate(TRUE);
    m_scroll.Sync();
}

int CListCtrl::ScrollRowCount() const
{
    return GetItemCount();
}

int CListCtrl::ScrollRowHeight(int)
{
    return RowHeight();
}

int CListCtrl::ScrollRowsHeight() const
{
    RECT client{};
    GetClientRect(&client);
    // The header does not scroll, so its height is taken off; a client lower than the header
    // leaves 0.
    return std::max<int>(client.bottom - HeaderHeight(), 0);
}

int CListCtrl::ScrollTopRow() const
{
    return m_top;
}

// Called by the scroller, which has already limited the row and updates the bar afterwards.
void CListCtrl::ScrollSetTopRow(int row)
{
    m_top = row;
    Invalidate(TRUE);
}

int CListCtrl::HitTest(POINT point) const
{
    if (point.y < HeaderHeight())
        return -1;
    // Counts whole rows below the header from the top item: with 18-pixel rows and header and a
    // top of 4, y = 60 gives 4 + 42 / 18 = 6. The x position plays no part.
    const int index = m_top + (point.y - HeaderHeight()) / RowHeight();
    return index < GetItemCount() ? index : -1;
}

// An index outside the list clears the selection and leaves the focus alone.
void CListCtrl::SelectOnly(int index)
{
    for (auto& item : m_items)
        item.selected = false;
    if (index >= 0 && index < GetItemCount()) {
        m_items[static_cast<std::size_t>(index)].selected = true;
        m_focus = index;
        EnsureVisible(index);
    }
    Invalidate(TRUE);
}

bool CListCtrl::Notify(UINT code)
{
    // The handle is copied first because the parent's handler may destroy the control. Comparing
    // the object as well catches a handle that now belongs to another window. After false, no
    // member may be touched.
    const HWND self = m_hWnd;
    NMHDR header{};
    header.code = code;
    ui::NotifyParent(*this, header);
    return ::IsWindow(self) && CWnd::FromHandle(self) == this;
}

BOOL CListCtrl::OnEraseBkgnd(CDC*)
{
    // OnPaint fills the whole client itself, so erasing first would only flicker.
    return TRUE;
}

void CListCtrl::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    CFont* font = GetFont();
    if (font)
        dc.SelectObject(font);
    dc.SetBkMode(TRANSPARENT);
    // Header.
    RECT header{0, 0, client.right, HeaderHeight()};
    dc.FillSolidRect(&header, kHeader);
    int x = 0;
    for (const Column& column : m_columns) {
        RECT cell{x + ui::ScaleForDpi(3), 0, x + (column.width > 0 ? column.width : client.right), header.bottom};
        dc.SetTextColor(RGB(0, 0, 0));
        dc.DrawTextW(column.heading, &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        x = cell.right;
    }
    // Custom draw, as the platform asks it.
    const HWND self = m_hWnd;
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    draw.nmcd.hdc = &dc;
    draw.nmcd.rc = client;
    const LRESULT answer = ui::NotifyParent(*this, draw.nmcd.hdr);
    if (!::IsWindow(self))
        return;
    const bool perItem = (answer & CDRF_NOTIFYITEMDRAW) != 0;
    const int count = GetItemCount();
    // Starts at the top item and stops at the first row wholly below the client, so a row cut by
    // the bottom edge is still drawn.
    for (int i = m_top; i < count; ++i) {
        RECT row{};
        GetItemRect(i, &row, 0);
        if (row.top >= client.bottom)
            break;
        const Item& item = m_items[static_cast<std::size_t>(i)];
        COLORREF text = RGB(0, 0, 0);
        if (perItem) {
            NMLVCUSTOMDRAW itemDraw{};
            itemDraw.nmcd.hdr.code = NM_CUSTOMDRAW;
            itemDraw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            itemDraw.nmcd.hdc = &dc;
            itemDraw.nmcd.rc = row;
            itemDraw.nmcd.dwItemSpec = static_cast<std::uintptr_t>(i);
            itemDraw.nmcd.uItemState = item.selected ? 1u : 0u;
            itemDraw.clrText = text;
            itemDraw.clrTextBk = RGB(255, 255, 255);
            ui::NotifyParent(*this, itemDraw.nmcd.hdr);
            if (!::IsWindow(self) || i >= GetItemCount())
                return;
            text = itemDraw.clrText;
        }
        if (item.selected) {
            dc.FillSolidRect(&row, kSelection);
            // A coloured text keeps its colour on the selection only when it is not black.
            if (text == RGB(0, 0, 0))
                text = RGB(255, 255, 255);
        }
        dc.SetTextColor(text);
        RECT cell = row;
        cell.left += ui::ScaleForDpi(3);
        // With a single column, or a first one without a width, the item's text takes the whole
        // row and no sub-items are drawn.
        const bool columns = m_columns.size() > 1 && m_columns[0].width > 0;
        if (columns)
            cell.right = std::min<LONG>(m_columns[0].width, row.right);
        dc.DrawTextW(item.text, &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        // Further columns side by side, each in its own width; none reaches under the bar.
        int left = columns ? m_columns[0].width : row.right;
        for (std::size_t column = 1; columns && column < m_columns.size(); ++column) {
            // A column without a width takes what is left: after a first column of 100 in a row
            // ending at 240 it gets 140.
            const int width = m_columns[column].width > 0 ? m_columns[column].width : row.right - left;
            RECT sub{left + ui::ScaleForDpi(3), row.top, std::min<LONG>(left + width, row.right), row.bottom};
            if (column - 1 < item.subItems.size())
                dc.DrawTextW(item.subItems[column - 1], &sub,
                             DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
            // Once the columns pass the row's right edge the remaining width is negative; the next
            // column must not move back to the left.
            left += std::max(width, 0);
        }
        if (m_exStyle & LVS_EX_GRIDLINES) {
            CPen pen(PS_SOLID, 1, kGrid);
            // The old pen is selected again before `pen` goes out of scope, so the dc never keeps
            // a destroyed one.
            CPen* old = dc.SelectObject(&pen);
            dc.MoveTo(0, row.bottom - 1);
            dc.LineTo(client.right, row.bottom - 1);
            dc.SelectObject(old);
        }
    }
}

void CListCtrl::OnLButtonDown(UINT, POINT point)
{
    SetFocus();
    // Whether the press selects shows when it is lifted (a tap) or held; a drag selects nothing.
    m_pressed = HitTest(point);
    m_scroll.Press(point);
    m_hold.Press(*this, point);
}

void CListCtrl::OnMouseMove(UINT, POINT point)
{
    m_hold.Move(*this, point);
    m_scroll.Move(point);
}

void CListCtrl::OnLButtonUp(UINT, POINT)
{
    m_hold.Release(*this);
    // The pressed item is taken and cleared before the parent is told. The scroller's Release
    // stands first in the test below, so its press and mouse capture end even when a hold or an
    // empty spot rules out the click. Items may also have been deleted since the press, hence the
    // check against the count.
    const int pressed = m_pressed;
    m_pressed = -1;
    // The release ending a drag, a double tap or a hold is no click.
    if (!m_scroll.Release(nullptr) || m_hold.Held() || pressed < 0 || pressed >= GetItemCount())
        return;
    SelectOnly(pressed);
    Notify(NM_CLICK);
}

// Ends the hold and the drag without a selection or a click.
void CListCtrl::OnCancelMode()
{
    m_hold.Release(*this);
    m_scroll.Cancel();
    m_pressed = -1;
    CWnd::OnCancelMode();
}

void CListCtrl::OnVScroll(UINT code, UINT pos, CWnd*)
{
    m_scroll.OnVScroll(code, pos);
}

void CListCtrl::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A higher client shows more rows and lowers the largest top: with 20 rows, going from 5
    // visible to 10 moves a top of 15 to 10.
    m_top = std::clamp(m_top, 0, m_scroll.MaxTop());
    Invalidate(TRUE);
    // The bar follows the right edge.
    m_scroll.Sync(true);
}

// The scroller gets no Press here, so the release that follows finds none and sends no NM_CLICK
// after NM_DBLCLK.
void CListCtrl::OnLButtonDblClk(UINT, POINT point)
{
    const int index = HitTest(point);
    if (index < 0)
        return;
    SelectOnly(index);
    Notify(NM_DBLCLK);
}

void CListCtrl::OnTimer(UINT_PTR id)
{
    // A hold acts on the item under the stylus: it is selected before its menu opens.
    if (id == ui::TapAndHold::kTimerId && m_hold.Armed() && !m_scroll.Dragging() && m_pressed >= 0 &&
        m_pressed < GetItemCount())
        SelectOnly(m_pressed);
    m_hold.Timer(*this, id);
}

void CListCtrl::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    if ((vk == VK_UP || vk == VK_DOWN) && !m_items.empty()) {
        // Moves from the focus, else from the first selected item; with neither, both keys choose
        // item 0. At either end the selection stays put. The parent is not notified of these
        // moves.
        const int from = m_focus >= 0 ? m_focus : GetNextItem(-1, LVNI_SELECTED);
        const int next = from < 0 ? 0 : std::clamp(from + (vk == VK_DOWN ? 1 : -1), 0, GetItemCount() - 1);
        SelectOnly(next);
        return;
    }
    if (vk == VK_RETURN) {
        Notify(NM_RETURN);
        return;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}
