#include "app/controls/list_box_ex.h"

#include <algorithm>

#include "app/controls/view_geometry.h"

namespace {

constexpr int kSmallItemHeight = 40;
constexpr int kLargeItemHeight = 80;
constexpr int kLargeScreenWidth = 480;
constexpr COLORREF kSelectedTop = RGB(96, 122, 135);
constexpr COLORREF kSelectedBottom = RGB(45, 60, 73);
constexpr COLORREF kSeparator = RGB(106, 108, 111);
constexpr COLORREF kTitleColour = RGB(255, 255, 255);
constexpr COLORREF kSecondSelected = RGB(255, 255, 225);
constexpr COLORREF kSecondColour = RGB(191, 191, 191);

COLOR16 Channel(int value)
{
    return static_cast<COLOR16>(value << 8);
}

// A vertical gradient over one rectangle.
void GradientFillV(CDC& dc, const RECT& rect, COLORREF top, COLORREF bottom)
{
    TRIVERTEX vertices[2] = {
        {rect.left, rect.top, Channel(GetRValue(top)), Channel(GetGValue(top)), Channel(GetBValue(top)), 0},
        {rect.right, rect.bottom, Channel(GetRValue(bottom)), Channel(GetGValue(bottom)), Channel(GetBValue(bottom)), 0},
    };
    GRADIENT_RECT mesh{0, 1};
    dc.GradientFill(vertices, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

int ScreenWidth()
{
    return ::GetDeviceCaps(nullptr, HORZRES);
}

}  // namespace

int ListItemHeightForScreen(int screenWidth)
{
    return screenWidth >= kLargeScreenWidth ? kLargeItemHeight : kSmallItemHeight;
}

int ListPageItems(int clientHeight, int itemHeight)
{
    if (itemHeight <= 0 || clientHeight <= 0)
        return 0;
    return clientHeight / itemHeight;
}

int ListPageTarget(int selected, int count, int pageItems, bool forward)
{
    if (count <= 0)
        return -1;
    const int step = std::max(1, pageItems - 1);
    const int from = std::clamp(selected, 0, count - 1);
    return forward ? std::min(count - 1, from + step) : std::max(0, from - step);
}

std::wstring ListEntryPrefix(const RecmdRow& row, bool grouped)
{
    if (row.isClass)
        return row.expanded ? L" - " : L" + ";
    return grouped ? L"     " : L"";
}

CListBoxEx::CListBoxEx() = default;
CListBoxEx::~CListBoxEx() = default;

BOOL CListBoxEx::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // A scroll bar for a list longer than the view.
    style |= LBS_NOTIFY | LBS_HASSTRINGS | LBS_OWNERDRAWVARIABLE | WS_VSCROLL;
    m_nPageItems = 0;
    m_nItemHeight = 0;
    m_nLastSel = 0;
    if (m_font.IsEmpty()) {
        // Two lines fit an entry: the font follows the entry height.
        const int height = ListItemHeightForScreen(ScreenWidth()) * 13 / kSmallItemHeight;
        m_font.CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
                           ui::FontFaceName());
    }
    return CListBox::Create(style, rect, parent, id);
}

void CListBoxEx::SetSource(std::unique_ptr<IRecmdSource> source)
{
    m_source = std::move(source);
}

const RecmdRow* CListBoxEx::RowAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    const std::uintptr_t data = GetItemData(index);
    return data < m_rows.size() ? &m_rows[data] : nullptr;
}

bool CListBoxEx::Fill(int selIndex, int)
{
    std::vector<RecmdRow> rows;
    bool grouped = false;
    if (!m_source || !m_source->GetRows(rows, grouped) || rows.empty())
        return false;
    m_bGrouped = grouped;
    ResetContent();
    m_rows = std::move(rows);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int index = AddString(L"");
        if (index >= 0)
            SetItemData(index, i);
    }
    SetCurSel(std::clamp(selIndex, 0, GetCount() - 1));
    // The highlighted entry is the one a tap acts on, as at the start: the entry selected before
    // the refill may not even be there any more.
    m_nLastSel = GetCurSel();
    Invalidate(TRUE);
    return true;
}

void CListBoxEx::ActivateSelection()
{
    const RecmdRow* row = RowAt(GetCurSel());
    if (!row)
        return;
    if (row->isClass) {
        const int classIndex = row->classIndex;
        if (m_source)
            m_source->ToggleClass(classIndex);
        // Its place in the new list (every class before it is closed now).
        std::vector<RecmdRow> rows;
        bool grouped = false;
        int place = classIndex;
        if (m_source && m_source->GetRows(rows, grouped)) {
            const auto found = std::find_if(rows.begin(), rows.end(), [classIndex](const RecmdRow& r) {
                return r.isClass && r.classIndex == classIndex;
            });
            if (found != rows.end())
                place = static_cast<int>(found - rows.begin());
        }
        Fill(place);
        return;
    }
    // Copies: the handler may refill the list.
    const std::wstring url = row->seedUrl;
    const std::wstring title = row->title;
    if (m_onItemChosen)
        m_onItemChosen(url, title);
}

void CListBoxEx::MeasureItem(MEASUREITEMSTRUCT* item)
{
    if (!item || static_cast<int>(item->itemID) >= GetCount())
        return;
    m_nItemHeight = ListItemHeightForScreen(ScreenWidth());
    item->itemHeight = static_cast<UINT>(m_nItemHeight);
    RECT client{};
    GetClientRect(&client);
    m_nPageItems = ListPageItems(client.bottom - client.top, m_nItemHeight);
}

void CListBoxEx::OnSize(UINT type, int cx, int cy)
{
    CListBox::OnSize(type, cx, cy);
    if (m_nItemHeight >= kSmallItemHeight)
        m_nPageItems = ListPageItems(cy, m_nItemHeight);
}

void CListBoxEx::DrawItem(DRAWITEMSTRUCT* item)
{
    if (!item || !item->hDC || static_cast<int>(item->itemID) >= GetCount())
        return;
    if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return;
    const RecmdRow* row = RowAt(static_cast<int>(item->itemID));
    if (!row)
        return;
    CDC& dc = *CDC::FromHandle(item->hDC);
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    DrawItemBackground(dc, item->rcItem, selected);
    DrawItemText(dc, item->rcItem, *row, selected);
}

void CListBoxEx::DrawItemBackground(CDC& dc, const RECT& rect, bool selected)
{
    if (selected)
        GradientFillV(dc, RECT{rect.left, rect.top + 1, rect.right, rect.bottom}, kSelectedTop, kSelectedBottom);
    else
        dc.FillSolidRect(rect, RGB(0, 0, 0));
    // The dashes' gaps show what lies under them.
    dc.SetBkMode(TRANSPARENT);
    CPen pen(PS_DASH, 1, kSeparator);
    CPen* oldPen = dc.SelectObject(&pen);
    dc.MoveTo(rect.left, rect.top);
    dc.LineTo(rect.right, rect.top);
    dc.SelectObject(oldPen);
}

void CListBoxEx::DrawItemText(CDC& dc, const RECT& rect, const RecmdRow& row, bool selected)
{
    const std::wstring prefix = ListEntryPrefix(row, m_bGrouped);
    const std::wstring first = prefix + row.title;
    const std::wstring second = row.subtitle.empty() ? std::wstring() : prefix + row.subtitle;
    CFont* oldFont = m_font.IsEmpty() ? nullptr : dc.SelectObject(&m_font);
    const int split = row.isClass ? rect.bottom - 2 : rect.top + (rect.bottom - rect.top) / 2;
    // Texts from the server: no prefix characters, cut with an ellipsis.
    const UINT format = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    RECT line1{rect.left, rect.top, rect.right, split};
    dc.SetTextColor(kTitleColour);
    dc.DrawTextW(first, &line1, format);
    if (!row.isClass) {
        RECT line2{rect.left, split + 2, rect.right, rect.bottom - 2};
        dc.SetTextColor(selected ? kSecondSelected : kSecondColour);
        dc.DrawTextW(second, &line2, format);
    }
    if (oldFont)
        dc.SelectObject(oldFont);
}

BOOL CListBoxEx::OnSelChange()
{
    const int selected = GetCurSel();
    if (selected == m_nLastSel) {
        ActivateSelection();
    } else {
        m_nLastSel = selected;
        TellSelectionMoved();
    }
    return TRUE;
}

void CListBoxEx::TellSelectionMoved()
{
    // A copy: the handler may replace it.
    if (const SelectionMoved handler = m_onSelectionMoved)
        handler();
}

BOOL CListBoxEx::OnDblClk()
{
    ActivateSelection();
    return TRUE;
}

void CListBoxEx::PageTo(bool forward)
{
    const int before = GetCurSel();
    const int target = ListPageTarget(before, GetCount(), m_nPageItems, forward);
    if (target < 0)
        return;
    SetCurSel(target);
    SetTopIndex(target);
    Invalidate(TRUE);
    UpdateWindow();
    if (target != before)
        TellSelectionMoved();
}

void CListBoxEx::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    switch (vk) {
    case VK_RETURN:
    case VK_TACTION: {
        const HWND self = m_hWnd;
        ActivateSelection();
        if (::IsWindow(self))
            CListBox::OnKeyDown(vk, repeat, flags);
        return;
    }
    case VK_LEFT:
    case VK_RIGHT:
        PageTo(vk == VK_RIGHT);
        return;
    default:
        CListBox::OnKeyDown(vk, repeat, flags);
        return;
    }
}
