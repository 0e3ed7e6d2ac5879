// The main frame's boxes and dialogs: each runs inside a scope that counts it, and a play that
// stood paused under them plays on once the last has closed.
#include "app/frame/app_messages.h"
#include "app/frame/main_frame.h"
#include "service/session/play_session.h"

CMainFrame::CModalScope::CModalScope(CMainFrame& frame) : m_frame(frame)
{
    m_frame.EnterModal();
}

CMainFrame::CModalScope::~CModalScope()
{
    m_frame.LeaveModal();
}

void CMainFrame::EnterModal()
{
    ++m_nModalDepth;
}

void CMainFrame::LeaveModal()
{
    // Posted, not done now: the answer's own work (a new play, a stop, the exit) comes first.
    if (--m_nModalDepth == 0 && m_bPausedForBox && m_hWnd && !m_bDestroying)
        PostMessageW(WM_RESUME_AFTER_BOX);
}

void CMainFrame::OnMenuLoop(bool entered)
{
    // The options menu holds a play as a box does: paused as it opens, playing on once it has
    // gone without leaving a box or dialog open.
    if (entered) {
        ++m_nMenuLoops;
        EnterModal();
    } else if (m_nMenuLoops > 0) {
        --m_nMenuLoops;
        LeaveModal();
    }
}

int CMainFrame::FrameMessageBox(const wchar_t* text, const wchar_t* caption, UINT type)
{
    CModalScope modal(*this);
    // Boxes may stack (one asked while another waits): the outer one is still there after.
    const bool outerBox = m_bInMessageBox;
    m_bInMessageBox = true;
    const int answer = ::MessageBoxW(m_hWnd, text, caption, type);
    m_bInMessageBox = outerBox;
    return answer;
}

INT_PTR CMainFrame::RunDialogTitled(CDialog& dialog, const wchar_t* title)
{
    CModalScope modal(*this);
    const std::wstring saved = GetWindowTextString();
    const std::wstring playTitle = m_strPlayTitle;
    SetWindowTextW(title);
    const HWND self = m_hWnd;
    const INT_PTR answer = dialog.DoModal();
    // A hand-over or the window's end may close things while the dialog runs.
    if (!::IsWindow(self) || m_hWnd != self || m_bDestroying)
        return IDCANCEL;
    if (answer == IDOK)
        SetFocus();
    SetWindowTextW(TitleAfterDialog(saved, playTitle).c_str());
    return answer;
}

void CMainFrame::PauseForDialog()
{
    m_bDialogPause = true;
    OnPause();
    m_bPausedForBox = true;
}

void CMainFrame::ResumeAfterBox()
{
    // A box opened since looks again when it closes.
    if (m_nModalDepth > 0 || m_bDestroying || !m_bPausedForBox)
        return;
    m_bPausedForBox = false;
    // Left as it is: a play the window is closing over, one the user paused, one whose seek
    // starts it, and one behind another program that came to the front.
    if (m_bClosing || m_bUserPaused || m_bSeeking || m_bSeekPending || !IsForegroundFrame())
        return;
    const auto state = static_cast<PlaySessionState>(SessionStateValue());
    // A local play that opened under a box has not started yet; an online one waiting for data
    // in Ready is started by the main tick.
    const bool held = state == PlaySessionState::Paused ||
                      (IsLocalPlay() && (state == PlaySessionState::Opened || state == PlaySessionState::Ready));
    if (held)
        OnPlay();
}
