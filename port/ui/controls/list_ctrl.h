#pragma once
// CListCtrl: a report-view list (a header row of columns, one row per item) drawn by this layer.
// Several items may be selected (LVIS_SELECTED); a tap selects the item under it alone and tells
// the parent NM_CLICK, a double tap NM_DBLCLK, Return NM_RETURN; up and down move the selection.
// Before painting it asks the parent for custom draw (NM_CUSTOMDRAW with NMLVCUSTOMDRAW): with
// CDRF_NOTIFYITEMDRAW at CDDS_PREPAINT, each item's CDDS_ITEMPREPAINT may set clrText. Holding
// the stylus on an item selects it alone and posts WM_CONTEXTMENU (tap_hold.h). The rows below
// the header scroll as every control of rows does (row_scroller.h): a drag, the wheel and a
// scroll bar while they do not fit; a tap acts when the stylus is lifted. Texts too long for
// their column end with "…".
#include <string>
#include <vector>

#include "port/ui/controls/common_ctrl.h"
#include "port/ui/controls/row_scroller.h"
#include "port/ui/controls/tap_hold.h"
#include "port/ui/core/wnd.h"

constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x0010;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr int LVCFMT_LEFT = 0;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr int LVNI_ALL = 0;
constexpr int LVNI_SELECTED = 0x0002;

struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
};

class CListCtrl : public CWnd, private ui::ScrolledRows {
public:
    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    DWORD SetExtendedStyle(DWORD style);
    DWORD GetExtendedStyle() const { return m_exStyle; }
    int InsertColumn(int index, const wchar_t* heading, int format = LVCFMT_LEFT, int width = -1);
    int InsertItem(int index, const wchar_t* text);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    std::wstring GetItemText(int index, int subItem = 0) const;
    BOOL SetItemText(int index, int subItem, const wchar_t* text);
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    UINT GetSelectedCount() const;
    // LVNI_SELECTED: the next selected item after `start` (-1: from the first); -1 when none.
    int GetNextItem(int start, int flags) const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& position) const;
    BOOL EnsureVisible(int index, BOOL partialOk = FALSE);
    BOOL GetItemRect(int index, RECT* rect, UINT code = 0) const;
    int GetTopIndex() const { return m_top; }
    // The item under a client point; -1 for none (the header or below the last item).
    int HitTest(POINT point) const;
    int HeaderHeight() const;
    int RowHeight() const;

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnTimer(UINT_PTR id) override;
    void OnVScroll(UINT code, UINT pos, CWnd* from) override;
    void OnCancelMode() override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    struct Item {
        std::wstring text;
        bool selected = false;
        std::vector<std::wstring> subItems;  // columns 1, 2, ...
    };
    struct Column {
        std::wstring heading;
        int width = 0;
    };
    void SelectOnly(int index);
    // Sends a plain notification; false when the control went away meanwhile.
    bool Notify(UINT code);
    // After items came or went: the top stays within them and the bar follows.
    void RowsChanged();

    int ScrollRowCount() const override;
    int ScrollRowHeight(int row) override;
    int ScrollRowsHeight() const override;
    int ScrollTopRow() const override;
    void ScrollSetTopRow(int row) override;

    std::vector<Item> m_items;
    std::vector<Column> m_columns;
    DWORD m_exStyle = 0;
    int m_top = 0;
    int m_focus = -1;
    // The item under the stylus while it is down (-1: none).
    int m_pressed = -1;
    ui::TapAndHold m_hold;
    ui::RowScroller m_scroll{*this, *this};
};
