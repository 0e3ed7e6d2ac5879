#pragma once
// The play slider under the view: for now a plain bar that shows the position while seeking is
// enabled.
#include "port/ui/afx.h"

inline constexpr wchar_t kPlaySliderClass[] = L"STRAVO_PLAYSLIDER";

class CPlaySlider : public CWnd {
public:
    // Registers the slider's window class (once).
    static void RegisterWindowClass();

    // Switching changes the position back to 0; while off, positions are ignored.
    void SetSeekEnabled(int on);
    int IsSeekEnabled() const { return m_nEnabled; }
    // Percent 0..100.
    void SetPosition(float percent);
    float GetPosition() const { return m_fPosition; }

protected:
    void OnPaint() override;

private:
    int m_nEnabled = 0;
    float m_fPosition = 0.0f;
};
