// The main frame's layout: children, screen modes and the video area handed to the session.
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "app/frame/screen_layout.h"
#include "service/session/play_session.h"

namespace {

// CDS_TEST with only the orientation field set asks for the current turn without changing the
// display. The structure starts zeroed, so a failed call reads as orientation 0.
int DisplayOrientation()
{
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_DISPLAYORIENTATION;
    ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr);
    return static_cast<int>(mode.dmDisplayOrientation);
}

}  // namespace

void CMainFrame::OnSize(UINT type, int cx, int cy)
{
    CFrameWnd::OnSize(type, cx, cy);
    LayoutChildren();
}

void CMainFrame::LayoutChildren()
{
    RECT client{};
    GetClientRect(&client);
    // An unchanged client area ends the work here, display settings included. A change that leaves
    // the size alone has to call UpdateDisplaySettings itself.
    if (client == m_rcClient)
        return;
    m_rcClient = m_rcView = client;
    const ChildLayout layout = LayoutChildRects(client, ::GetDeviceCaps(nullptr, HORZRES));
    m_rcView = layout.view;
    // A size message can arrive before the children exist, hence the handle checks.
    if (m_wndView.GetSafeHwnd())
        m_wndView.MoveWindow(layout.view, TRUE);
    if (m_wndSlider.GetSafeHwnd())
        m_wndSlider.MoveWindow(layout.slider, TRUE);
    if (m_wndPanel.GetSafeHwnd())
        m_wndPanel.MoveWindow(layout.panel, TRUE);
    if (m_dlgAbout.m_bShown)
        m_dlgAbout.Relayout();
    ++m_nLayoutCount;
    // Must come last: it reads the view's video rectangle, which is right only once the view has
    // been moved.
    UpdateDisplaySettings();
}

void CMainFrame::ApplyScreenMode(bool full)
{
    if (full) {
        // The desktop turns its full screen back by the picture's turn, which follows the
        // setting as it is now (it may have changed since the start).
        ui::SetFullScreenPictureTurn(FullScreenTurnFor(g_Settings.m_bLeftScreen));
        SHFullScreen(m_hWnd, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON);
        if (m_hMenuBar)
            ::ShowWindow(m_hMenuBar, SW_HIDE);
        CClientDC dc(this);
        MoveWindow(0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES), TRUE);
        SetForegroundWindow();
        return;
    }
    SHFullScreen(m_hWnd, SHFS_SHOWTASKBAR | SHFS_HIDESIPBUTTON | SHFS_SHOWSTARTICON);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (m_hMenuBar) {
        ::ShowWindow(m_hMenuBar, SW_SHOW);
        RECT bar{};
        ::GetWindowRect(m_hMenuBar, &bar);
        // The window must end above the menu bar. With a work area down to 320 and a bar from 294
        // to 320, the bottom becomes 320 - 26 = 294.
        work.bottom -= bar.bottom - bar.top;
    }
    MoveWindow(work, TRUE);
}

void CMainFrame::OnFullScreen()
{
    // The state limits bar only the way in, so a full screen can still be left while the play is
    // stopping. The comparisons depend on the order of PlaySessionState's values.
    const int state = SessionStateValue();
    const bool full = m_bFullScreen == 1;
    // Without pictures there is nothing to fill the screen with.
    if ((state <= static_cast<int>(PlaySessionState::Buffering) && !full) || PlaysSoundOnly() ||
        (state >= static_cast<int>(PlaySessionState::Stopping) && !full))
        return;
    if (!full) {
        // Speed and download texts are not refreshed in full screen, so old ones would stay over
        // the picture.
        m_wndView.SetStatusText(L"", false, false);
        m_wndView.SetSpeedText(L"");
        // Set before ApplyScreenMode, whose MoveWindow leads through OnSize to
        // UpdateDisplaySettings, which reads this flag. LeaveFullScreen clears it first for the
        // same reason.
        m_bFullScreen = 1;
        m_wndPanel.ShowWindow(SW_HIDE);
        m_wndSlider.ShowWindow(SW_HIDE);
        ApplyScreenMode(true);
    } else {
        LeaveFullScreen();
    }
    // The state is read anew, as the switch may have changed it. A paused play goes on after a
    // switch either way, provided it is local or has something buffered.
    if ((m_fBufferPercent > 0.0f || IsLocalPlay()) && SessionStateValue() == static_cast<int>(PlaySessionState::Paused))
        PlayByUser();
}

void CMainFrame::LeaveFullScreen()
{
    m_bFullScreen = 0;
    ApplyScreenMode(false);
    m_wndPanel.ShowWindow(SW_SHOW);
    m_wndSlider.ShowWindow(SW_SHOW);
    m_wndSlider.Invalidate(TRUE);
}

void CMainFrame::UpdateDisplaySettings()
{
    DisplayLayoutInput input;
    input.orientation = DisplayOrientation();
    // Read again on each call, because turning the screen swaps width and height.
    m_nScreenW = ::GetDeviceCaps(nullptr, HORZRES);
    m_nScreenH = ::GetDeviceCaps(nullptr, VERTRES);
    input.fullScreen = m_bFullScreen != 0;
    input.screenClass = m_nScreenClass;
    input.screenWidth = m_nScreenW;
    input.screenHeight = m_nScreenH;
    input.videoRect = m_wndView.VideoRect();
    input.workTop = m_nWorkTop;
    input.leftScreen = g_Settings.m_bLeftScreen;
    m_stDisplay = ComputeDisplaySettings(input);
    // With no session the result just stays in m_stDisplay.
    if (CPlaySession* session = Session()) {
        session->SetVideoLayout(&m_stDisplay);
        session->SetDrawMode(g_Settings.m_nDrawMode);
    }
}
