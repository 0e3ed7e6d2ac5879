#pragma once
// The program's own window messages, all in one place. The media layer's and the play session's
// numbers are defined next to their senders; the rest (service requests, dialogs, the main
// window's own posts) are here. Every number is fixed: senders and receivers meet only through it.
#include "media/window_messages.h"
#include "port/win32/types.h"
#include "service/session_messages.h"

// Posted by the main window to itself at start-up.
constexpr UINT WM_CHECK_UPDATE_SILENT = 0xBDC;
constexpr UINT WM_ASK_FETCH_CATEGORIES = 0xBDD;
constexpr UINT WM_ASK_DEFAULT_PLAYER = 0xBDE;
// The update request. WM_UPDATE_RESULT: wParam 0 or the progress pair, lParam the result code.
constexpr UINT WM_UPDATE_RESULT = 0xBDF;
constexpr UINT WM_UPDATE_PROGRESS = 0xBE0;
constexpr UINT WM_UPDATE_INSTALL = 0xBE1;
// The hot-list and seed-statistics requests; lParam is the reply size (traffic).
constexpr UINT WM_SERVICE_REPLY = 0xBE3;
constexpr UINT WM_SEEDSTAT_FAILED = 0xBE4;
constexpr UINT WM_LIST_FAILED = 0xBE6;
// The seed-file request. WM_SEED_READY: wParam the saved file's path, lParam traffic.
constexpr UINT WM_SEED_READY = 0xBE7;
constexpr UINT WM_SEED_FAILED = 0xBE8;
// lParam 0 previous, 1 next entry of the local playlist.
constexpr UINT WM_PLAY_NEIGHBOUR = 0xBE9;
// Sent by the file search's worker to its own dialog.
constexpr UINT WM_SEARCH_PROGRESS = 0xC1D;
// Dialogs telling the main window which of them is open; wParam the dialog's window.
constexpr UINT WM_CHILD_DLG_OPENED = 0xC22;
constexpr UINT WM_NESTED_DLG_OPENED = 0xC23;
constexpr UINT WM_CHILD_DLG_CLOSED = 0xC24;
constexpr UINT WM_NESTED_DLG_CLOSED = 0xC25;
