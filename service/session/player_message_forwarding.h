#pragma once
// The main window's side of the media layer's two synchronous messages: both are handed to the
// play session. Shared by every main window (the real one and the headless one of the tools).
#include "port/win32/types.h"

class CPlaySession;

// Handles WM_PLAYER_STREAMINFO and WM_PLAYER_END for `session` (which may be null). Returns true
// when `message` was one of them, with the handler's answer in `result`.
bool ForwardPlayerMessage(CPlaySession* session, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
