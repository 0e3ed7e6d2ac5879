#pragma once
// CTreeCtrl: a tree view drawn by this layer. Items carry a text, an image, a parameter and a
// children count that may be asked back from the parent (I_CHILDRENCALLBACK: TVN_GETDISPINFO with
// TVIF_CHILDREN). Opening or closing an item sends TVN_ITEMEXPANDING (a non-zero answer vetoes)
// and then TVN_ITEMEXPANDED; an item without children does not open (nor one found empty by the
// handler). A new selection sends TVN_SELCHANGED. A tap on an item's button opens or closes it, a
// tap on its row selects it; a double tap tells the parent NM_DBLCLK and, unless
// the parent answers non-zero, opens or closes the item. Up/down move the selection, right opens,
// left closes (or goes to the parent). Handles of deleted items are refused, never followed.
// The rows scroll as every control of rows does (row_scroller.h): a drag, the wheel and a scroll
// bar while they do not fit; a tap acts when the stylus is lifted. A text too long for its row ends
// with "…".
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "port/ui/controls/common_ctrl.h"
#include "port/ui/controls/row_scroller.h"
#include "port/ui/core/wnd.h"

struct _TREEITEM;
using HTREEITEM = _TREEITEM*;

inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr int I_CHILDRENCALLBACK = -1;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;

constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;
constexpr int TVSIL_NORMAL = 0;

constexpr UINT TVN_FIRST = 0u - 400u;
constexpr UINT TVN_SELCHANGED = TVN_FIRST - 51;
constexpr UINT TVN_GETDISPINFO = TVN_FIRST - 52;
constexpr UINT TVN_ITEMEXPANDING = TVN_FIRST - 54;
constexpr UINT TVN_ITEMEXPANDED = TVN_FIRST - 55;
constexpr UINT TVC_UNKNOWN = 0;
constexpr UINT TVC_BYMOUSE = 1;
constexpr UINT TVC_BYKEYBOARD = 2;

struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    const wchar_t* pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
using TVITEM = TVITEMW;

struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMW item;
};
using TVINSERTSTRUCT = TVINSERTSTRUCTW;

struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;  // TVE_* for expansion, TVC_* for selection
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
};
using NMTREEVIEW = NMTREEVIEWW;

struct NMTVDISPINFOW {
    NMHDR hdr;
    TVITEMW item;
};
using NMTVDISPINFO = NMTVDISPINFOW;

class CImageList;

class CTreeCtrl : public CWnd, private ui::ScrolledRows {
public:
    CTreeCtrl();
    ~CTreeCtrl() override;

    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert);
    HTREEITEM InsertItem(const wchar_t* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    // Reads the fields named by item->mask of item->hItem (TVIF_TEXT copies into pszText when it
    // is a buffer of cchTextMax characters; use GetItemText for the whole text).
    BOOL GetItem(TVITEMW* item) const;
    BOOL SetItem(const TVITEMW* item);
    std::wstring GetItemText(HTREEITEM item) const;
    std::uintptr_t GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, std::uintptr_t data);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL ItemHasChildren(HTREEITEM item) const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    BOOL SelectItem(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    UINT GetCount() const;
    // The row rectangle of a shown item (client coordinates); FALSE when it is inside a closed item.
    BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const;
    // The item shown at a client point, or null.
    HTREEITEM HitTest(POINT point) const;
    CImageList* SetImageList(CImageList* images, int kind);
    CImageList* GetImageList(int kind) const;
    int RowHeight() const;
    // The first row shown.
    int GetTopIndex() const { return m_top; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnVScroll(UINT code, UINT pos, CWnd* from) override;
    void OnCancelMode() override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    struct Node;
    Node* Find(HTREEITEM item) const;
    Node* Shown(int row) const;
    void Flatten(Node* parent, std::vector<Node*>& rows) const;
    std::vector<Node*> Rows() const;
    int ChildrenOf(Node* node);
    bool SelectNode(Node* node, UINT how);
    void FillItem(const Node* node, TVITEMW& item) const;
    bool Alive(HWND self) const;
    bool IsShown(const Node* node) const;
    int DepthOf(const Node* node) const;
    // A tap, acted on when the stylus is lifted: the button opens or closes, the row selects.
    void Tap(POINT point);
    // After rows came or went: the top stays within them and the bar follows.
    void RowsChanged();

    int ScrollRowCount() const override;
    int ScrollRowHeight(int row) override;
    int ScrollRowsHeight() const override;
    int ScrollTopRow() const override;
    void ScrollSetTopRow(int row) override;

    std::unique_ptr<Node> m_root;
    std::set<const Node*> m_live;
    Node* m_selected = nullptr;
    int m_top = 0;
    CImageList* m_images = nullptr;
    ui::RowScroller m_scroll{*this, *this};
};
