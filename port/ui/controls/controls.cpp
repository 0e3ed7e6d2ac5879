// The static control and the list box, drawn with this layer's own DCs.
#include "port/ui/controls/controls.h"

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"

// ---- CStatic -------------------------------------------------------------------------------------

namespace {

// The brush the parent chooses for the control (its WM_CTLCOLOR* answer, which may also set the
// DC's colours); null without a parent or an answer.
HBRUSH ControlBrush(CWnd& control, CDC& dc, UINT message)
{
    CWnd* parent = control.GetParent();
    if (!parent)
        return nullptr;
    // The send is synchronous and passes the very DC that will draw the control, so colours the
    // parent sets on it apply to the text that follows.
    return reinterpret_cast<HBRUSH>(parent->SendMessageW(message, reinterpret_cast<WPARAM>(&dc),
                                                         reinterpret_cast<LPARAM>(control.m_hWnd)));
}

}  // namespace

BOOL CStatic::Create(const wchar_t* text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(L"STATIC", text, style, rect, parent, id);
}

void CStatic::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    HBRUSH brush = ControlBrush(*this, dc, WM_CTLCOLORSTATIC);
    // Without a brush nothing is filled and the text goes over what is already there.
    if (brush)
        dc.FillRect(&client, brush);
    CFont* font = GetFont();
    CFont* old = font ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    const DWORD style = GetStyle();
    UINT format = DT_WORDBREAK | DT_NOPREFIX;
    // The low two bits hold one alignment value, so they are compared whole; anything but centre
    // or right stays left-aligned.
    if ((style & 0x3) == SS_CENTER)
        format |= DT_CENTER;
    else if ((style & 0x3) == SS_RIGHT)
        format |= DT_RIGHT;
    dc.DrawTextW(GetWindowTextString(), &client, format);
    if (old)
        dc.SelectObject(old);
}

// ---- CListBox ------------------------------------------------------------------------------------

CListBox::CListBox() = default;

CListBox::~CListBox() = default;

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // Set before the window is created, so that rows already have a default height if a message
    // asks for one during creation.
    m_defaultHeight = ui::ScaleForDpi(16);
    return CWnd::Create(L"LISTBOX", nullptr, style, rect, parent, id);
}

bool CListBox::OwnerDrawn() const
{
    // Either style makes the parent draw the rows.
    return GetStyle() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
}

int CListBox::HeightOf(int index)
{
    // Row heights are found on first use and cached in the entry, with 0 meaning not measured yet.
    // Painting, hit testing and scrolling all get their heights here, so they agree on where a row
    // lies. A bad index gives the default height.
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return m_defaultHeight;
    Entry& entry = m_entries[static_cast<std::size_t>(index)];
    if (entry.height > 0)
        return entry.height;
    int height = m_defaultHeight > 0 ? m_defaultHeight : ui::ScaleForDpi(16);
    if (OwnerDrawn() && GetParent()) {
        RECT client{};
        GetClientRect(&client);
        // The record starts with the default height, so a parent that does not answer leaves the
        // row at that.
        MEASUREITEMSTRUCT measure{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID()), static_cast<UINT>(index),
                                  static_cast<UINT>(client.right), static_cast<UINT>(height), entry.data};
        GetParent()->SendMessageW(WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID()),
                                  reinterpret_cast<LPARAM>(&measure));
        // The parent's handler may have removed rows, and adding or removing can move the entries
        // in memory. The index is therefore checked again, and the entry is looked up anew instead
        // of through the earlier reference.
        if (index >= static_cast<int>(m_entries.size()))
            return height;
        height = static_cast<int>(measure.itemHeight);
    }
    // At least 1, since a stored 0 would mean unmeasured and the parent would be asked again each
    // time.
    m_entries[static_cast<std::size_t>(index)].height = std::max(height, 1);
    return m_entries[static_cast<std::size_t>(index)].height;
}

int CListBox::GetCount() const
{
    return static_cast<int>(m_entries.size());
}

int CListBox::AddString(const wchar_t* text)
{
    int index = static_cast<int>(m_entries.size());
    if (GetStyle() & LBS_SORT) {
        const std::wstring value = text ? text : L"";
        // Equal texts go after the existing ones, so they keep the order in which they were added.
        // The rows must already be sorted for the binary search to work.
        auto at = std::upper_bound(m_entries.begin(), m_entries.end(), value,
                                   [](const std::wstring& v, const Entry& e) { return v < e.text; });
        index = static_cast<int>(at - m_entries.begin());
    }
    return InsertString(index, text);
}

int CListBox::InsertString(int index, const wchar_t* text)
{
    // An index out of range, such as -1, appends.
    if (index < 0 || index > static_cast<int>(m_entries.size()))
        index = static_cast<int>(m_entries.size());
    m_entries.insert(m_entries.begin() + index, Entry{text ? text : L"", 0, 0});
    // The selection stays on its row: with 4 selected, inserting at 4 or before makes it 5.
    if (m_selected >= index)
        ++m_selected;
    // Variable-height rows are measured at once. The row's item data is still 0 then, because
    // SetItemData can only follow the insertion, so the parent cannot rely on it for measuring
    // here.
    if (GetStyle() & LBS_OWNERDRAWVARIABLE)
        HeightOf(index);
    Invalidate(TRUE);
    m_scroll.Sync();
    return index;
}

int CListBox::DeleteString(UINT index)
{
    // A negative index becomes a large unsigned value and is refused here.
    if (index >= m_entries.size())
        return LB_ERR;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_selected == static_cast<int>(index))
        m_selected = LB_ERR;
    else if (m_selected > static_cast<int>(index))
        --m_selected;
    // Keeps the top on an existing row: with 5 rows and top 4, deleting one gives top 3. The inner
    // max keeps the upper bound at 0 for an empty list, as clamp needs it not to be below the
    // lower one.
    m_top = std::clamp(m_top, 0, std::max(0, static_cast<int>(m_entries.size()) - 1));
    Invalidate(TRUE);
    m_scroll.Sync();
    return static_cast<int>(m_entries.size());
}

void CListBox::ResetContent()
{
    m_entries.clear();
    m_selected = LB_ERR;
    m_top = 0;
    Invalidate(TRUE);
    m_scroll.Sync();
}

int CListBox::GetCurSel() const
{
    return m_selected;
}

int CListBox::SetCurSel(int index)
{
    // -1 is accepted and clears the selection, yet it returns LB_ERR just as a bad index does. A
    // bad index leaves the selection as it was, unlike in CComboBox.
    if (index < -1 || index >= static_cast<int>(m_entries.size()))
        return LB_ERR;
    m_selected = index;
    if (index >= 0)
        EnsureVisible(index);
    Invalidate(TRUE);
    m_scroll.Sync();
    return index < 0 ? LB_ERR : index;
}

int CListBox::GetText(int index, std::wstring& text) const
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return LB_ERR;
    text = m_entries[static_cast<std::size_t>(index)].text;
    return static_cast<int>(text.size());
}

int CListBox::GetTextLen(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return LB_ERR;
    return static_cast<int>(m_entries[static_cast<std::size_t>(index)].text.size());
}

std::uintptr_t CListBox::GetItemData(int index) const
{
    // The cast turns LB_ERR into all ones, which an item could also hold as its own data.
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return static_cast<std::uintptr_t>(LB_ERR);
    return m_entries[static_cast<std::size_t>(index)].data;
}

int CListBox::SetItemData(int index, std::uintptr_t data)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return LB_ERR;
    m_entries[static_cast<std::size_t>(index)].data = data;
    return 0;
}

int CListBox::GetTopIndex() const
{
    return m_top;
}

int CListBox::SetTopIndex(int index)
{
    // The max lets index 0 through on an empty list, so resetting the top succeeds there.
    if (index < 0 || index >= std::max(1, static_cast<int>(m_entries.size())))
        return LB_ERR;
    m_top = index;
    Invalidate(TRUE);
    m_scroll.Sync();
    return 0;
}

int CListBox::GetItemHeight(int index) const
{
    // The cast is needed because asking for a height may measure the row, which fills the cache
    // and sends a message to the parent.
    return const_cast<CListBox*>(this)->HeightOf(index);
}

int CListBox::SetItemHeight(int index, UINT height)
{
    // Zero is reserved for rows not measured yet.
    if (height == 0)
        return LB_ERR;
    // Only the variable style keeps a height per row. Otherwise the index is ignored: the height
    // goes to every present row and becomes the default from which later rows start.
    if (GetStyle() & LBS_OWNERDRAWVARIABLE) {
        if (index < 0 || index >= static_cast<int>(m_entries.size()))
            return LB_ERR;
        m_entries[static_cast<std::size_t>(index)].height = static_cast<int>(height);
    } else {
        m_defaultHeight = static_cast<int>(height);
        for (auto& entry : m_entries)
            entry.height = static_cast<int>(height);
    }
    Invalidate(TRUE);
    m_scroll.Sync();
    return 0;
}

int CListBox::GetItemRect(int index, RECT* rect) const
{
    if (!rect || index < 0 || index >= static_cast<int>(m_entries.size()))
        return LB_ERR;
    auto* self = const_cast<CListBox*>(this);
    RECT client{};
    GetClientRect(&client);
    int y = 0;
    // Positions count from the top row, so rows scrolled off above get negative ones. With rows of
    // 16 and top 2, row 4 starts at 32 and row 0 at -32.
    if (index >= m_top) {
        for (int i = m_top; i < index; ++i)
            y += self->HeightOf(i);
    } else {
        for (int i = index; i < m_top; ++i)
            y -= self->HeightOf(i);
    }
    *rect = RECT{0, y, m_scroll.RowsRight(client), y + self->HeightOf(index)};
    return 0;
}

int CListBox::IndexAt(POINT point)
{
    int y = 0;
    // Walks down from the top row. Each row owns its first pixel but not the one after its last,
    // so with rows of 16 a y of 16 belongs to the second. Points above the client or below the
    // last row give LB_ERR, and x is not looked at.
    for (int i = m_top; i < static_cast<int>(m_entries.size()); ++i) {
        const int height = HeightOf(i);
        if (point.y >= y && point.y < y + height)
            return i;
        y += height;
    }
    return LB_ERR;
}

void CListBox::EnsureVisible(int index)
{
    // A row above the view becomes the top row.
    if (index < m_top) {
        m_top = index;
        return;
    }
    RECT client{};
    GetClientRect(&client);
    // Moves the top down until the item's bottom fits.
    for (;;) {
        int bottom = 0;
        for (int i = m_top; i <= index; ++i)
            bottom += HeightOf(i);
        // With a client height of 50, rows of 16 and top 0, showing row 4 needs 80, then 64, then
        // 48 pixels, so the top stops at 2. The second test ends the loop for a row taller than
        // the client, which is then shown from its own top.
        if (bottom <= client.bottom || m_top >= index)
            break;
        ++m_top;
    }
}

void CListBox::Notify(UINT code)
{
    CWnd* parent = GetParent();
    // Without LBS_NOTIFY the parent hears nothing of selections or double clicks. Owner-draw
    // messages do not depend on that style.
    if (parent && (GetStyle() & LBS_NOTIFY))
        parent->SendMessageW(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), reinterpret_cast<LPARAM>(m_hWnd));
}

void CListBox::DrawItem(DRAWITEMSTRUCT*) {}

void CListBox::MeasureItem(MEASUREITEMSTRUCT*) {}

BOOL CListBox::OnSelChange()
{
    return FALSE;
}

BOOL CListBox::OnDblClk()
{
    return FALSE;
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Takes the list's own messages handed back by the parent and passes them to the hooks above,
    // so a derived class can draw, measure and react itself. Draw and measure count as handled
    // even when the hook does nothing; for WM_COMMAND the hook's answer decides, and the defaults
    // give FALSE.
    switch (message) {
    case WM_DRAWITEM:
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        if (result)
            *result = TRUE;
        return TRUE;
    case WM_MEASUREITEM:
        MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        if (result)
            *result = TRUE;
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == LBN_SELCHANGE)
            return OnSelChange();
        if (HIWORD(wParam) == LBN_DBLCLK)
            return OnDblClk();
        return FALSE;
    default: return FALSE;
    }
}

LRESULT CListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The list box messages call the same methods as direct callers do, so both routes have the
    // same checks and results.
    switch (message) {
    case LB_ADDSTRING: return AddString(reinterpret_cast<const wchar_t*>(lParam));
    case LB_INSERTSTRING: return InsertString(static_cast<int>(wParam), reinterpret_cast<const wchar_t*>(lParam));
    case LB_DELETESTRING: return DeleteString(static_cast<UINT>(wParam));
    case LB_RESETCONTENT: ResetContent(); return 0;
    case LB_SETCURSEL: return SetCurSel(static_cast<int>(wParam));
    case LB_GETCURSEL: return GetCurSel();
    case LB_GETCOUNT: return GetCount();
    case LB_GETTEXTLEN: return GetTextLen(static_cast<int>(wParam));
    case LB_GETTEXT: {
        std::wstring text;
        const int length = GetText(static_cast<int>(wParam), text);
        // A null buffer returns just the length. Otherwise the buffer must have room for the text
        // and its terminator, length + 1 characters; LB_GETTEXTLEN gives the length beforehand.
        if (length < 0 || !lParam)
            return length;
        std::copy(text.begin(), text.end(), reinterpret_cast<wchar_t*>(lParam));
        reinterpret_cast<wchar_t*>(lParam)[length] = L'\0';
        return length;
    }
    case LB_GETITEMDATA: return static_cast<LRESULT>(GetItemData(static_cast<int>(wParam)));
    case LB_SETITEMDATA: return SetItemData(static_cast<int>(wParam), static_cast<std::uintptr_t>(lParam));
    case LB_GETTOPINDEX: return GetTopIndex();
    case LB_SETTOPINDEX: return SetTopIndex(static_cast<int>(wParam));
    // Only the low word of lParam is the height, so it cannot exceed 65535.
    case LB_SETITEMHEIGHT: return SetItemHeight(static_cast<int>(wParam), static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam))));
    case LB_GETITEMHEIGHT: return GetItemHeight(static_cast<int>(wParam));
    case LB_GETITEMRECT: return GetItemRect(static_cast<int>(wParam), reinterpret_cast<RECT*>(lParam));
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

BOOL CListBox::OnEraseBkgnd(CDC*)
{
    // Reports the background as erased, because OnPaint fills the whole client area itself.
    return TRUE;
}

void CListBox::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    CWnd* parent = GetParent();
    HBRUSH brush = ControlBrush(*this, dc, WM_CTLCOLORLISTBOX);
    // Asking for the brush ran the parent's code, which may have destroyed this window.
    if (!m_hWnd)
        return;
    dc.FillRect(&client, brush ? brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH)));
    CFont* font = GetFont();
    if (font)
        dc.SelectObject(font);
    // Read after the parent answered, so a colour it chose is used for unselected rows, and before
    // the loop, which changes the DC's colour for the selected one.
    const COLORREF text = dc.GetTextColor();
    // GetItemRect takes the right edge from the same place, so reported and painted rows have
    // equal width.
    const int right = m_scroll.RowsRight(client);
    int y = 0;
    // Stops at the first row that starts below the client; a row cut off by the bottom edge is
    // still drawn.
    for (int i = m_top; i < static_cast<int>(m_entries.size()) && y < client.bottom; ++i) {
        const int height = HeightOf(i);
        RECT item{0, y, right, y + height};
        // Advanced before the drawing, so the next row's position holds even when this one is
        // skipped.
        y += height;
        const bool selected = i == m_selected;
        if (OwnerDrawn()) {
            if (!parent)
                continue;
            DRAWITEMSTRUCT draw{ODT_LISTBOX,
                                static_cast<UINT>(GetDlgCtrlID()),
                                static_cast<UINT>(i),
                                ODA_DRAWENTIRE,
                                selected ? ODS_SELECTED : 0u,
                                m_hWnd,
                                &dc,
                                item,
                                m_entries[static_cast<std::size_t>(i)].data};
            // Saving and restoring keeps the fonts, colours and other settings the parent selects
            // for one row from reaching the next.
            dc.SaveDC();
            parent->SendMessageW(WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&draw));
            dc.RestoreDC(-1);
            // The parent may have destroyed the window or removed rows while drawing, so painting
            // ends before another entry is read.
            if (!m_hWnd || i >= static_cast<int>(m_entries.size()))
                return;
        } else {
            if (selected)
                dc.FillSolidRect(&item, RGB(0, 0, 128));
            dc.SetBkMode(TRANSPARENT);
            // Set for each row, as the previous one may have been the selected row in white.
            dc.SetTextColor(selected ? RGB(255, 255, 255) : text);
            RECT textRect = item;
            textRect.left += 2;
            dc.DrawTextW(m_entries[static_cast<std::size_t>(i)].text, &textRect,
                         DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    }
}

void CListBox::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    if ((vk == VK_UP || vk == VK_DOWN) && !m_entries.empty()) {
        // With nothing selected, either key picks row 0. At the first or last row the clamp gives
        // the same index, so nothing is sent, though the key is still consumed.
        int next = m_selected < 0 ? 0 : m_selected + (vk == VK_DOWN ? 1 : -1);
        next = std::clamp(next, 0, static_cast<int>(m_entries.size()) - 1);
        if (next != m_selected) {
            // SetCurSel scrolls the row into view but does not notify, so the message is sent
            // separately, once GetCurSel gives the new row.
            SetCurSel(next);
            Notify(LBN_SELCHANGE);
        }
        return;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}

void CListBox::OnLButtonDblClk(UINT, POINT point)
{
    const int index = IndexAt(point);
    // A double click below the last row leaves the selection alone and sends nothing.
    if (index < 0)
        return;
    SetCurSel(index);
    // The selection is set first, so the handler can read it. Even if it changed, only LBN_DBLCLK
    // is sent.
    Notify(LBN_DBLCLK);
}

void CListBox::OnSize(UINT, int, int)
{
    // Row heights already cached are kept, although WM_MEASUREITEM passed the client width of that
    // time.
    Invalidate(TRUE);
    // The bar follows the right edge.
    m_scroll.Sync(true);
}
