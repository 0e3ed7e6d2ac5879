#pragma once
// The stylus capture and the state of keys the handset has no key for (Alt and friends).
//
// Capture: while a window holds it, the stylus's moves and its release go to that window (points
// in its client coordinates) wherever they happen on the screen. The press that started a drag
// keeps its window anyway, as on the desktop; capture matters when another window should hear.
// A destroyed window loses the capture.
//
// Key state: GetKeyState answers from the desktop's modifier keys (Alt, Shift, Control), and in
// tests from ui::testing::HoldKey.
#include "port/ui/core/ui_types.h"

constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt

// The window that held the capture before, or null.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
// The window holding the capture, or null.
HWND GetCapture();

// The high bit (the value is negative) while the key is held down; 0 otherwise.
std::int16_t GetKeyState(int virtualKey);
std::int16_t GetAsyncKeyState(int virtualKey);
