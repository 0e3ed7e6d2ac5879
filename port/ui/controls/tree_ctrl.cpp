// The tree view.
#include "port/ui/controls/tree_ctrl.h"

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"

// Keeps a tree of items behind opaque handles and shows its open part as a scrolled list of rows.
// A handle is a node's address, looked up in m_live before it is used, so inserting and deleting
// must keep that set in step with the nodes owned by m_root. Rows() flattens the tree afresh for
// painting, hit testing, keys and scrolling, and m_top is an index into that list. Stylus and key
// input ends in SelectNode or Expand, which notify the parent. Its handler may change the tree or
// destroy the control, which is why Alive and Find are asked again after a notification.
struct CTreeCtrl::Node {
    // Not owning; null only for the hidden root, which is where the upward walks stop.
    Node* parent = nullptr;
    // Owns the subtree, so erasing one entry frees everything below it. The nodes are held by
    // pointer, so their addresses, and with them the handles, survive a reallocation of this
    // vector.
    std::vector<std::unique_ptr<Node>> children;
    std::wstring text;
    int image = 0;
    int selectedImage = 0;
    int childrenCount = 0;  // I_CHILDRENCALLBACK: ask the parent
    LPARAM param = 0;
    bool expanded = false;

    // The address itself is the handle; it stays valid only while the node is in m_live.
    HTREEITEM Handle() { return reinterpret_cast<HTREEITEM>(this); }
};

namespace {
constexpr COLORREF kSelection = RGB(0, 0, 128);
}  // namespace

CTreeCtrl::CTreeCtrl() : m_root(std::make_unique<Node>())
{
    // The root is no row, but IsShown walks up to it; were it closed, no item would count as
    // shown.
    m_root->expanded = true;
}

// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares the type.
CTreeCtrl::~CTreeCtrl() = default;

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The platform's tree keeps a scroll bar of its own for rows that do not fit.
    return CWnd::Create(L"SysTreeView32", L"", style | WS_VSCROLL, rect, parent, id);
}

// The handle is compared as a pointer value and never followed before it is found, so a null,
// deleted or special handle such as TVI_ROOT gives null. The root is not in m_live either.
CTreeCtrl::Node* CTreeCtrl::Find(HTREEITEM item) const
{
    const auto* node = reinterpret_cast<const Node*>(item);
    return m_live.count(node) ? const_cast<Node*>(node) : nullptr;
}

// Asked after a notification with the window handle saved beforehand. It reads no member, since
// the handler may have destroyed the control; the window must still exist and still belong to this
// object.
bool CTreeCtrl::Alive(HWND self) const
{
    return ::IsWindow(self) && CWnd::FromHandle(self) == this;
}

// Only the ancestors count: a closed item is itself shown, while its children are not.
bool CTreeCtrl::IsShown(const Node* node) const
{
    for (const Node* up = node->parent; up; up = up->parent)
        if (!up->expanded)
            return false;
    return true;
}

// Top-level items have depth 0 because the hidden root is not counted; a child of one has depth 1.
int CTreeCtrl::DepthOf(const Node* node) const
{
    int depth = 0;
    for (const Node* up = node->parent; up && up != m_root.get(); up = up->parent)
        ++depth;
    return depth;
}

void CTreeCtrl::RowsChanged()
{
    // Closing or deleting rows can leave the old top past the end, so it is clamped before the bar
    // is brought up to date.
    m_top = std::clamp(m_top, 0, m_scroll.MaxTop());
    Invalidate(TRUE);
    m_scroll.Sync();
}

int CTreeCtrl::ScrollRowCount() const
{
    return static_cast<int>(Rows().size());
}

// The row number is ignored because all rows have the same height.
int CTreeCtrl::ScrollRowHeight(int)
{
    return RowHeight();
}

int CTreeCtrl::ScrollRowsHeight() const
{
    RECT client{};
    GetClientRect(&client);
    // A client rectangle starts at zero, so its bottom is the height.
    return client.bottom;
}

int CTreeCtrl::ScrollTopRow() const
{
    return m_top;
}

void CTreeCtrl::ScrollSetTopRow(int row)
{
    m_top = row;
    Invalidate(TRUE);
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCTW* insert)
{
    if (!insert)
        return nullptr;
    // TVI_ROOT and null both mean the top level; any other parent must be a live item or the
    // insertion is refused.
    Node* parent = insert->hParent == TVI_ROOT || !insert->hParent ? m_root.get() : Find(insert->hParent);
    if (!parent)
        return nullptr;
    auto node = std::make_unique<Node>();
    node->parent = parent;
    const TVITEMW& item = insert->item;
    if ((item.mask & TVIF_TEXT) && item.pszText)
        node->text = item.pszText;
    if (item.mask & TVIF_IMAGE)
        node->image = item.iImage;
    // Without a selected image of its own the item keeps its normal image when selected.
    node->selectedImage = (item.mask & TVIF_SELECTEDIMAGE) ? item.iSelectedImage : node->image;
    if (item.mask & TVIF_CHILDREN)
        node->childrenCount = item.cChildren;
    if (item.mask & TVIF_PARAM)
        node->param = item.lParam;
    auto& siblings = parent->children;
    // The end is also the fallback when hInsertAfter names an item that is not among these
    // siblings.
    auto at = siblings.end();
    if (insert->hInsertAfter == TVI_FIRST) {
        at = siblings.begin();
    } else if (insert->hInsertAfter != TVI_LAST && insert->hInsertAfter) {
        const auto* after = reinterpret_cast<const Node*>(insert->hInsertAfter);
        auto found = std::find_if(siblings.begin(), siblings.end(), [&](const auto& n) { return n.get() == after; });
        if (found != siblings.end())
            at = found + 1;
    }
    // The raw pointer is taken before the move, which leaves the unique_ptr empty.
    Node* raw = node.get();
    siblings.insert(at, std::move(node));
    m_live.insert(raw);
    // Children read into a closed folder change no row.
    if (IsShown(raw))
        RowsChanged();
    return raw->Handle();
}

HTREEITEM CTreeCtrl::InsertItem(const wchar_t* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = text;
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    return InsertItem(&insert);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    if (item == TVI_ROOT)
        return DeleteAllItems();
    Node* node = Find(item);
    if (!node)
        return FALSE;
    // Gathers the whole subtree level by level before anything is freed. The outer loop goes by
    // index because the vector grows, and may reallocate, while it is walked.
    std::vector<Node*> gone{node};
    for (std::size_t i = 0; i < gone.size(); ++i)
        for (auto& child : gone[i]->children)
            gone.push_back(child.get());
    // Every handle in the subtree must leave m_live, or Find would return freed nodes. A selection
    // in the subtree is cleared without TVN_SELCHANGED.
    for (Node* n : gone) {
        m_live.erase(n);
        if (m_selected == n)
            m_selected = nullptr;
    }
    auto& siblings = node->parent->children;
    // Frees the node and its descendants, so the bookkeeping above has to come first.
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& n) { return n.get() == node; }));
    RowsChanged();
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems()
{
    // The root node itself stays, so m_root can be used as a parent straight away.
    m_root->children.clear();
    m_live.clear();
    m_selected = nullptr;
    m_top = 0;
    RowsChanged();
    return TRUE;
}

void CTreeCtrl::FillItem(const Node* node, TVITEMW& item) const
{
    item.hItem = const_cast<Node*>(node)->Handle();
    // The state is computed from the node and the current selection, so it matters whether a
    // caller fills the item before or after changing them.
    item.state = (node->expanded ? TVIS_EXPANDED : 0u) | (node == m_selected ? TVIS_SELECTED : 0u);
    item.iImage = node->image;
    item.iSelectedImage = node->selectedImage;
    item.cChildren = node->childrenCount;
    item.lParam = node->param;
}

// Fills the number, state and parameter fields whatever the mask says; the mask decides only
// whether the text is copied.
BOOL CTreeCtrl::GetItem(TVITEMW* item) const
{
    Node* node = item ? Find(item->hItem) : nullptr;
    if (!node)
        return FALSE;
    const UINT mask = item->mask;
    wchar_t* buffer = const_cast<wchar_t*>(item->pszText);
    const int room = item->cchTextMax;
    FillItem(node, *item);
    item->mask = mask;
    item->pszText = buffer;
    if ((mask & TVIF_TEXT) && buffer && room > 0) {
        // One character is kept for the terminator: with room for 4, "Music" is copied as "Mus"
        // and a null.
        const std::size_t count = std::min(node->text.size(), static_cast<std::size_t>(room - 1));
        std::copy_n(node->text.begin(), count, buffer);
        buffer[count] = L'\0';
    }
    return TRUE;
}

BOOL CTreeCtrl::SetItem(const TVITEMW* item)
{
    Node* node = item ? Find(item->hItem) : nullptr;
    if (!node)
        return FALSE;
    if ((item->mask & TVIF_TEXT) && item->pszText)
        node->text = item->pszText;
    if (item->mask & TVIF_IMAGE)
        node->image = item->iImage;
    if (item->mask & TVIF_SELECTEDIMAGE)
        node->selectedImage = item->iSelectedImage;
    if (item->mask & TVIF_CHILDREN)
        node->childrenCount = item->cChildren;
    if (item->mask & TVIF_PARAM)
        node->param = item->lParam;
    // Sets the flag directly, without asking the parent or sending the notifications that Expand
    // sends. Both mask and stateMask must name the state.
    if ((item->mask & TVIF_STATE) && (item->stateMask & TVIS_EXPANDED))
        node->expanded = (item->state & TVIS_EXPANDED) != 0;
    RowsChanged();
    return TRUE;
}

std::wstring CTreeCtrl::GetItemText(HTREEITEM item) const
{
    const Node* node = Find(item);
    return node ? node->text : std::wstring();
}

std::uintptr_t CTreeCtrl::GetItemData(HTREEITEM item) const
{
    const Node* node = Find(item);
    return node ? static_cast<std::uintptr_t>(node->param) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, std::uintptr_t data)
{
    Node* node = Find(item);
    if (!node)
        return FALSE;
    node->param = static_cast<LPARAM>(data);
    return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const
{
    const Node* node = Find(item);
    if (!node)
        return 0;
    TVITEMW filled{};
    FillItem(node, filled);
    return filled.state & mask;
}

// Children already inserted outrank the stored count and need no question. Only I_CHILDRENCALLBACK
// sends a notification, after which the caller must assume that the tree or the control may have
// changed.
int CTreeCtrl::ChildrenOf(Node* node)
{
    if (!node->children.empty())
        return 1;
    if (node->childrenCount != I_CHILDRENCALLBACK)
        return node->childrenCount;
    NMTVDISPINFOW info{};
    info.hdr.code = TVN_GETDISPINFO;
    FillItem(node, info.item);
    info.item.mask = TVIF_CHILDREN;
    // FillItem has put the callback marker here; zero makes a parent that leaves the field alone
    // count as "no children".
    info.item.cChildren = 0;
    ui::NotifyParent(*this, info.hdr);
    return info.item.cChildren;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    Node* node = Find(item);
    // The cast is needed because asking the parent takes a non-const control.
    return node && const_cast<CTreeCtrl*>(this)->ChildrenOf(node) > 0;
}

HTREEITEM CTreeCtrl::GetRootItem() const
{
    return m_root->children.empty() ? nullptr : m_root->children.front()->Handle();
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    const Node* node = Find(item);
    // A top-level item reports null, so the hidden root never gets out as a handle.
    return node && node->parent != m_root.get() ? node->parent->Handle() : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    const Node* node = item == TVI_ROOT ? m_root.get() : Find(item);
    return node && !node->children.empty() ? node->children.front()->Handle() : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    const Node* node = Find(item);
    if (!node)
        return nullptr;
    const auto& siblings = node->parent->children;
    auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& n) { return n.get() == node; });
    return at + 1 != siblings.end() ? (at + 1)->get()->Handle() : nullptr;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const
{
    return m_selected ? m_selected->Handle() : nullptr;
}

UINT CTreeCtrl::GetCount() const
{
    return static_cast<UINT>(m_live.size());
}

// Returns false when the parent's handler destroyed the control; the caller must then touch no
// member. Choosing the current selection again sends nothing, and a null node clears the
// selection.
bool CTreeCtrl::SelectNode(Node* node, UINT how)
{
    if (node == m_selected)
        return true;
    const HWND self = m_hWnd;
    NMTREEVIEWW change{};
    change.hdr.code = TVN_SELCHANGED;
    change.action = how;
    // Filled before m_selected changes, so the old item is still reported with TVIS_SELECTED.
    if (m_selected)
        FillItem(m_selected, change.itemOld);
    // Set before the notification, so a handler that calls GetSelectedItem gets the new item.
    m_selected = node;
    if (node) {
        FillItem(node, change.itemNew);
        EnsureVisible(node->Handle());
    }
    Invalidate(TRUE);
    ui::NotifyParent(*this, change.hdr);
    return Alive(self);
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    Node* node = item ? Find(item) : nullptr;
    // Null is a request to clear the selection, while an unknown handle is an error and changes
    // nothing.
    if (item && !node)
        return FALSE;
    SelectNode(node, TVC_UNKNOWN);
    return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    Node* node = Find(item);
    if (!node || (code & TVE_TOGGLE) == 0)
        return FALSE;
    // TVE_TOGGLE has the bits of both other codes, so it is compared as a whole value: an open
    // item closes and a closed one opens.
    const bool open = code == TVE_TOGGLE ? !node->expanded : code == TVE_EXPAND;
    if (open == node->expanded)
        return TRUE;
    const HWND self = m_hWnd;
    // An item without children does not open (the platform sends nothing for it).
    if (open && ChildrenOf(node) <= 0)
        return FALSE;
    // Asking for the children count may have run the parent's handler, so the control and the item
    // are checked before the node is read.
    if (!Alive(self) || !Find(item))
        return FALSE;
    NMTREEVIEWW change{};
    change.hdr.code = TVN_ITEMEXPANDING;
    change.action = open ? TVE_EXPAND : TVE_COLLAPSE;
    FillItem(node, change.itemNew);
    // A non-zero answer vetoes the change, and nothing has been altered by then. This is also
    // where a parent can insert the children of a folder being opened.
    if (ui::NotifyParent(*this, change.hdr) != 0 || !Alive(self))
        return FALSE;
    // The handler may have deleted the item.
    node = Find(item);
    if (!node)
        return FALSE;
    // A folder read and found empty stays closed, and loses its button.
    if (open && ChildrenOf(node) <= 0) {
        Invalidate(TRUE);
        return FALSE;
    }
    if (!Alive(self) || !Find(item))
        return FALSE;
    node->expanded = open;
    // A selection inside a closed item moves to the item, as the platform does.
    if (!open && m_selected && m_selected != node) {
        for (Node* up = m_selected->parent; up; up = up->parent)
            if (up == node) {
                // EnsureVisible, called from here, opens the ancestors of the item but not the
                // item itself, so it stays closed.
                SelectNode(node, TVC_UNKNOWN);
                if (!Alive(self))
                    return FALSE;
                break;
            }
    }
    RowsChanged();
    change.hdr.code = TVN_ITEMEXPANDED;
    // Filled again so that the parent sees the new TVIS_EXPANDED state.
    FillItem(node, change.itemNew);
    ui::NotifyParent(*this, change.hdr);
    return TRUE;
}

// Puts each item before its children and skips the contents of closed items, which gives the order
// from top to bottom on screen.
void CTreeCtrl::Flatten(Node* parent, std::vector<Node*>& rows) const
{
    for (auto& child : parent->children) {
        rows.push_back(child.get());
        if (child->expanded)
            Flatten(child.get(), rows);
    }
}

std::vector<CTreeCtrl::Node*> CTreeCtrl::Rows() const
{
    std::vector<Node*> rows;
    Flatten(m_root.get(), rows);
    return rows;
}

int CTreeCtrl::RowHeight() const
{
    return ui::ScaleForDpi(18);
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item)
{
    Node* node = Find(item);
    if (!node)
        return FALSE;
    // Ancestors are opened directly, without notifications; otherwise the item would not be found
    // among the rows below.
    for (Node* up = node->parent; up && up != m_root.get(); up = up->parent)
        up->expanded = true;
    const auto rows = Rows();
    const int row = static_cast<int>(std::find(rows.begin(), rows.end(), node) - rows.begin());
    RECT client{};
    GetClientRect(&client);
    // Counts whole rows only, but at least one. With 18-pixel rows and a height of 100 that is 5,
    // so from top 0 showing row 7 moves the top to 3, and rows 3 to 7 fit.
    const int visible = std::max(1, client.bottom / RowHeight());
    if (row < m_top)
        m_top = row;
    else if (row >= m_top + visible)
        m_top = row - visible + 1;
    Invalidate(TRUE);
    m_scroll.Sync();
    return TRUE;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const
{
    const Node* node = Find(item);
    if (!node || !rect)
        return FALSE;
    const auto rows = Rows();
    const auto at = std::find(rows.begin(), rows.end(), node);
    if (at == rows.end())
        return FALSE;
    RECT client{};
    GetClientRect(&client);
    // Relative to the top row, so an item scrolled off above gets a negative top: row 2 with top
    // row 5 and 18-pixel rows gives -54, still with TRUE.
    const int top = (static_cast<int>(at - rows.begin()) - m_top) * RowHeight();
    // Unscaled, depth 1 gives 2 * 14 + 20 = 48, the left edge of the selection mark that OnPaint
    // draws when there are images.
    const int left = textOnly ? (DepthOf(node) + 1) * ui::ScaleForDpi(14) + ui::ScaleForDpi(20) : 0;
    *rect = RECT{left, top, m_scroll.RowsRight(client), top + RowHeight()};
    return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(POINT point) const
{
    // Division rounds towards zero, so without this a point just above the control would hit the
    // top row.
    if (point.y < 0)
        return nullptr;
    const auto rows = Rows();
    // With top row 3, 18-pixel rows and y = 40 this is 3 + 2 = row 5. The x position plays no
    // part.
    const int row = m_top + point.y / RowHeight();
    return row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)]->Handle() : nullptr;
}

CImageList* CTreeCtrl::SetImageList(CImageList* images, int)
{
    // The list is only borrowed: the control does not delete it, and the previous one goes back to
    // the caller.
    CImageList* old = m_images;
    m_images = images;
    Invalidate(TRUE);
    return old;
}

CImageList* CTreeCtrl::GetImageList(int) const
{
    return m_images;
}

BOOL CTreeCtrl::OnEraseBkgnd(CDC*)
{
    // Claims the erase as done, since OnPaint fills the whole client area itself.
    return TRUE;
}

void CTreeCtrl::OnPaint()
{
    CPaintDC dc(this);
    const HWND self = m_hWnd;
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    CFont* font = GetFont();
    if (font)
        dc.SelectObject(font);
    dc.SetBkMode(TRANSPARENT);
    const auto rows = Rows();
    const int indent = ui::ScaleForDpi(14);
    const int right = m_scroll.RowsRight(client);
    const int box = ui::ScaleForDpi(9);
    const int icon = ui::ScaleForDpi(16);
    CPen grey(PS_SOLID, 1, RGB(128, 128, 128));
    CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    for (int i = m_top; i < static_cast<int>(rows.size()); ++i) {
        Node* node = rows[static_cast<std::size_t>(i)];
        const int top = (i - m_top) * RowHeight();
        // Tests the row's top, so a row cut off by the bottom edge is still drawn.
        if (top >= client.bottom)
            break;
        const int x = DepthOf(node) * indent + ui::ScaleForDpi(2);
        const int middle = top + RowHeight() / 2;
        // The children count may be asked of the parent, which may change the tree.
        const bool openable = ChildrenOf(node) > 0;
        // The rows were collected before the question, so the node may be gone; painting stops
        // rather than read it.
        if (!Alive(self) || !m_live.count(node))
            return;
        if (openable && (GetStyle() & TVS_HASBUTTONS)) {
            // For the first row at unscaled sizes the middle is 9 and the box 9, so the frame runs
            // from 5 to 14, centred on the row.
            RECT frame{x, middle - box / 2, x + box, middle - box / 2 + box};
            dc.SelectObject(&grey);
            dc.SelectStockObject(WHITE_BRUSH);
            dc.Rectangle(&frame);
            dc.SelectObject(&black);
            dc.MoveTo(frame.left + 2, middle);
            dc.LineTo(frame.right - 2, middle);
            // The vertical stroke turns the minus into a plus, so only closed items get it.
            if (!node->expanded) {
                const int centre = frame.left + box / 2;
                dc.MoveTo(centre, frame.top + 2);
                dc.LineTo(centre, frame.bottom - 2);
            }
        }
        int textLeft = x + indent;
        if (m_images) {
            m_images->Draw(&dc, node == m_selected ? node->selectedImage : node->image,
                           POINT{textLeft, middle - icon / 2}, 0);
            textLeft += icon + ui::ScaleForDpi(3);
        }
        RECT text{textLeft, top, right, top + RowHeight()};
        const SIZE extent = dc.GetTextExtent(node->text);
        if (node == m_selected) {
            // The mark is as wide as the text plus a small margin, but stops where the rows end.
            RECT mark{textLeft - 1, top + 1, std::min<LONG>(right, textLeft + extent.cx + 2), top + RowHeight() - 1};
            dc.FillSolidRect(&mark, kSelection);
            dc.SetTextColor(RGB(255, 255, 255));
        } else {
            dc.SetTextColor(RGB(0, 0, 0));
        }
        // A name too long for the row ends with an ellipsis rather than at the edge.
        dc.DrawTextW(node->text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

void CTreeCtrl::OnLButtonDown(UINT, POINT point)
{
    SetFocus();
    // Nothing is selected yet: the press may become a drag, which is known only on release.
    m_scroll.Press(point);
}

void CTreeCtrl::OnMouseMove(UINT, POINT point)
{
    m_scroll.Move(point);
}

void CTreeCtrl::OnLButtonUp(UINT, POINT)
{
    // A drag chooses nothing.
    POINT at{};
    if (m_scroll.Release(&at))
        Tap(at);
}

void CTreeCtrl::OnCancelMode()
{
    m_scroll.Cancel();
    CWnd::OnCancelMode();
}

void CTreeCtrl::OnVScroll(UINT code, UINT pos, CWnd*)
{
    m_scroll.OnVScroll(code, pos);
}

void CTreeCtrl::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A taller control may allow a smaller largest top row, so the old one is clamped again.
    m_top = std::clamp(m_top, 0, m_scroll.MaxTop());
    Invalidate(TRUE);
    // The bar follows the right edge.
    m_scroll.Sync(true);
}

void CTreeCtrl::Tap(POINT point)
{
    Node* node = Find(HitTest(point));
    if (!node)
        return;
    const int buttonLeft = DepthOf(node) * ui::ScaleForDpi(14);
    // The whole indent column counts as the button, which is wider than the 9-pixel box. At depth
    // 2, unscaled, x from 28 to 41 toggles and anything else selects.
    if (point.x >= buttonLeft && point.x < buttonLeft + ui::ScaleForDpi(14)) {
        Expand(node->Handle(), TVE_TOGGLE);
        return;
    }
    SelectNode(node, TVC_BYMOUSE);
}

void CTreeCtrl::OnLButtonDblClk(UINT, POINT point)
{
    Node* node = Find(HitTest(point));
    if (!node)
        return;
    const HWND self = m_hWnd;
    if (!SelectNode(node, TVC_BYMOUSE))
        return;
    NMHDR header{};
    header.code = NM_DBLCLK;
    if (ui::NotifyParent(*this, header) != 0 || !Alive(self))
        return;
    // The handler may have deleted the item, so it is looked up again before toggling.
    if (Find(node->Handle()))
        Expand(node->Handle(), TVE_TOGGLE);
}

void CTreeCtrl::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    const auto rows = Rows();
    if (rows.empty())
        return CWnd::OnKeyDown(vk, repeat, flags);
    // Stays -1 without a selection, and then either arrow key picks the first row.
    const int row = m_selected ? static_cast<int>(std::find(rows.begin(), rows.end(), m_selected) - rows.begin()) : -1;
    switch (vk) {
    case VK_UP:
    case VK_DOWN: {
        // Clamped at both ends: Down on the last row yields the same row, and SelectNode then
        // sends nothing.
        const int next = row < 0 ? 0 : std::clamp(row + (vk == VK_DOWN ? 1 : -1), 0, static_cast<int>(rows.size()) - 1);
        SelectNode(rows[static_cast<std::size_t>(next)], TVC_BYKEYBOARD);
        return;
    }
    case VK_RIGHT:
        if (m_selected)
            Expand(m_selected->Handle(), TVE_EXPAND);
        return;
    case VK_LEFT:
        // The first press closes an open item; on a closed one Left goes to its parent, and at the
        // top level it does nothing.
        if (m_selected && m_selected->expanded)
            Expand(m_selected->Handle(), TVE_COLLAPSE);
        else if (m_selected && m_selected->parent != m_root.get())
            SelectNode(m_selected->parent, TVC_BYKEYBOARD);
        return;
    default: CWnd::OnKeyDown(vk, repeat, flags);
    }
}
