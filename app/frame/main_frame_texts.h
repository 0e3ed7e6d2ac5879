#pragma once
// The texts of the main window's play displays: time, percentages, download progress and speed.
#include <string>

#include "app/frame/main_frame_state.h"

// "mm:ss" of the position, then "/mm:ss" of the total when it is known; minutes are not folded
// into hours (75:05/90:00).
std::wstring FormatPlayTime(int positionMs, int totalSec);
// The control panel's buffered percentage: "45.3%", or "100%" from 100 on.
std::wstring FormatBufferPercent(float percent);
// The status line's download progress before a stream opens, phase 1 for the first block of a
// progressive download.
std::wstring FormatDownloadProgress(int downloadPhase, float percent);
// The download speed in KB/s: "123.4kb/s↓", or two decimals below 100.
std::wstring FormatSpeed(float kilobytesPerSecond);
// The panel's time text for a position, by the kind of play: on-demand and local plays with their
// duration, live items as " 直播 - mm:ss " (" 电台 - " for sound only), anything else empty.
std::wstring PositionTimeText(const MainFrameState& state, int positionMs);
