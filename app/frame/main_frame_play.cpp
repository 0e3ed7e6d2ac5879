// The main frame's play flow: the request queue, play, pause, stop, exit and the reset after a
// play, and the displays the main timer drives.
#include <filesystem>

#include "app/frame/app_messages.h"
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "app/settings/power_keeper.h"
#include "app/online/service_access.h"
#include "media/decode/ff_globals.h"
#include "port/win32/file_names.h"
#include "service/session/play_session.h"

namespace {

constexpr wchar_t kBlankStatus[] = L"          ";

bool IsActiveState(int state)
{
    return state >= 1 && state <= 6;
}

}  // namespace

CPlaySession* CMainFrame::Session() const
{
    return app_services::PlaySession();
}

int CMainFrame::SessionStateValue() const
{
    const CPlaySession* session = Session();
    return session ? static_cast<int>(session->GetState()) : 0;
}

bool CMainFrame::IsForegroundFrame() const
{
    return ::GetForegroundWindow() == m_hWnd;
}

void CMainFrame::QueuePlay(const std::wstring& url, int type, int source)
{
    ClearErrorLine();
    if (url.empty()) {
        m_wndView.SetMode(CPlayView::MODE_LIST);
        return;
    }
    // The play shown now makes way for the next: its level bars stop with it.
    StopAudioBars();
    if (m_bFullScreen == 0) {
        m_wndView.SetMode(CPlayView::MODE_LOGO);
        if (type == OPEN_LOCAL_FILE)
            m_wndView.SetStatusText(L"准备播放...", true, false);
        else if (m_nPlayKind != PLAY_KIND_NONE)
            ClearPlayStatus();  // an online request has no text of its own until the network answers
        m_wndSlider.SetPosition(0.0f);
        m_wndSlider.SetSeekEnabled(0);
        m_wndPanel.SetReady(true);
        m_wndPanel.SetShowPlay(true);
        m_wndPanel.ResetTexts();
        SetPlaybackMenu(1);
        SetStateButton(type == OPEN_LOCAL_FILE ? STATE_BUTTON_BUSY : STATE_BUTTON_IDLE);
        SetRecmdMenuItems(false);
    }
    // The newest request is the one the user wants: one still waiting for the running play to end
    // gives way, so that no request is left behind the one that plays. A seed file still on its way
    // gives way too.
    m_lstRequests.clear();
    m_lstRequests.push_back(PlayRequest{type, url});
    m_nPlaySource = source;
    CancelSeedFetch();
    // The open only starts once the previous play's result was handled; the session's end needs
    // this thread, so a running play is stopped and its result starts the request. A session
    // that already stopped may still have its result on the way: that result starts it too.
    const int state = SessionStateValue();
    if (IsActiveState(state) && (type == OPEN_SEED_FILE || type == OPEN_LOCAL_FILE))
        Session()->Stop();
    if (m_bAwaitingResult || IsActiveState(state) || state == static_cast<int>(PlaySessionState::Stopping))
        return;
    StartNextPlay();
}

void CMainFrame::StartNextPlay()
{
    if (m_lstRequests.empty())
        return;
    const PlayRequest request = m_lstRequests.front();
    m_lstRequests.pop_front();
    ResetPlayState();
    m_stHistory.OPENTYPE = m_nPlaySource;
    m_nPosition = m_nResumePos;
    CPlaySession* session = Session();
    if (!session)
        return;
    if (decoding::FFGlobals* globals = decoding::ff_globals())
        globals->decoder_probe_hook = &RecordAvcFlag;
    if (!session->Open(request.strUrl, request.nType, m_bResumeLast, m_nResumePos))
        return;
    m_bAwaitingResult = true;
    ++m_nPlaySerial;
    m_stCurMedia = EmptyMediaItem();
    if (request.nType == OPEN_LOCAL_FILE) {
        m_strLocalFile = request.strUrl;
        m_nPlayKind = PLAY_KIND_LOCAL;
        m_wndView.SetSpeedText(L"");
        SetPlayTitle(port::WideFromPath(port::PathFromWide(request.strUrl).stem()));
    } else {
        TakeOpenedOnlineItem(request.nType);
    }
    m_bBacklightGrace = false;
}

void CMainFrame::SetPlayTitle(const std::wstring& title)
{
    m_strPlayTitle = title;
    SetWindowTextW(title.c_str());
}

std::wstring CMainFrame::TitleAfterDialog(const std::wstring& shownBefore, const std::wstring& playTitleBefore) const
{
    return m_strPlayTitle != playTitleBefore ? m_strPlayTitle : shownBefore;
}

void CMainFrame::PlayByUser()
{
    SendPendingKeySeek();
    OnPlay();
}

void CMainFrame::OnPlay()
{
    // An online play waiting for its first data starts once some is there. A paused one had its
    // data and plays on; should it have run out, the session buffers again.
    if (m_nPlayKind == PLAY_KIND_ONLINE && m_fBufferPercent <= 0.0f && !m_bPlayWhenReady &&
        SessionStateValue() != static_cast<int>(PlaySessionState::Paused))
        return;
    const bool soundOnly = PlaysSoundOnly();
    m_wndView.SetMode(!soundOnly && (IsLocalPlay() || IsVideoItem()) ? CPlayView::MODE_VIDEO : CPlayView::MODE_AUDIO);
    m_wndPanel.SetShowPlay(false);
    if (m_bFullScreen == 0)
        m_wndView.SetStatusText(kBlankStatus, false, false);
    m_bUserPaused = false;
    m_bPausedForBox = false;
    SetHistoryStatus(1);
    if (soundOnly)
        m_wndView.AudioPanel().Start(m_stAudioInfo);
    if (CPlaySession* session = Session())
        session->Play();
    SetStateButton(STATE_BUTTON_PLAYING);
    HoldBacklight(g_Settings.m_bBacklightOn);
}

void CMainFrame::OnPause()
{
    StopAudioBars();
    m_wndPanel.SetShowPlay(true);
    if (m_bFullScreen == 0 || PlaysSoundOnly())
        m_wndView.SetStatusText(L"暂停", false, false);
    if (CPlaySession* session = Session())
        session->Pause();
    SetStateButton(STATE_BUTTON_READY);
}

void CMainFrame::OnStop()
{
    m_bUserStop = 1;
    if (CPlaySession* session = Session())
        session->Stop();
}

void CMainFrame::OnExit()
{
    m_nCloseTicks = 0;
    m_bClosing = true;
    if (IsActiveState(SessionStateValue()))
        Session()->Stop();
    else
        PostMessageW(WM_CLOSE);
}

void CMainFrame::ResetPlayUi()
{
    StopAudioBars();
    SetPlayTitle(kProductName);
    SetPlaybackMenu(1);
    SetStateButton(STATE_BUTTON_IDLE);
    ShowListOrLogo();
    m_wndSlider.SetPosition(0.0f);
    m_wndSlider.SetSeekEnabled(0);
    m_wndPanel.SetShowPlay(true);
    m_wndPanel.ResetTexts();
    m_wndPanel.SetReady(false);
    m_wndView.SetSpeedText(L"");
    SetRecmdMenuItems(true);
    m_nGraceTicks = 0;
    m_bBacklightGrace = true;
}

void CMainFrame::ClearPlayStatus()
{
    // An error, or the cancel's word, says why the play ended: that stays.
    if (m_wndView.IsStatusRed() || m_bPlayCancelled)
        return;
    m_wndView.SetStatusText(kBlankStatus, false, false);
}

void CMainFrame::ShowBuffering(bool keepStatusLine)
{
    if (m_bFullScreen == 1) {
        LeaveFullScreen();
        ShowPosition(m_nPosition + 1);
        m_wndPanel.SetPercentText(kPanelInitialPercent);
    }
    m_wndPanel.SetShowPlay(true);
    StopAudioBars();
    if ((m_bFullScreen == 0 || PlaysSoundOnly()) && !keepStatusLine)
        m_wndView.SetStatusText(L"缓冲数据...", true, false);
    m_nBusyKind = 3;
    SetStateButton(STATE_BUTTON_BUSY);
}

void CMainFrame::HoldBacklight(bool on)
{
    if (m_pPowerKeeper)
        m_pPowerKeeper->HoldBacklight(on);
}
