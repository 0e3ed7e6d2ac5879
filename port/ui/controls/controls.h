#pragma once
// Controls drawn by this layer with its own DCs: a static control and a list box (plain or
// owner-drawn with variable item height). They notify their parent as the platform's do
// (WM_COMMAND with LBN_* codes, WM_CTLCOLOR*, WM_DRAWITEM, WM_MEASUREITEM); the parent's default
// processing reflects those back to the control (CWnd::OnChildNotify), where CListBox calls its
// virtual DrawItem / MeasureItem / OnSelChange / OnDblClk.
#include <string>
#include <vector>

#include "port/ui/controls/row_scroller.h"
#include "port/ui/core/owner_draw.h"
#include "port/ui/core/wnd.h"

// ---- Static ---------------------------------------------------------------------------------
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_NOTIFY = 0x0100;

// Paints its text (WM_CTLCOLORSTATIC asked from the parent for colours and background).
class CStatic : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(const wchar_t* text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    void OnPaint() override;
};

// ---- List box -------------------------------------------------------------------------------
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr int LB_ERR = -1;

constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;

// A list of text entries with item data. Up and down keys move the selection, a tap selects
// (LBN_SELCHANGE, also when the same entry is tapped again), a double tap sends LBN_DBLCLK; the
// list scrolls to keep the selection in view. Owner-drawn lists ask their items' heights once
// (WM_MEASUREITEM) and draw each visible item through WM_DRAWITEM.
// The entries scroll as every control of rows does (row_scroller.h): a drag, the wheel and, with
// WS_VSCROLL, a scroll bar; a tap selects when the stylus is lifted.
class CListBox : public CWnd, private ui::ScrolledRows {
public:
    CListBox();
    ~CListBox() override;

    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int GetCount() const;
    int AddString(const wchar_t* text);
    int InsertString(int index, const wchar_t* text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, std::wstring& text) const;
    int GetTextLen(int index) const;
    std::uintptr_t GetItemData(int index) const;
    int SetItemData(int index, std::uintptr_t data);
    void* GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
    int SetItemDataPtr(int index, void* data) { return SetItemData(index, reinterpret_cast<std::uintptr_t>(data)); }
    int GetTopIndex() const;
    int SetTopIndex(int index);
    // The highest top index at which the last entry is still shown whole (0 when all fit).
    int GetMaxTopIndex() const;
    int GetItemHeight(int index) const;
    int SetItemHeight(int index, UINT height);
    int GetItemRect(int index, RECT* rect) const;

    // Owner draw (reflected from the parent).
    virtual void DrawItem(DRAWITEMSTRUCT* item);
    virtual void MeasureItem(MEASUREITEMSTRUCT* item);
    // Reflected notifications; return TRUE when handled (the parent then is not told).
    virtual BOOL OnSelChange();
    virtual BOOL OnDblClk();

    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnVScroll(UINT code, UINT pos, CWnd* from) override;
    void OnCancelMode() override;
    void OnSize(UINT type, int cx, int cy) override;

    // How far the stylus goes before a press is a drag rather than a tap.
    static int DragThreshold();

private:
    struct Entry {
        std::wstring text;
        std::uintptr_t data = 0;
        int height = 0;  // 0: not measured yet
    };
    bool OwnerDrawn() const;
    int HeightOf(int index);
    int IndexAt(POINT point);
    void EnsureVisible(int index);
    void Notify(UINT code);

    // The rows the scroller moves (list_box_scroll.cpp).
    int ScrollRowCount() const override;
    int ScrollRowHeight(int row) override;
    int ScrollRowsHeight() const override;
    int ScrollTopRow() const override;
    void ScrollSetTopRow(int row) override;

    std::vector<Entry> m_entries;
    int m_selected = LB_ERR;
    int m_top = 0;
    int m_defaultHeight = 0;
    ui::RowScroller m_scroll{*this, *this};
};
