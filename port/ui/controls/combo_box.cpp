// The drop-down list.
#include "port/ui/controls/combo_box.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/menu_bar.h"

namespace {
// Menu ids of the popup: item index + this base (0 stays "nothing chosen").
constexpr UINT kItemBase = 1;

// Highlights the item of one id in the next popup menu shown while it lives, so that the keys
// start from the current choice (a menu opens with nothing highlighted).
class HighlightWhenShown : public QObject {
public:
    explicit HighlightWhenShown(UINT id) : m_id(id)
    {
        // A filter on the application sees events of all objects in the main thread, so the popup
        // is caught without a pointer to it, before TrackPopupMenu returns.
        if (auto* application = QCoreApplication::instance())
            application->installEventFilter(this);
    }
    ~HighlightWhenShown() override
    {
        if (auto* application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first menu shown is handled; later ones keep their own highlight.
        if (m_done || event->type() != QEvent::Show)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu)
            return false;
        m_done = true;
        for (QAction* action : menu->actions()) {
            // The match relies on each action carrying its menu id as data.
            if (action->data().toUInt() == m_id) {
                menu->setActiveAction(action);
                break;
            }
        }
        // False lets the event go on, so the menu still shows normally.
        return false;
    }

private:
    UINT m_id;
    bool m_done = false;
};
}  // namespace

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(L"COMBOBOX", L"", style, rect, parent, id);
}

int CComboBox::AddString(const wchar_t* text)
{
    int index = GetCount();
    // upper_bound puts an equal text after those already there: adding "b" to a, b, b gives index
    // 3. The comparison is by character value, so "Z" sorts before "a", and it needs the items to
    // be in order already; InsertString does not enforce that.
    if (GetStyle() & CBS_SORT) {
        const std::wstring value = text ? text : L"";
        index = static_cast<int>(std::upper_bound(m_items.begin(), m_items.end(), value,
                                                  [](const std::wstring& v, const Item& i) { return v < i.text; }) -
                                 m_items.begin());
    }
    return InsertString(index, text);
}

int CComboBox::InsertString(int index, const wchar_t* text)
{
    // Any index out of range, -1 included, appends.
    if (index < 0 || index > GetCount())
        index = GetCount();
    m_items.insert(m_items.begin() + index, Item{text ? text : L"", 0});
    // Keeps the same item selected: with 2 selected, inserting at 1 makes it 3. No selection (-1)
    // is below every valid index and stays.
    if (m_selected >= index)
        ++m_selected;
    Invalidate(TRUE);
    return index;
}

int CComboBox::DeleteString(UINT index)
{
    // A negative index arrives as a huge unsigned value and fails here too.
    if (index >= m_items.size())
        return CB_ERR;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    // Deleting the selected item clears the selection without telling the parent; deleting an
    // earlier one shifts it down, from 3 to 2.
    if (m_selected == static_cast<int>(index))
        m_selected = CB_ERR;
    else if (m_selected > static_cast<int>(index))
        --m_selected;
    Invalidate(TRUE);
    return GetCount();
}

void CComboBox::ResetContent()
{
    m_items.clear();
    m_selected = CB_ERR;
    Invalidate(TRUE);
}

int CComboBox::SetCurSel(int index)
{
    const bool valid = index >= 0 && index < GetCount();
    m_selected = valid ? index : CB_ERR;
    Invalidate(TRUE);
    return valid ? index : CB_ERR;
}

int CComboBox::GetLBText(int index, std::wstring& text) const
{
    // On failure the caller's text is left untouched.
    if (index < 0 || index >= GetCount())
        return CB_ERR;
    text = m_items[static_cast<std::size_t>(index)].text;
    return static_cast<int>(text.size());
}

std::uintptr_t CComboBox::GetItemData(int index) const
{
    // The error value is all ones after the cast, so an item storing that same value cannot be
    // told from a bad index.
    if (index < 0 || index >= GetCount())
        return static_cast<std::uintptr_t>(CB_ERR);
    return m_items[static_cast<std::size_t>(index)].data;
}

int CComboBox::SetItemData(int index, std::uintptr_t data)
{
    if (index < 0 || index >= GetCount())
        return CB_ERR;
    m_items[static_cast<std::size_t>(index)].data = data;
    return 0;
}

int CComboBox::FindStringExact(int start, const wchar_t* text) const
{
    const std::wstring wanted = text ? text : L"";
    // The search does not wrap round to the start. Starting at -1 gives index 0, and the max
    // covers anything lower.
    for (int i = std::max(start + 1, 0); i < GetCount(); ++i)
        if (m_items[static_cast<std::size_t>(i)].text == wanted)
            return i;
    return CB_ERR;
}

void CComboBox::Choose(int index)
{
    if (index < 0 || index >= GetCount())
        return;
    // Stored before the parent is told, so its handler reads the new choice from GetCurSel. This
    // is the path for user choices, which is why it notifies and SetCurSel does not.
    m_selected = index;
    Invalidate(TRUE);
    if (CWnd* parent = GetParent())
        parent->SendMessageW(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), CBN_SELCHANGE), reinterpret_cast<LPARAM>(m_hWnd));
}

void CComboBox::ShowDropDown()
{
    if (m_items.empty())
        return;
    CMenu menu;
    menu.CreatePopupMenu();
    for (int i = 0; i < GetCount(); ++i)
        menu.AppendMenuW(MF_STRING | (i == m_selected ? MF_CHECKED : 0u), kItemBase + static_cast<UINT>(i),
                         m_items[static_cast<std::size_t>(i)].text.c_str());
    RECT window{};
    GetWindowRect(&window);
    // The popup runs a modal loop in which this window may be destroyed, so the handle is kept in
    // a local.
    const HWND self = m_hWnd;
    UINT chosen = 0;
    {
        // The block limits the filter to this one popup. Item ids start at 1, so 0 stands for no
        // selection.
        HighlightWhenShown highlight(m_selected >= 0 ? kItemBase + static_cast<UINT>(m_selected) : 0);
        chosen = static_cast<UINT>(menu.TrackPopupMenu(TPM_RETURNCMD, window.left, window.bottom, this));
    }
    // A result of 0 means nothing was chosen. The local handle is checked, and its object compared
    // with this, before any member is touched. Choose then checks the index again, in case the
    // list became shorter meanwhile.
    if (chosen >= kItemBase && ::IsWindow(self) && CWnd::FromHandle(self) == this)
        Choose(static_cast<int>(chosen - kItemBase));
}

BOOL CComboBox::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CComboBox::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, IsWindowEnabled() ? RGB(255, 255, 255) : RGB(212, 208, 200));
    CPen frame(PS_SOLID, 1, m_focused ? RGB(0, 0, 128) : RGB(128, 128, 128));
    CPen* oldPen = dc.SelectObject(&frame);
    dc.SelectStockObject(NULL_BRUSH);
    dc.Rectangle(&client);
    dc.SelectObject(oldPen);
    const int arrow = std::min<int>(client.bottom, ui::ScaleForDpi(16));
    RECT button{client.right - arrow, 0, client.right, client.bottom};
    // The one-pixel inset leaves the frame drawn above visible.
    dc.FillSolidRect(button.left + 1, 1, arrow - 2, client.bottom - 2, RGB(212, 208, 200));
    const int cx = (button.left + button.right) / 2;
    const int cy = client.bottom / 2;
    const int h = std::max(2, arrow / 5);
    CBrush black(RGB(0, 0, 0));
    CPen blackPen(PS_SOLID, 1, RGB(0, 0, 0));
    dc.SelectObject(&black);
    dc.SelectObject(&blackPen);
    // For a 100 by 20 client and an arrow width of 16, the centre is (92, 10) and h is 3, giving
    // the points (89, 9), (95, 9) and (92, 12).
    const POINT triangle[3] = {{cx - h, cy - h / 2}, {cx + h, cy - h / 2}, {cx, cy + h / 2 + 1}};
    dc.Polygon(triangle, 3);
    CFont* font = GetFont();
    if (font)
        dc.SelectObject(font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    if (m_selected >= 0) {
        RECT text{ui::ScaleForDpi(3), 0, button.left - 1, client.bottom};
        dc.DrawTextW(m_items[static_cast<std::size_t>(m_selected)].text, &text,
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

void CComboBox::OnLButtonDown(UINT, POINT)
{
    SetFocus();
    // Comes last, as the combo box may be gone when the popup closes.
    ShowDropDown();
}

void CComboBox::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    if ((vk == VK_LEFT || vk == VK_RIGHT) && !m_items.empty()) {
        // With nothing selected either key picks item 0. Otherwise the step is clamped: with 3
        // items and 2 selected, the right key stays at 2 and the parent hears nothing. The key
        // counts as handled all the same.
        const int next = m_selected < 0 ? 0 : std::clamp(m_selected + (vk == VK_RIGHT ? 1 : -1), 0, GetCount() - 1);
        if (next != m_selected)
            Choose(next);
        return;
    }
    if (vk == VK_TACTION) {
        ShowDropDown();
        return;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}

void CComboBox::OnSetFocus(CWnd*)
{
    m_focused = true;
    Invalidate(TRUE);
}

void CComboBox::OnKillFocus(CWnd*)
{
    m_focused = false;
    Invalidate(TRUE);
}
