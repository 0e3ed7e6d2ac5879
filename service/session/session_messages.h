#pragma once
// The window messages the play session posts to the main window (the media layer's own three are
// in media/playback/window_messages.h). The numbers are fixed: the main window meets the session only
// through them.
//
// A posted message never points into the session: WM_PLAYBACK_RESULT, WM_PLAYER_ERROR and
// WM_PLAYBACK_OPENED carry a heap copy that the receiver takes over with TakeMessageCopy.
#include <memory>

#include "port/win32/messages.h"
#include "port/win32/types.h"

constexpr UINT WM_NET_DIALING = 0xC00;
constexpr UINT WM_NET_CONNECT_BEGIN = 0xC01;
constexpr UINT WM_NET_CONNECTING = 0xC03;
constexpr UINT WM_NET_CONNECTED = 0xC04;
constexpr UINT WM_NET_REQUEST_SENT = 0xC06;
// wParam: owned PlayResult copy; lParam: traffic.
constexpr UINT WM_PLAYER_ERROR = 0xC07;
// No parameters: nothing raises it today (no live session reports event 16).
constexpr UINT WM_SEGMENT_RESTART = 0xC08;
constexpr UINT WM_NET_RANGE_DONE = 0xC09;
constexpr UINT WM_NET_JOB_DONE = 0xC0A;
constexpr UINT WM_SEED_INVALID = 0xC0B;
constexpr UINT WM_PLAYER_TOO_OLD = 0xC0C;
// wParam: owned StreamInfo copy (without the source's flow flags); lParam: duration ms.
constexpr UINT WM_PLAYBACK_OPENED = 0xC0F;
constexpr UINT WM_SEEK_DONE = 0xC11;
constexpr UINT WM_VIDEO_EXPOSED = 0xC14;
constexpr UINT WM_PLAYER_BUFFERED = 0xC15;
constexpr UINT WM_PLAYER_BUFFERING = 0xC16;
constexpr UINT WM_PLAYER_PLAYING = 0xC17;
constexpr UINT WM_PLAYER_PAUSED = 0xC18;
// wParam: 0; lParam: owned PlayResult copy.
constexpr UINT WM_PLAYBACK_RESULT = 0xC19;
constexpr UINT WM_OUT_OF_MEMORY = 0xC1C;
constexpr UINT WM_DOWNLOAD_PHASE = 0xC20;

// Posts a message whose wParam (or lParam) is an owned copy of value; the copy is freed here
// when the post fails.
template <class T>
bool PostOwnedCopy(HWND window, UINT message, const T& value, bool inWParam, std::intptr_t other)
{
    auto copy = std::make_unique<T>(value);
    const auto address = reinterpret_cast<std::uintptr_t>(copy.get());
    const BOOL posted = inWParam
        ? PostMessageW(window, message, static_cast<WPARAM>(address), static_cast<LPARAM>(other))
        : PostMessageW(window, message, static_cast<WPARAM>(other), static_cast<LPARAM>(address));
    if (posted)
        copy.release();
    return posted != 0;
}

// The receiver's side of PostOwnedCopy.
template <class T>
std::unique_ptr<T> TakeMessageCopy(std::uintptr_t param)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(param));
}
