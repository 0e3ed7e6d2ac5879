#pragma once
// The recommendation list of the view: owner-drawn entries of two lines (title; duration and
// rating) on black, classes that open and close like a one-level tree, and a choice of an item
// handed on as its seed URL and title. Rows are copies from an IRecmdSource. A scroll bar shows
// while the entries do not fit; the wheel and a drag of the stylus scroll them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/online/recmd_source.h"
#include "port/ui/afx.h"

// Entry heights: 40 pixels, 80 on a screen 480 or more pixels wide.
int ListItemHeightForScreen(int screenWidth);
// Whole entries that fit `clientHeight`; 0 before the first measure.
int ListPageItems(int clientHeight, int itemHeight);
// Where the left (back) or right (forward) key moves the selection: a page less one entry, and
// at least one entry, so a page too low for one entry never moves the wrong way.
int ListPageTarget(int selected, int count, int pageItems, bool forward);
// The blanks or marks before an entry's lines.
std::wstring ListEntryPrefix(const RecmdRow& row, bool grouped);

class CListBoxEx : public CListBox {
public:
    using ItemChosen = std::function<void(const std::wstring& seedUrl, const std::wstring& title)>;
    using SelectionMoved = std::function<void()>;

    CListBoxEx();
    ~CListBoxEx() override;

    using CListBox::Create;
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) override;

    // Where the rows come from; the list keeps it. Null: nothing to show.
    void SetSource(std::unique_ptr<IRecmdSource> source);
    IRecmdSource* Source() const { return m_source.get(); }
    // Who is told of a chosen item (the frame fetches its seed file).
    void SetItemChosen(ItemChosen handler) { m_onItemChosen = std::move(handler); }
    // Who is told when the user moved the selection to another entry (a tap or a key).
    void SetSelectionMoved(SelectionMoved handler) { m_onSelectionMoved = std::move(handler); }

    // Refills from the source and selects `selIndex`. False, with the list left as it was, when
    // the source has nothing to show.
    bool Fill(int selIndex, int unused = 0);
    // Acts on the selected entry: a class opens (closing the others) or closes; an item is
    // handed on.
    void ActivateSelection();

    bool IsGrouped() const { return m_bGrouped; }
    int PageItems() const { return m_nPageItems; }
    int ItemHeight() const { return m_nItemHeight; }
    const std::vector<RecmdRow>& Rows() const { return m_rows; }
    // The row shown at `index`, or null.
    const RecmdRow* RowAt(int index) const;

    void DrawItem(DRAWITEMSTRUCT* item) override;
    void MeasureItem(MEASUREITEMSTRUCT* item) override;
    BOOL OnSelChange() override;
    BOOL OnDblClk() override;

protected:
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void DrawItemBackground(CDC& dc, const RECT& rect, bool selected);
    void DrawItemText(CDC& dc, const RECT& rect, const RecmdRow& row, bool selected);
    void PageTo(bool forward);
    void TellSelectionMoved();

    bool m_bGrouped = false;
    int m_nPageItems = 0;
    int m_nItemHeight = 0;
    int m_nLastSel = 0;
    std::vector<RecmdRow> m_rows;
    std::unique_ptr<IRecmdSource> m_source;
    ItemChosen m_onItemChosen;
    SelectionMoved m_onSelectionMoved;
    CFont m_font;
};
