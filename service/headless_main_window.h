#pragma once
// A main window without a screen, for tools and tests: it owns a window on the current message
// loop, hands the media layer's synchronous messages to the play session as the main window does,
// keeps what the session and the service requests post, and polls the session every 500 ms
// (timer 120) as the main timer does, starting playback in Ready once enough is buffered.
// Everything runs on the thread of the message loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/playback/player_types.h"
#include "port/win32/types.h"
#include "service/session/play_session_types.h"

class CPlaySession;

class CHeadlessMainWindow {
public:
    static constexpr std::uintptr_t kMainTimerId = 120;
    static constexpr unsigned kMainTimerMs = 500;
    static constexpr float kStartPlayingPercent = 40.0f;

    // Registers the window with the current message loop.
    CHeadlessMainWindow();
    ~CHeadlessMainWindow();
    CHeadlessMainWindow(const CHeadlessMainWindow&) = delete;
    CHeadlessMainWindow& operator=(const CHeadlessMainWindow&) = delete;

    HWND Handle() const { return m_window; }
    void Attach(CPlaySession* session) { m_session = session; }
    // The buffer setting in KB (buffersize).
    void SetBufferSizeKB(int kb) { m_bufferSizeKB = kb; }
    void StartTimer();

    // Opens a play as the main window's request queue does; false when the session refused.
    bool StartPlay(const std::wstring& path, int type);
    // One main-timer tick.
    void Tick();

    // What arrived, in order of arrival.
    const std::vector<UINT>& Messages() const { return m_messages; }
    bool HasResult() const { return m_result.has_value(); }
    const std::optional<PlayResult>& Result() const { return m_result; }
    const std::optional<StreamInfo>& OpenedStream() const { return m_opened; }
    int OpenedDurationMs() const { return m_openedDurationMs; }
    const std::vector<PlayResult>& Errors() const { return m_errors; }
    int VideoWidth() const { return m_videoWidth; }
    int VideoHeight() const { return m_videoHeight; }
    std::int64_t Traffic() const { return m_traffic; }
    int StreamInfoCount() const { return m_streamInfoCount; }
    int PlayerEndCount() const { return m_playerEndCount; }
    // The position of the last player's end (PlayEndInfo); -1 before one ended.
    int LastEndPosition() const { return m_lastEndPosition; }
    // Times a file head fetched on the side was handed to the player (WM_DOWNLOAD_PHASE 0).
    int HeadHandOvers() const { return m_headHandOvers; }
    // The service requests' ends: list replies (hot list, statistics) and failures, and the path
    // of the last seed file fetched.
    int ListReplies() const { return m_listReplies; }
    int ListFailures() const { return m_listFailures; }
    const std::optional<std::wstring>& SeedPath() const { return m_seedPath; }
    int SeedFailures() const { return m_seedFailures; }
    // Called after WM_PLAYBACK_RESULT was recorded (the place where the next request starts).
    std::function<void(const PlayResult&)> onResult;

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    CPlaySession* m_session = nullptr;
    int m_bufferSizeKB = 800;
    int m_playKind = 0;  // 1 online, 2 local
    float m_bufferPercent = 0.0f;
    bool m_playWhenReady = false;
    std::vector<UINT> m_messages;
    std::optional<PlayResult> m_result;
    std::optional<StreamInfo> m_opened;
    int m_openedDurationMs = 0;
    std::vector<PlayResult> m_errors;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    std::int64_t m_traffic = 0;
    int m_streamInfoCount = 0;
    int m_playerEndCount = 0;
    int m_lastEndPosition = -1;
    int m_headHandOvers = 0;
    int m_listReplies = 0;
    int m_listFailures = 0;
    std::optional<std::wstring> m_seedPath;
    int m_seedFailures = 0;
};
