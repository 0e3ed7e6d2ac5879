#pragma once
// CProgressCtrl: a horizontal progress bar (range 0..100 unless set); the position is kept inside
// the range.
#include "port/ui/core/wnd.h"

class CProgressCtrl : public CWnd {
public:
    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Returns the previous position.
    int SetPos(int position);
    int GetPos() const { return m_pos; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
};
