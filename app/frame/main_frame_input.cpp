// The main frame's input: keys, the first soft key, the slider's and the panel's WM_HSCROLL, and
// the routing of other windows' keys and taps before they are dispatched. The rules themselves
// are in frame_input_rules.cpp.
#include "app/frame/main_frame_input.h"

#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/settings/soft_volume.h"
#include "service/session/play_session.h"

// ---- the rules' view of the frame -------------------------------------------------------------

PlaySessionState CFrameInputHost::SessionAdapter::GetState()
{
    return m_session.GetState();
}

bool CFrameInputHost::SessionAdapter::CanSeekAnywhere()
{
    return m_session.CanSeekAnywhere();
}

bool CFrameInputHost::SessionAdapter::SeekTo(int ms)
{
    return m_session.SeekTo(ms);
}

void CFrameInputHost::SessionAdapter::SetSoftGain(int gain)
{
    m_session.SetSoftGain(gain);
}

bool CFrameInputHost::SoftVolumeAdapter::Up()
{
    return CSoftVolume::Instance().Up();
}

void CFrameInputHost::SoftVolumeAdapter::Down()
{
    CSoftVolume::Instance().Down();
}

void CFrameInputHost::SoftVolumeAdapter::SetPercent(int percent)
{
    CSoftVolume::Instance().SetPercent(percent);
}

void CFrameInputHost::SoftVolumeAdapter::Mute()
{
    CSoftVolume::Instance().Mute();
}

void CFrameInputHost::SoftVolumeAdapter::Unmute()
{
    CSoftVolume::Instance().Unmute();
}

bool CFrameInputHost::SoftVolumeAdapter::IsMuted() const
{
    return CSoftVolume::Instance().IsMuted();
}

int CFrameInputHost::SoftVolumeAdapter::Percent() const
{
    return CSoftVolume::Instance().Percent();
}

CFrameInputHost::CFrameInputHost(CMainFrame& frame) : m_frame(frame)
{
    // The session is looked up once, here. A host built while no play was open goes on giving the
    // rules a null session, and one built over a play must not be kept after that play is gone,
    // because the adapter holds a bare reference. The handlers below therefore build a new host
    // for each event.
    if (CPlaySession* session = frame.Session())
        m_session.emplace(*session);
}

CFrameInputHost::~CFrameInputHost() = default;

IInputSession* CFrameInputHost::Session()
{
    return m_session ? &*m_session : nullptr;
}

IVolume& CFrameInputHost::Volume()
{
    return m_volume;
}

void CFrameInputHost::LeaveFullScreen()
{
    m_frame.LeaveFullScreen();
}

void CFrameInputHost::Play()
{
    m_frame.OnPlay();
}

void CFrameInputHost::Pause()
{
    m_frame.OnPause();
}

void CFrameInputHost::ShowTimeText(const std::wstring& text)
{
    // While the picture fills the screen the panel is hidden, and the text is dropped, not kept
    // for later.
    if (m_frame.m_wndPanel.IsWindowVisible())
        m_frame.m_wndPanel.SetTimeText(text);
}

void CFrameInputHost::SetSliderPosition(float percent)
{
    m_frame.m_wndSlider.SetPosition(percent);
}

void CFrameInputHost::ShowVolume(int percent)
{
    m_frame.m_wndPanel.SetVolume(percent);
}

bool CFrameInputHost::PanelShowsMuted()
{
    return m_frame.m_wndPanel.IsMuted();
}

void CFrameInputHost::ShowMuted(bool muted)
{
    m_frame.m_wndPanel.SetMuted(muted);
}

// ---- the frame ---------------------------------------------------------------------------------

void CMainFrame::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    // An action below may run a box or end the window, so the handle is kept to tell afterwards
    // whether this is still the same live window.
    const HWND self = m_hWnd;
    const KeyDecision decision =
        DecideKey(vk, KeyContextOf(*this, static_cast<PlaySessionState>(SessionStateValue()), m_wndView.IsListShown()));
    // The decision is already made, so it rests on the state in which the key was pressed and not
    // on the one this pause leaves behind.
    if (decision.pauseFirst)
        PauseForDialog();
    CFrameInputHost host(*this);
    switch (decision.action) {
    case KeyAction::Play:
        PlayByUser();
        break;
    case KeyAction::UserPause:
        // The picture goes small before the play stops under the user's hand.
        if (m_bFullScreen == 1)
            LeaveFullScreen();
        // OnTimeSeek reads this flag: with a key seek still waiting, it resumes the play
        // afterwards only if the user had not paused it.
        m_bUserPaused = true;
        OnPause();
        break;
    case KeyAction::SeekBack:
    case KeyAction::SeekForward:
        // Brings m_nPosition up to date before the rule steps on from it. During a running or
        // waiting seek it leaves the last target in place, so repeated presses add up.
        TakeCurrentPosition();
        SeekByKey(*this, host, decision.action == KeyAction::SeekForward);
        break;
    case KeyAction::VolumeUp:
    case KeyAction::VolumeDown:
        ChangeVolumeByKey(*this, host, decision.action == KeyAction::VolumeUp);
        break;
    case KeyAction::AskExit:
        AskExit();
        break;
    case KeyAction::LocalPlay:
        // SendMessageW returns only when the command's handler has finished, so whatever that
        // handler opens has run its course before the check after the switch.
        SendMessageW(WM_COMMAND, ID_LOCAL_PLAY, 0);
        break;
    case KeyAction::RecentList:
        SendMessageW(WM_COMMAND, ID_RECENT_LIST, 0);
        break;
    case KeyAction::PreviousFile:
    case KeyAction::NextFile:
        // Posted, not sent: this handler ends before the other file is opened. The last argument
        // gives the direction, 1 for the next file and 0 for the previous one.
        PostMessageW(WM_PLAY_NEIGHBOUR, 0, decision.action == KeyAction::NextFile ? 1 : 0);
        break;
    case KeyAction::FullScreen:
        OnFullScreen();
        break;
    case KeyAction::ToggleMute:
        ToggleMute(host);
        break;
    case KeyAction::None:
        break;
    }
    if (!::IsWindow(self) || m_hWnd != self)
        return;
    // Holding a key does not repeat its action.
    MSG queued{};
    // This runs after the action, so presses that piled up while it worked are thrown away. The
    // range from WM_KEYDOWN to WM_CHAR also takes in WM_KEYUP, so a release that is already queued
    // goes with them.
    while (PeekMessageW(&queued, m_hWnd, WM_KEYDOWN, WM_CHAR, PM_REMOVE)) {
    }
    CFrameWnd::OnKeyDown(vk, repeat, flags);
}

void CMainFrame::AskExit()
{
    // The box takes the foreground; that must not count as leaving the program.
    if (FrameMessageBox(L"您确定退出Tovalu？", kProductName, MB_YESNO | MB_ICONQUESTION) == IDYES)
        OnExit();
}

void CMainFrame::OnHotKey(UINT id, UINT modifiers, UINT vk)
{
    // The options menu opens over the picture: the play waits for it.
    if (HotKeyPauses(vk, static_cast<PlaySessionState>(SessionStateValue())))
        PauseForDialog();
    CFrameWnd::OnHotKey(id, modifiers, vk);
}

void CMainFrame::OnHScroll(UINT code, UINT pos, CWnd* from)
{
    // EndPlayAndServices sets m_bDestroying and then still serves the queue while the play ends; a
    // scroll arriving in that time must no longer change the volume or seek. A null sender is not
    // one of the child controls.
    if (from && !m_bDestroying) {
        CFrameInputHost host(*this);
        // Panel and slider share this message and are told apart by their handles: the same pos is
        // a volume from one and a place in the play from the other.
        if (from->GetSafeHwnd() == m_wndPanel.GetSafeHwnd())
            SetVolumeFromPanel(*this, host, static_cast<int>(pos));
        else if (from->GetSafeHwnd() == m_wndSlider.GetSafeHwnd())
            SeekBySlider(*this, host, static_cast<int>(pos));
    }
    CFrameWnd::OnHScroll(code, pos, from);
}

// Copies level and mute state from CSoftVolume, which holds them for the whole program, so the
// panel can be brought into line with a change made elsewhere.
void CMainFrame::SyncPanelVolume()
{
    const CSoftVolume& volume = CSoftVolume::Instance();
    m_wndPanel.SetVolume(volume.Percent());
    m_wndPanel.SetMuted(volume.IsMuted());
}

// Passes on copies: a key or tap sent to the frame or the list from here still goes to the base
// class afterwards with its own window unchanged. Only the cancel message is swallowed.
BOOL CMainFrame::PreTranslateMessage(MSG* message)
{
    if (!message)
        return CFrameWnd::PreTranslateMessage(message);
    const bool foreground = IsForegroundFrame();
    // TRUE keeps the message from being dispatched, so its default handling, which releases the
    // mouse capture, does not cut short a drag in progress.
    if (message->message == WM_CANCELMODE && foreground)
        return TRUE;
    if (message->message == WM_TIMER || !foreground)
        return CFrameWnd::PreTranslateMessage(message);
    // The recommendation list hears every key while it is shown, wherever the key went.
    if (message->message == WM_KEYDOWN && m_wndView.IsListShown()) {
        const HWND list = m_wndView.ListWindow();
        // A key already addressed to the list reaches it by normal dispatch; sending it here too
        // would make the list act twice.
        if (list && message->hwnd != list)
            ::SendMessageW(list, WM_KEYDOWN, message->wParam, message->lParam);
    }
    // The frame gets its own messages by dispatch, and routing them below would handle one key
    // twice. The test stands after the list's part so that the list also hears keys typed at the
    // frame.
    if (message->hwnd == m_hWnd)
        return CFrameWnd::PreTranslateMessage(message);
    switch (message->message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // Taps on the view reach the frame's play and full-screen handling.
        POINT point{GET_X_LPARAM(message->lParam), GET_Y_LPARAM(message->lParam)};
        ::ClientToScreen(message->hwnd, &point);
        // m_rcView is in the frame's client coordinates, the tap in those of the window it hit, so
        // the point goes by way of the screen. With a child whose client area starts at (0, 20) in
        // the frame, a tap at (10, 5) becomes (10, 25).
        ScreenToClient(&point);
        if (PtInRect(&m_rcView, point))
            SendMessageW(message->message, message->wParam, MAKELPARAM(point.x, point.y));
        break;
    }
    case WM_KEYDOWN:
    case WM_HOTKEY:
        // The frame has dealt with the key completely before the focused child sees it.
        SendMessageW(message->message, message->wParam, message->lParam);
        break;
    default:
        break;
    }
    return CFrameWnd::PreTranslateMessage(message);
}
