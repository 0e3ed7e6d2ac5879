#pragma once
// The window messages the media layer sends to the main window. The numbers are fixed: the main
// window is built separately and meets the player only through them.
#include "port/win32/types.h"

// Sent from the media-source thread when the streams are known. wParam: StreamInfo*; lParam: the
// address where the handler stores the synchroniser (IAVSync**).
constexpr UINT WM_PLAYER_STREAMINFO = 0x401;
// Sent from the media-source thread when it ends. wParam: PlayEndInfo*; lParam: 0.
constexpr UINT WM_PLAYER_END = 0x404;
// Sent by the play session on the first decoded picture. wParam: address of {width, height}.
constexpr UINT WM_VIDEO_SIZE = 0xC1A;
