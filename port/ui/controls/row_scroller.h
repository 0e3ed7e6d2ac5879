#pragma once
// The scrolling that every control of rows shares (the list box, the list view, the tree view):
// with WS_VSCROLL a scroll bar stands at the control's right edge while the rows do not fit (in
// rows: range 0..count - 1, the page the rows that fit, the position the top row); it and the
// mouse wheel (a row a notch) move the rows. The stylus drags them too: a press that moves more
// than a few pixels is a drag and chooses nothing when lifted; a press lifted without it is a tap,
// which the control acts on.
#include "port/ui/core/wnd.h"

namespace ui {

// What a control tells its scroller about its rows.
class ScrolledRows {
public:
    virtual int ScrollRowCount() const = 0;
    // The height of row `row` in pixels (a row may be measured when first asked).
    virtual int ScrollRowHeight(int row) = 0;
    // The height the rows have: the client area less what stands above them (a header).
    virtual int ScrollRowsHeight() const = 0;
    virtual int ScrollTopRow() const = 0;
    // Makes `row` the first row shown and repaints.
    virtual void ScrollSetTopRow(int row) = 0;

protected:
    ~ScrolledRows() = default;
};

class RowScroller {
public:
    RowScroller(CWnd& window, ScrolledRows& rows) : m_window(window), m_rows(rows) {}
    RowScroller(const RowScroller&) = delete;
    RowScroller& operator=(const RowScroller&) = delete;

    // How far the stylus goes before a press is a drag rather than a tap.
    static int DragThreshold();

    // The highest top row at which the last row is still shown whole (0 when all fit).
    int MaxTop() const;
    // Where the rows end on the right: at the scroll bar while it stands.
    int RowsRight(const RECT& client) const;
    // Shows, moves or hides the bar after the rows, the top or the size changed; `place` puts it
    // at the right edge again (after a size change).
    void Sync(bool place = false);
    // Moves the top row within 0..highest (and the last row).
    void ScrollTo(int top, int highest);
    // WM_VSCROLL from the bar or the wheel.
    void OnVScroll(UINT code, UINT pos);

    // The stylus, from the control's handlers (client coordinates).
    void Press(POINT point);
    void Move(POINT point);
    // Ends the press: true for a tap, with `at` the point where the stylus went down; false after
    // a drag or without a press.
    bool Release(POINT* at);
    void Cancel();
    bool Dragging() const { return m_press.down && m_press.dragging; }

private:
    struct PressState {
        bool down = false;
        bool dragging = false;
        POINT at{};
        int top = 0;
    };
    struct BarState {
        bool shown = false;
        int count = 0;
        int page = 0;
        int pos = 0;
        bool operator==(const BarState&) const = default;
    };
    int TopAfterDrag(int fromTop, int dy) const;
    void EndPress();

    CWnd& m_window;
    ScrolledRows& m_rows;
    PressState m_press;
    BarState m_bar;
};

}  // namespace ui
