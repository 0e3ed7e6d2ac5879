#pragma once
// The program's own window messages, all in one place. The media layer's, the play session's and
// the service requests' numbers are defined next to their senders; the rest (dialogs, the main
// window's own posts) are here. Every number is fixed: senders and receivers meet only through it.
#include "media/playback/window_messages.h"
#include "port/win32/types.h"
#include "service/net/request_messages.h"
#include "service/session/session_messages.h"

// Posted by the main window to itself at start-up.
constexpr UINT WM_CHECK_UPDATE_SILENT = 0xBDC;
constexpr UINT WM_ASK_FETCH_CATEGORIES = 0xBDD;
constexpr UINT WM_ASK_DEFAULT_PLAYER = 0xBDE;
constexpr UINT WM_UPDATE_INSTALL = 0xBE1;
// lParam 0 previous, 1 next entry of the local playlist.
constexpr UINT WM_PLAY_NEIGHBOUR = 0xBE9;
// Sent by the file search's worker to its own dialog.
constexpr UINT WM_SEARCH_PROGRESS = 0xC1D;
// A program the main window started for the user (URL opener, message composer) ended; posted by
// the thread that waited for it. wParam the start's number, lParam the wait status.
constexpr UINT WM_HELPER_ENDED = 0x8000 + 0x141;  // WM_APP range
// Posted by the main window to itself when its last open box or dialog has closed: a play the
// box held paused plays on, unless what the answer did left it.
constexpr UINT WM_RESUME_AFTER_BOX = 0x8000 + 0x142;  // WM_APP range
// Posted to the main window by a thread that called exit() while the window lives: the
// application ends the play and the services on the window's thread (player_app.cpp).
constexpr UINT WM_END_AT_EXIT = 0x8000 + 0x143;  // WM_APP range
// Dialogs telling the main window which of them is open; wParam the dialog's window.
constexpr UINT WM_CHILD_DLG_OPENED = 0xC22;
constexpr UINT WM_NESTED_DLG_OPENED = 0xC23;
constexpr UINT WM_CHILD_DLG_CLOSED = 0xC24;
constexpr UINT WM_NESTED_DLG_CLOSED = 0xC25;
