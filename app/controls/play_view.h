#pragma once
// The large child window of the main frame: the logo, the recommendation list, the area the
// video output draws into, or the audio panel, over a one-line strip with the busy icon, the
// status text and the download speed.
#include <string>

#include "app/controls/audio_info_panel.h"
#include "app/controls/busy_animation.h"
#include "app/controls/list_box_ex.h"
#include "app/controls/view_geometry.h"
#include "port/ui/afx.h"

class CPlayView : public CWnd {
public:
    enum Mode : int { MODE_LOGO = 0, MODE_LIST = 1, MODE_VIDEO = 2, MODE_AUDIO = 3 };

    // Switches what the view shows; repaintScreen first paints the whole screen black.
    void SetMode(int mode, bool repaintScreen = false);
    int GetMode() const { return m_nMode; }
    void SetStatusText(const std::wstring& text, bool busy, bool red);
    void SetSpeedText(const std::wstring& text);

    const std::wstring& StatusText() const { return m_strStatus; }
    bool IsStatusRed() const { return m_bRed; }
    bool IsBusy() const { return m_bBusy; }
    const RECT& VideoRect() const { return m_rcVideo; }
    const RECT& LogoRect() const { return m_rcLogo; }
    const RECT& BusyRect() const { return m_rcBusy; }
    // Where the status text is drawn and in what font height, as the painting lays it out.
    StatusLayout StatusTextLayout() const;
    CListBoxEx& ListBox() { return m_wndList; }
    // While the list is shown the frame hands it the keys too.
    bool IsListShown() const { return m_nMode == MODE_LIST; }
    HWND ListWindow() const { return m_wndList.GetSafeHwnd(); }
    CAudioInfoPanel& AudioPanel() { return m_wndAudio; }

    // The screen's horizontal dpi; -1 when it could not be read.
    static int ScreenDpi();

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    int OnCreate(CREATESTRUCTW* cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT ctlType) override;
    void OnDestroy() override;

private:
    bool Touches(const RECT& updateRect, const RECT& part) const;
    bool SpeedTextShown() const;
    // The strip right of the busy square, where the status and the speed texts go.
    RECT TextPart() const;
    void DrawStrip(CDC& dc, const RECT& updateRect);

    RECT m_rcStatus{};
    RECT m_rcSpeed{};
    RECT m_rcVideo{};
    std::wstring m_strStatus;
    std::wstring m_strSpeed;
    RECT m_rcBusy{};
    RECT m_rcLogo{};
    CBitmap m_bmpLogo;
    bool m_bRed = false;
    CListBoxEx m_wndList;
    bool m_bSpeedShown = false;
    CAudioInfoPanel m_wndAudio;
    CBusyAnimation m_anim;
    bool m_bBusy = false;
    int m_nMode = MODE_LOGO;
    CFont m_font;
    CBrush m_listBrush;
};
