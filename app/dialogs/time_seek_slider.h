#pragma once
// The time-seek dialog: a slider in whole seconds over the play and the chosen time as minutes
// and seconds. Opened by the main window with the duration and the position; IDOK leaves the
// chosen position in SeekMs().
#include "app/frame/time_seek_rules.h"
#include "port/ui/afx.h"

inline constexpr UINT IDD_TIME_SEEK = 167;
inline constexpr UINT IDR_TIME_SEEK_MENU = 168;
inline constexpr UINT IDC_TIME_SEEK_TEXT = 1043;
inline constexpr UINT IDC_TIME_SEEK_SLIDER = 1044;
inline constexpr UINT ID_TIME_SEEK_OK = 33910;
inline constexpr UINT ID_TIME_SEEK_BACK = 33912;

struct TimeSeekLayout {
    RECT text;
    RECT slider;
};
// For a client `width` at `dpi` (the handset's pixel sizes at 96 dpi, scaled).
TimeSeekLayout ComputeTimeSeekLayout(int width, int dpi);

class CTimeSeekSlider : public CDialog {
public:
    CTimeSeekSlider(int durationMs, int positionMs, CWnd* parent = nullptr);

    int SeekMs() const { return m_nSeekMs; }
    CSliderCtrl& Slider() { return m_slider; }
    std::wstring TimeText() const { return m_strTime; }
    const TimeSeekRange& Range() const { return m_range; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnHScroll(UINT code, UINT pos, CWnd* from) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void InitSlider();
    void ShowTime(const std::wstring& text);
    void TellParent(UINT message);
    void Layout();

    int m_nSeekMs = 0;
    CSliderCtrl m_slider;
    CStatic m_text;
    std::wstring m_strTime;
    int m_nDurationMs = 0;
    int m_nPosMs = 0;
    TimeSeekRange m_range{};
    CFont m_font;
};
