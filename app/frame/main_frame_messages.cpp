// The main frame's messages: the play session's and the media layer's, the hand-over from a
// second start, activation, taps and commands. Keys are in main_frame_input.cpp.
#include <algorithm>
#include <memory>

#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/frame/main_frame_input.h"
#include "app/frame/main_frame_texts.h"
#include "app/settings/player_settings.h"
#include "app/frame/result_texts.h"
#include "app/settings/soft_volume.h"
#include "app/online/service_access.h"
#include "app/frame/startup_sequence.h"
#include "port/ui/desktop/desktop_display.h"
#include "service/stores/config_doc.h"
#include "service/session/play_session.h"
#include "service/session/player_message_forwarding.h"

namespace {

// A command line handed over by a second start; wParam: an owned std::wstring.
constexpr UINT WM_HANDOVER_COMMAND_LINE = WM_APP + 0x140;
// The longest command line taken from WM_COPYDATA, in characters.
constexpr std::size_t kMaxCopyDataChars = 4096;

class CHandOverHost : public IStartupHost {
public:
    CHandOverHost(CMainFrame& frame, bool& fromSeedFile) : m_frame(frame), m_fromSeedFile(fromSeedFile) {}
    void QueuePlay(const std::wstring& url, int type, int source) override
    {
        if (type == OPEN_SEED_FILE)
            m_fromSeedFile = true;
        m_frame.QueuePlay(url, type, source);
    }
    void AddToLocalPlaylist(const std::wstring& path) override { m_frame.AddToLocalPlaylist(path); }
    void PostToFrame(UINT message) override { m_frame.PostMessageW(message); }
    void SetRecmdMenuItems(bool add) override { m_frame.SetRecmdMenuItems(add); }
    void ReloadLocalPlaylist() override {}
    void ApplySoftVolume(std::int64_t) override {}
    bool IsUpdateCheckDue() override { return false; }
    void SaveFirstRunState(int) override {}

private:
    CMainFrame& m_frame;
    bool& m_fromSeedFile;
};

// The text of a WM_COPYDATA record: wide characters up to the first zero, bounded by the byte
// count the sender gave.
std::wstring CopyDataText(const COPYDATASTRUCT* data)
{
    if (!data || !data->lpData)
        return {};
    const auto* chars = static_cast<const wchar_t*>(data->lpData);
    const std::size_t count = std::min<std::size_t>(data->cbData / sizeof(wchar_t), kMaxCopyDataChars);
    return std::wstring(chars, std::find(chars, chars + count, L'\0'));
}

}  // namespace

void CMainFrame::PostHandOver(HWND frame, const std::wstring& commandLine)
{
    PostOwnedCopy(frame, WM_HANDOVER_COMMAND_LINE, commandLine, true, 0);
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (HandleSessionMessage(message, wParam, lParam, &result))
        return result;
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

bool CMainFrame::HandleSessionMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The media threads' sends are served even while the window goes: the play needs them to end.
    if (ForwardPlayerMessage(Session(), message, wParam, lParam, result))
        return true;
    *result = 1;
    if (HandleOnlineMessage(message, wParam, lParam) || HandleServiceMessage(message, wParam, lParam))
        return true;
    switch (message) {
    case WM_PLAYBACK_OPENED: {
        auto info = TakeMessageCopy<StreamInfo>(wParam);
        if (!m_bDestroying) {
            TakeAudioInfo(info ? &*info : nullptr);
            OnPlaybackOpened(info ? info->fFrameRate : 0.0f, lParam);
        }
        return true;
    }
    case WM_PLAYBACK_RESULT: {
        auto played = TakeMessageCopy<PlayResult>(static_cast<std::uintptr_t>(lParam));
        if (!m_bDestroying && played)
            OnPlaybackResult(*played);
        return true;
    }
    case WM_PLAYER_ERROR: {
        auto error = TakeMessageCopy<PlayResult>(wParam);
        m_nTrafficBytes += std::max<LPARAM>(lParam, 0);
        if (m_bDestroying || !error)
            return true;
        m_stResult = *error;
        m_nErrorState = 3;
        if (SessionStateValue() != static_cast<int>(PlaySessionState::Playing))
            m_wndView.SetStatusText(NetworkErrorText(error->nKind, error->nCode), false, true);
        return true;
    }
    case WM_HANDOVER_COMMAND_LINE: {
        auto text = TakeMessageCopy<std::wstring>(wParam);
        if (!m_bDestroying && text) {
            // A start without a file only brings the player forward; its open dialogs stay.
            if (!text->empty()) {
                COPYDATASTRUCT data{0, static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)), text->data()};
                OnCopyData(nullptr, &data);
            }
            BringToFront();
        }
        return true;
    }
    case WM_NET_RANGE_DONE:
    case WM_NET_JOB_DONE:
    case WM_SEGMENT_RESTART:
        m_nTrafficBytes += std::max<LPARAM>(lParam, 0);
        if (message == WM_NET_JOB_DONE && m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE)
            m_bPlayWhenReady = true;
        return true;
    case WM_VIDEO_EXPOSED:
        if (!m_bDestroying)
            OnVideoExposed();
        return true;
    case WM_SEEK_DONE:
        m_bPlayWhenReady = lParam != 0;
        if (m_bSeeking) {
            m_nPosition = m_nSeekTarget;
            m_bSeeking = false;
            if (m_nDuration > 0)
                m_wndSlider.SetPosition(static_cast<float>(m_nSeekTarget) * 100.0f / static_cast<float>(m_nDuration));
            // The time too: a play that waits paused there would otherwise show where it was.
            if (m_bFullScreen == 0)
                m_wndPanel.SetTimeText(PositionTimeText(*this, m_nSeekTarget));
            // A play the user paused waits at its new point for the user's play.
            if (wParam != 0 && !m_bDestroying && !m_bUserPaused)
                OnPlay();
        }
        return true;
    case WM_DOWNLOAD_PHASE:
        m_nDownloadPhase = static_cast<int>(lParam);
        if (lParam == 0)
            m_wndView.SetStatusText(L"          ", false, false);
        return true;
    case WM_OUT_OF_MEMORY:
        if (m_bDestroying)
            return true;
        OnPause();
        FrameMessageBox(L"内存分配失败!", kProductName, MB_OK);
        return true;
    case WM_VIDEO_SIZE: {
        // Sent by the session's thread, which waits; the pair lives on its stack until then.
        const auto* size = reinterpret_cast<const std::int32_t*>(wParam);
        if (!size || m_bDestroying)
            return true;
        const std::string resolution = std::to_string(size[0]) + "*" + std::to_string(size[1]);
        CConfigDoc* document = app_services::ConfigDocument();
        // Kept in the play's own record too: this send is served before the posted opened
        // message, so the document may hold no record of the play yet; the one written later
        // carries the size.
        if (IsLocalPlay()) {
            m_stHistory.RESOLUTION.assign(resolution.begin(), resolution.end());
            m_stHistory.V_VER = CConfigDoc::VideoClassOf(resolution);
            if (document)
                document->SetHisMediaResolution(m_strLocalFile, resolution, false);
            CheckBigVideo(size[0], size[1]);
        } else if (m_nPlayKind == PLAY_KIND_ONLINE) {
            m_stHistory.V_VER = CConfigDoc::VideoClassOf(resolution);
            if (document)
                document->SetHisMediaResolution(m_stCurMedia.url, resolution, true);
        }
        return true;
    }
    case WM_RESUME_AFTER_BOX:
        ResumeAfterBox();
        return true;
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
        OnMenuLoop(message == WM_ENTERMENULOOP);
        return true;
    case WM_PLAY_NEIGHBOUR:
        if (!m_bDestroying)
            PlayNeighbour(lParam == 1);
        return true;
    case WM_CHILD_DLG_OPENED:
        m_hChildDlg = reinterpret_cast<HWND>(wParam);
        return true;
    case WM_NESTED_DLG_OPENED:
        m_hNestedDlg = reinterpret_cast<HWND>(wParam);
        return true;
    case WM_CHILD_DLG_CLOSED:
        m_hChildDlg = nullptr;
        m_hNestedDlg = nullptr;
        return true;
    case WM_NESTED_DLG_CLOSED:
        m_hNestedDlg = nullptr;
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnPlaybackOpened(float frameRate, LPARAM durationMs)
{
    m_bSeekable = 1;
    m_nDuration = static_cast<int>(durationMs);
    UpdateDisplaySettings();
    if (m_nPlayKind == PLAY_KIND_ONLINE) {
        if (m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE) {
            m_wndSlider.SetSeekEnabled(1);
            m_wndSlider.SetPosition(0.0f);
        }
        SetHistoryStatus(5);
        // The stream knows its length better than the seed file; slider seeks go by it. A stream
        // that does not know it keeps the seed file's.
        if (m_nDuration > 0)
            m_stCurMedia.duration = m_nDuration / 1000;
        if (m_bFullScreen == 0)
            m_wndView.SetStatusText(L"缓冲数据...", true, false);
    } else {
        RecordLocalOpened(frameRate, m_nDuration);
        m_wndPanel.SetTimeText(FormatPlayTime(0, m_nDuration / 1000));
        m_wndPanel.SetPercentText(L"");
        m_wndSlider.SetSeekEnabled(1);
        if (IsForegroundFrame()) {
            OnPlay();
        } else {
            m_wndView.SetStatusText(L"暂停", false, false);
            // Opened under a box or dialog of the window's: it starts when that has closed.
            m_bPausedForBox = m_nModalDepth > 0;
        }
    }
    SetPlaybackMenu(2);
    CPlaySession* session = Session();
    if (!IsForegroundFrame() && IsVideoItem() && g_Settings.m_bBkPlayVideo && session && session->IsActive())
        session->SetVideoVisible(false);
}

void CMainFrame::OnPlaybackResult(const PlayResult& result)
{
    // A result with no play of the frame's open belongs to nothing shown now.
    if (!m_bAwaitingResult)
        return;
    m_bAwaitingResult = false;
    StorePlayedTime();
    if (m_bClosing) {
        PostMessageW(WM_CLOSE);
        return;
    }
    if (!m_lstRequests.empty()) {
        StartNextPlay();
        return;
    }
    const bool local = IsLocalPlay();
    const bool sessionOpening = SessionStateValue() == static_cast<int>(PlaySessionState::Opening);
    if (result.nType == 0) {
        if (!m_bUserStop && m_nErrorState == 0) {
            // An episode chosen in a list, or the programme's next item; else the playlist's next file.
            if (m_bSwitching || m_nPlayKind == PLAY_KIND_ONLINE) {
                if (ContinueWithNextEpisode())
                    return;
            } else if (local && !m_bSinglePlay) {
                std::wstring next;
                if (m_dlgLocalPls.StepCurrent(true, next)) {
                    if (m_bFullScreen == 1)
                        m_wndView.SetMode(CPlayView::MODE_VIDEO, true);
                    QueuePlay(next, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
                    return;
                }
            }
        }
        if (!sessionOpening) {
            if (m_bFullScreen == 1)
                LeaveFullScreen();
            // 暂停 or 缓冲数据... ends with the play it spoke of.
            ClearPlayStatus();
            ResetPlayUi();
        }
    } else if (result.nType == kResultNetworkFailure) {
        if (!sessionOpening) {
            if (m_bFullScreen == 1)
                LeaveFullScreen();
            m_wndView.SetStatusText(NetworkErrorText(result.nKind, result.nCode), false, true);
            ResetPlayUi();
            if (result.nKind == kNetEventServerResult)
                RecordServiceFailure(result);
        }
    } else {
        // The file that failed is marked, so the playlist shows it; the playlist's current entry
        // may be another one (a file handed over that the list does not hold).
        if (local)
            m_dlgLocalPls.MarkFailed(m_strLocalFile);
        m_wndView.SetStatusText(PlayResultText(result.nType, local), false, true);
        ResetPlayUi();
        if (local)
            RecordLocalResult(PlayResultHistoryCode(result.nType));
    }
    m_nResumePos = 0;
    m_nPosition = 0;
    m_bResumeLast = false;
    m_bSinglePlay = false;
    m_bUserStop = 0;
    ResetPlayState();
    // Asked once the ended play is cleared away: a play handed over while the box is open is
    // the window's current play, and keeps what it set up.
    if (local)
        AskRecommendationOnce();
}

void CMainFrame::OnVideoExposed()
{
    CPlaySession* session = Session();
    if (!session || !m_bActive || m_bInMessageBox)
        return;
    const int state = SessionStateValue();
    if (state >= static_cast<int>(PlaySessionState::Stopping))
        return;
    session->SetVideoVisible(true);
    if (state <= static_cast<int>(PlaySessionState::Paused))
        session->Redraw();
}

void CMainFrame::BringToFront()
{
    ShowWindow(SW_SHOW);
    // An open dialog stays in front of the frame and keeps the keyboard.
    HWND front = IsWindowEnabled() ? m_hWnd : nullptr;
    for (HWND dialog : {m_hNestedDlg, m_hChildDlg, m_dlgAbout.GetSafeHwnd()}) {
        if (dialog && ::IsWindow(dialog)) {
            front = dialog;
            break;
        }
    }
    if (front)
        ::SetForegroundWindow(front);
    ui::BringDesktopWindowToFront();
}

BOOL CMainFrame::OnCopyData(CWnd*, COPYDATASTRUCT* data)
{
    for (HWND* dialog : {&m_hNestedDlg, &m_hChildDlg}) {
        if (*dialog && IsWindow(*dialog))
            ::SendMessageW(*dialog, WM_CLOSE, 0, 0);
        *dialog = nullptr;
    }
    if (m_dlgAbout.m_bShown) {
        m_dlgAbout.m_bShown = 0;
        if (m_dlgAbout.GetSafeHwnd())
            m_dlgAbout.SendMessageW(WM_CLOSE);
    }
    const std::wstring text = CopyDataText(data);
    if (!text.empty()) {
        if (m_bFullScreen == 1)
            LeaveFullScreen();
        bool fromSeedFile = m_bFromSeedFile;
        CHandOverHost host(*this, fromSeedFile);
        QueueCommandLineFile(text, host);
        m_bFromSeedFile = fromSeedFile;
    }
    return TRUE;
}

void CMainFrame::OnActivate(UINT state, CWnd* other, BOOL minimized)
{
    CFrameWnd::OnActivate(state, other, minimized);
    CPlaySession* session = Session();
    const bool active = session && session->IsActive();
    const bool pictureItem = IsVideoItem() || IsLocalPlay();
    if (state == WA_ACTIVE || state == WA_CLICKACTIVE) {
        m_bActive = true;
        CSoftVolume::Instance().Apply();
        if (!m_hNestedDlg && pictureItem && active) {
            session->SetVideoVisible(true);
            HoldBacklight(g_Settings.m_bBacklightOn);
        }
        if (m_bFullScreen == 1)
            ApplyScreenMode(true);
        return;
    }
    if (state != WA_INACTIVE)
        return;
    m_bActive = false;
    HoldBacklight(false);
    if (pictureItem && active)
        session->SetVideoVisible(false);
    const bool background = IsSoundOnlyItem() || (g_Settings.m_bBkPlayVideo && pictureItem);
    const int sessionState = SessionStateValue();
    if (background) {
        if (sessionState == static_cast<int>(PlaySessionState::Paused) && !m_bUserPaused) {
            session->SetVideoVisible(false);
            OnPlay();
        }
        if (!m_bDialogPause && IsVideoItem() && !m_bInMessageBox)
            ::SetForegroundWindow(::GetDesktopWindow());
        m_bDialogPause = false;
    } else {
        CSoftVolume::Instance().Restore();
        if (sessionState == static_cast<int>(PlaySessionState::Playing) && !m_bInMessageBox) {
            OnPause();
            // A dialog of the window's came over it: it plays on when the dialog has closed.
            m_bPausedForBox = m_bPausedForBox || m_nModalDepth > 0;
            ::ShowWindow(::GetDesktopWindow(), SW_SHOW);
        }
    }
}

void CMainFrame::PlayOrPauseByUser()
{
    const int state = SessionStateValue();
    if (state == static_cast<int>(PlaySessionState::Paused)) {
        PlayByUser();
    } else if (state >= static_cast<int>(PlaySessionState::Buffering) && state <= static_cast<int>(PlaySessionState::Ready)) {
        if (m_fBufferPercent > 0.0f || IsLocalPlay())
            PlayByUser();
    } else if (state == static_cast<int>(PlaySessionState::Playing)) {
        m_bUserPaused = true;
        OnPause();
    }
}

void CMainFrame::OnLButtonDown(UINT flags, POINT point)
{
    PlayOrPauseByUser();
    CFrameWnd::OnLButtonDown(flags, point);
}

void CMainFrame::OnLButtonDblClk(UINT flags, POINT point)
{
    OnFullScreen();
    MSG queued{};
    while (PeekMessageW(&queued, m_hWnd, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    CFrameWnd::OnLButtonDblClk(flags, point);
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case ID_PLAY:
        PlayByUser();
        return TRUE;
    case ID_PAUSE:
        OnPause();
        return TRUE;
    case ID_STOP:
    case ID_STOP_PLAY:
        OnStop();
        return TRUE;
    case ID_EXIT:
        OnExit();
        return TRUE;
    case ID_FULL_SCREEN:
        OnFullScreen();
        return TRUE;
    case ID_ABOUT:
        OnAbout();
        return TRUE;
    case ID_TIME_TAP:
        OnTimeSeek();
        return TRUE;
    case ID_MUTE:
    case ID_UNMUTE: {
        CFrameInputHost host(*this);
        SetMute(host, LOWORD(wParam) == ID_MUTE);
        return TRUE;
    }
    case ID_LOCAL_PLAY:
        OnLocalPlay();
        return TRUE;
    case ID_OPEN_FILE:
        PauseForOpenFile();
        OnOpenFile();
        return TRUE;
    case ID_SETTINGS:
        OnSettings();
        return TRUE;
    case ID_PREV_FILE:
    case ID_NEXT_FILE:
        // At once, not posted: the play the options menu paused is already making way for its
        // neighbour when the menu's end lets a paused play go on; without one, it plays on.
        if (IsLocalPlay() && !m_bDestroying)
            PlayNeighbour(LOWORD(wParam) == ID_NEXT_FILE);
        return TRUE;
    case ID_CANCEL_PLAY:
        OnCancel();
        return TRUE;
    case ID_UPDATE_RECOMMEND:
        OnUpdateRecommend();
        return TRUE;
    case ID_RECENT_LIST:
        OnRecentList();
        return TRUE;
    case ID_EPISODE_LIST:
        OnEpisodeList();
        return TRUE;
    case ID_VIDEO_NAVIGATION:
        OnVideoNavigation();
        return TRUE;
    case ID_VIDEO_SEARCH:
        OnVideoSearch();
        return TRUE;
    case ID_CHECK_UPDATE:
        OnCheckUpdate();
        return TRUE;
    case ID_TRAFFIC_STATS:
        OnTrafficStats();
        return TRUE;
    case ID_TRAFFIC_RESET:
        OnTrafficReset();
        return TRUE;
    case ID_RECOMMEND_FRIEND:
        OnRecommendFriend();
        return TRUE;
    case ID_HELP_MANUAL:
        OnHelp();
        return TRUE;
    default:
        return CFrameWnd::OnCommand(wParam, lParam);
    }
}
