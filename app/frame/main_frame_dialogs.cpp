// The main frame's dialogs: the about box, the time-seek dialog and its seek, and the audio panel
// of a play without pictures.
#include "app/frame/main_frame.h"
#include "app/frame/main_frame_texts.h"
#include "app/online/service_texts.h"
#include "app/frame/time_seek_rules.h"
#include "app/dialogs/time_seek_slider.h"
#include "media/playback/player_types.h"
#include "port/win32/file_names.h"
#include "service/session/play_session.h"

namespace {

constexpr wchar_t kAboutTitle[] = L"关于Tovalu";

}  // namespace

void CMainFrame::OnAbout()
{
    if (m_dlgAbout.GetSafeHwnd())
        return;
    const std::wstring title = GetWindowTextString();
    const std::wstring playTitle = m_strPlayTitle;
    SetWindowTextW(kProductName);
    m_dlgAbout.m_strTitle = kAboutTitle;
    m_dlgAbout.m_strText = AboutBodyText();
    const HWND self = m_hWnd;
    {
        CModalScope modal(*this);
        m_dlgAbout.DoModal();
    }
    if (!::IsWindow(self) || m_hWnd != self)
        return;
    SetWindowTextW(TitleAfterDialog(title, playTitle).c_str());
    SetFocus();
}

void CMainFrame::OnTimeSeek()
{
    CPlaySession* session = Session();
    const bool live = m_nPlayKind == PLAY_KIND_ONLINE && m_stCurMedia.mode == MEDIA_MODE_LIVE;
    // Only a play that can seek, and knows how long it is.
    if (!session || m_bSeekable != 1 || m_nDuration <= 0 || live || m_bSeeking || m_hChildDlg)
        return;
    // Keys whose seek still waits: the dialog opens at their target and takes their seek over. A
    // play they paused counts as playing.
    const bool keySeekWaiting = m_bSeekPending;
    const bool playing = session->GetState() == PlaySessionState::Playing;
    const bool wasPlaying = playing || (keySeekWaiting && !m_bUserPaused);
    CModalScope modal(*this);
    if (playing)
        PauseForDialog();
    const HWND self = m_hWnd;
    const unsigned play = m_nPlaySerial;
    TakeCurrentPosition();
    m_bSeekPending = false;
    const int keyTarget = m_nSeekTarget;
    CTimeSeekSlider dialog(m_nDuration, m_nPosition, this);
    const INT_PTR answer = dialog.DoModal();
    if (!::IsWindow(self) || m_hWnd != self || m_bDestroying || !Session())
        return;
    // The seek and the resume were meant for the play the dialog opened over: one that ended or
    // gave way to another meanwhile is left alone.
    if (PlayOpenedSince(play) || !IsSessionActive())
        return;
    if (answer == IDOK) {
        SeekToTime(dialog.SeekMs());
    } else if (keySeekWaiting && !m_bSeeking) {
        // Left without a choice: the keys' seek goes as it would have.
        m_nSeekTarget = keyTarget;
        m_bSeekPending = true;
        SendPendingKeySeek();
    }
    if (wasPlaying)
        OnPlay();
}

bool CMainFrame::SeekToTime(int ms)
{
    CPlaySession* session = Session();
    if (!session)
        return false;
    const int target = TimeSeekTarget(ms, session->CanSeekAnywhere(), m_nDuration);
    m_nSeekTarget = target;
    if (IsLocalPlay()) {
        m_nPosition = target;
        m_wndPanel.SetTimeText(FormatPlayTime(target, m_nDuration / 1000));
        if (m_nDuration > 0)
            m_wndSlider.SetPosition(static_cast<float>(static_cast<double>(target) * 100.0 / m_nDuration));
    } else {
        m_bSeeking = true;
    }
    if (!session->SeekTo(target)) {
        m_bSeeking = false;
        return false;
    }
    return true;
}

void CMainFrame::TakeAudioInfo(const StreamInfo* info)
{
    if (IsLocalPlay())
        m_bLocalSoundOnly = info && !info->bHasVideo;
    if (!PlaysSoundOnly())
        return;
    AudioPanelInfo audio;
    if (info) {
        audio.nSampleRate = info->nSampleRate;
        audio.nBits = info->nBitsPerSample;
        audio.nChannels = info->nChannels;
    }
    if (IsLocalPlay()) {
        audio.strTitle = port::WideFromPath(port::PathFromWide(m_strLocalFile).filename());
    } else {
        audio.strTitle = m_stCurMedia.title;
        audio.strText = m_stCurMedia.author;
    }
    m_stAudioInfo = std::move(audio);
}

void CMainFrame::StopAudioBars()
{
    m_wndView.AudioPanel().StopAnimation();
}
