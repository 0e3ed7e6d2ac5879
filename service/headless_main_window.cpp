/*
 * Drives a play session from window messages and a timer, and records what arrives. StartPlay
 * opens an item and notes whether it is online or local; that kind decides whether playback starts
 * on WM_PLAYBACK_OPENED or from Tick once the session is Ready. Messages update the counters and
 * flags that Tick and the accessors read, and WM_PLAYBACK_RESULT ends the play by clearing the
 * kind.
 */
#include "service/headless_main_window.h"

#include "media/playback/window_messages.h"
#include "port/win32/messages.h"
#include "service/session/play_session.h"
#include "service/session/player_message_forwarding.h"
#include "service/net/request_messages.h"
#include "service/session/session_messages.h"

CHeadlessMainWindow::CHeadlessMainWindow()
{
    // The handler captures this, so the object must stay at one address while the window exists;
    // the destructor destroys the window for that reason.
    m_window = port::RegisterWindow(
        [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
}

CHeadlessMainWindow::~CHeadlessMainWindow()
{
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
}

void CHeadlessMainWindow::StartTimer()
{
    SetTimer(m_window, kMainTimerId, kMainTimerMs);
}

bool CHeadlessMainWindow::StartPlay(const std::wstring& path, int type)
{
    if (!m_session)
        return false;
    // The last play's result, stream and buffer state are cleared before Open, so HasResult cannot
    // report an earlier play, even when the session refuses this one.
    m_result.reset();
    m_opened.reset();
    m_bufferPercent = 0.0f;
    m_playWhenReady = false;
    if (!m_session->Open(path, type, false, 0)) {
        m_playKind = 0;
        return false;
    }
    m_playKind = type == OPEN_LOCAL_FILE ? 2 : 1;
    return true;
}

void CHeadlessMainWindow::Tick()
{
    if (!m_session)
        return;
    // Widened before multiplying: the default 800 KB gives 819200 bytes, while 2097152 KB would
    // already overflow a 32-bit int.
    const std::int64_t bufferBytes = static_cast<std::int64_t>(m_bufferSizeKB) * 1024;
    if (m_playKind == 1) {
        float percent = 0.0f;
        int active = 0;
        // Without an active download the last percentage stays, so a buffer that had reached the
        // threshold still counts.
        if (m_session->GetDownloadPercent(bufferBytes, &percent, &active) && active)
            m_bufferPercent = percent;
    }
    // One of the three conditions is enough: 39.9 percent waits, 40 starts. Requiring Ready keeps
    // later ticks from calling Play again once the session has moved on.
    if (m_session->GetState() == PlaySessionState::Ready &&
        (m_bufferPercent >= kStartPlayingPercent || m_playWhenReady || m_session->IsBufferFull()))
        m_session->Play();
    m_session->UpdatePosition();
    m_session->GetDownloadRate();
}

LRESULT CHeadlessMainWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    m_messages.push_back(message);
    switch (message) {
    case WM_PLAYER_STREAMINFO:
    case WM_PLAYER_END: {
        if (message == WM_PLAYER_STREAMINFO) {
            ++m_streamInfoCount;
        } else {
            ++m_playerEndCount;
            // A null wParam still counts as an end but keeps the previous position.
            if (const auto* end = reinterpret_cast<const PlayEndInfo*>(wParam))
                m_lastEndPosition = end->nPosition;
        }
        LRESULT result = 0;
        ForwardPlayerMessage(m_session, message, wParam, lParam, &result);
        return result;
    }
    case WM_PLAYBACK_OPENED: {
        auto info = TakeMessageCopy<StreamInfo>(wParam);
        m_opened = *info;
        m_openedDurationMs = static_cast<int>(lParam);
        // A local file plays at once; an online play waits for the buffer.
        if (m_playKind == 2 && m_session)
            m_session->Play();
        return 1;
    }
    case WM_PLAYBACK_RESULT: {
        // The result travels in lParam here; WM_PLAYER_ERROR carries it in wParam and uses lParam
        // for traffic.
        auto result = TakeMessageCopy<PlayResult>(static_cast<std::uintptr_t>(lParam));
        m_result = *result;
        // Cleared before the callback, which may call StartPlay; clearing it afterwards would wipe
        // the new play's kind.
        m_playKind = 0;
        if (onResult)
            onResult(*result);
        return 1;
    }
    case WM_PLAYER_ERROR: {
        auto result = TakeMessageCopy<PlayResult>(wParam);
        m_errors.push_back(*result);
        m_traffic += lParam;
        return 1;
    }
    case WM_VIDEO_SIZE: {
        const auto* size = reinterpret_cast<const std::int32_t*>(wParam);
        if (size) {
            m_videoWidth = size[0];
            m_videoHeight = size[1];
        }
        return 1;
    }
    case WM_NET_RANGE_DONE:
    case WM_NET_JOB_DONE:
        m_traffic += lParam;
        // As the main window does: only an on-demand item starts as soon as it is ready.
        if (message == WM_NET_JOB_DONE && m_session && m_session->GetMediaMode() == MEDIA_MODE_PROGRESSIVE)
            m_playWhenReady = true;
        return 1;
    case WM_SEEK_DONE:
        // A zero lParam withdraws an earlier permission to start, so Tick goes back to waiting for
        // the buffer.
        m_playWhenReady = lParam != 0;
        return 1;
    case WM_DOWNLOAD_PHASE:
        // 1: the file head's download started; 0: the head arrived and went to the player.
        if (lParam == 0)
            ++m_headHandOvers;
        return 1;
    case WM_SERVICE_REPLY:
        ++m_listReplies;
        m_traffic += lParam;
        return 1;
    case WM_LIST_FAILED:
    case WM_SEEDSTAT_FAILED:
        ++m_listFailures;
        return 1;
    case WM_SEED_READY:
        m_seedPath = *TakeMessageCopy<std::wstring>(wParam);
        m_traffic += lParam;
        return 1;
    case WM_SEED_FAILED:
        ++m_seedFailures;
        return 1;
    case WM_TIMER:
        if (wParam == kMainTimerId)
            Tick();
        return 1;
    default:
        return 1;
    }
}
