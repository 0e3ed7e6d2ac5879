#pragma once
// The main timer's tick (timer 120, every 500 ms): the delayed close, the percentages, the move
// from Ready to Playing, the backlight, the position, the traffic and the delayed key seek. The
// rules work on the frame's state through two small interfaces so they run without a window.
#include <cstdint>
#include <string>

#include "app/frame/main_frame_state.h"
#include "service/session/play_session_types.h"

// The play session as the tick polls it.
class ITickSession {
public:
    virtual ~ITickSession() = default;
    virtual bool GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* mode) = 0;
    virtual bool GetBufferPercent(std::int64_t bufferBytes, float* percent) = 0;
    virtual PlaySessionState GetState() = 0;
    virtual bool IsDownloadSuspended() = 0;
    // The play holds all it will queue for now: as good as a full buffer.
    virtual bool IsBufferFull() = 0;
    // The media source waits for the file head that a progressive play fetches on its own.
    virtual bool WaitsForFirstBlock() = 0;
    virtual int UpdatePosition() = 0;
    virtual bool SeekTo(int ms) = 0;
};

// What the tick does to the frame and the system.
class IMainTickHost {
public:
    virtual ~IMainTickHost() = default;
    // Null when there is no play session.
    virtual ITickSession* Session() = 0;
    virtual void PostClose() = 0;
    virtual bool IsForeground() = 0;
    // Shows a percentage that ApplyProgress accepted (mode 1 buffered, 0 download).
    virtual void ShowProgressText(int mode, float percent) = 0;
    // The buffering display; `keepStatusLine` leaves the status line to the first block's progress.
    virtual void ShowBuffering(bool keepStatusLine) = 0;
    virtual void SetSliderSeekEnabled(bool on) = 0;
    virtual void SetStatusText(const std::wstring& text, bool busy, bool red) = 0;
    virtual void SetStateButton(int state) = 0;
    virtual void SetHistoryStatus(int status) = 0;
    virtual void OnPlay() = 0;
    virtual void HoldBacklight(bool on) = 0;
    virtual void ShowPosition(int ms) = 0;
    virtual void ResetIdleTimer() = 0;
    virtual void UpdateSpeedAndTraffic() = 0;
    // Drops WM_TIMER messages still queued for the frame.
    virtual void RemoveQueuedTimers() = 0;
};

struct TickSettings {
    std::int64_t bufferBytes = 0;  // the buffer setting, already bounded
    bool bkPlayVideo = false;
    bool backlightOn = true;
};

inline constexpr int kCloseEveryTicks = 10;
inline constexpr int kBacklightGraceTicks = 50;
inline constexpr float kStartPlayingPercent = 40.0f;
inline constexpr wchar_t kTapToPlayText[] = L"点击屏幕播放/暂停";

// Keeps a progress value in the state as the progress display does, then shows it. Mode 1 (the
// buffered percentage) is ignored when unchanged or in full screen; 100 or more counts as 100.
void ApplyProgress(MainFrameState& state, IMainTickHost& host, int mode, float percent);

// Sends the key seek that waits for the keys to stop, now: on the third tick after the last key,
// or at once when the user plays. Nothing when none waits.
void SendKeySeek(MainFrameState& state, IMainTickHost& host);

// One WM_TIMER of the frame, in the rules' order.
void RunMainTick(std::uintptr_t timerId, MainFrameState& state, const TickSettings& settings,
                 IMainTickHost& host);
