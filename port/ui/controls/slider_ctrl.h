#pragma once
// CSliderCtrl: a horizontal trackbar drawn by this layer. It tells its parent what the user did
// as WM_HSCROLL (wParam low word the TB_* code, high word the position for TB_THUMBTRACK and
// TB_THUMBPOSITION; lParam the control's window), each key or tap ending with TB_ENDTRACK:
//   left/up key: TB_LINEUP (position - line size); right/down key: TB_LINEDOWN;
//   a tap on the channel beside the thumb: TB_PAGEUP / TB_PAGEDOWN (one page per tap);
//   a drag of the thumb: TB_THUMBTRACK per position change, TB_THUMBPOSITION when lifted.
// Positions are always kept inside the range; the page size is a fifth of the range until set.
#include "port/ui/core/wnd.h"

constexpr DWORD TBS_HORZ = 0x0000;
constexpr DWORD TBS_AUTOTICKS = 0x0001;
constexpr DWORD TBS_BOTH = 0x0008;
constexpr DWORD TBS_NOTICKS = 0x0010;

constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;
constexpr UINT TBM_SETRANGE = WM_USER + 6;
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
constexpr UINT TBM_GETLINESIZE = WM_USER + 24;
constexpr UINT TBM_GETTHUMBRECT = WM_USER + 25;
constexpr UINT TBM_GETCHANNELRECT = WM_USER + 26;

constexpr UINT TB_LINEUP = 0;
constexpr UINT TB_LINEDOWN = 1;
constexpr UINT TB_PAGEUP = 2;
constexpr UINT TB_PAGEDOWN = 3;
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_THUMBTRACK = 5;
constexpr UINT TB_TOP = 6;
constexpr UINT TB_BOTTOM = 7;
constexpr UINT TB_ENDTRACK = 8;

inline constexpr wchar_t kTrackbarClass[] = L"msctls_trackbar32";

class CSliderCtrl : public CWnd {
public:
    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    void GetRange(int& minimum, int& maximum) const;
    int GetRangeMin() const { return m_min; }
    int GetRangeMax() const { return m_max; }
    void SetPos(int position);
    int GetPos() const { return m_pos; }
    int SetPageSize(int size);
    int GetPageSize() const;
    int SetLineSize(int size);
    int GetLineSize() const { return m_line; }
    // Where the thumb and the channel are drawn (client coordinates).
    void GetThumbRect(RECT* rect) const;
    void GetChannelRect(RECT* rect) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* oldWindow) override;
    void OnKillFocus(CWnd* newWindow) override;

private:
    int Clamp(int position) const;
    int PositionAt(int x) const;
    // Moves to `position` (clamped) and tells the parent `code`; false when the window went.
    bool Step(int position, UINT code);
    void Notify(UINT code, int position);

    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    int m_page = -1;  // -1: a fifth of the range
    int m_line = 1;
    bool m_dragging = false;
    int m_grabOffset = 0;  // stylus x less the thumb's centre when the drag began
};
