#pragma once
// Test hooks of the desktop layer: the handset screen and the desktop window that shows it, input
// as the hardware gives it, and a test session. Tests include them through port/ui/testing.h.
#include <cstdint>
#include <string>
#include <vector>

#include "port/ui/core/ui_types.h"

namespace ui::testing {

// ---- The screen
// Renders the whole emulated screen (task bar, windows, video area, menu bar, dialogs and message
// boxes inside the screen, and a popup menu open over it) into a PNG file. False when there is no screen or the file cannot be
// written.
bool GrabHandsetScreen(const std::string& pngPath);
// The same picture as 0xAARRGGBB pixels; width and height filled.
std::vector<std::uint32_t> GrabHandsetScreenPixels(int* width, int* height);
// The rectangle (screen coordinates) where the video area is shown now; empty when hidden.
RECT VisibleVideoArea();
// Whether the task-bar strip / the menu bar widget are shown, and their rectangles.
bool IsTaskBarVisible();
RECT TaskBarRect();
RECT MenuBarRect();
std::wstring TaskBarTitle();

// ---- The desktop window, which shows the handset screen scaled (and turned in full screen)
// Resizes the window's client area (the window manager's frame aside) and lets it settle.
void ResizeDesktopWindow(int width, int height);
// Where the handset screen is shown in the window's client area now.
RECT ShownScreenRect();
// Whether the window fills the desktop for the program's full screen.
bool IsDesktopFullScreen();
// The window's client area as 0xAARRGGBB pixels, as the desktop shows it; width and height filled.
std::vector<std::uint32_t> GrabDesktopWindowPixels(int* width, int* height);
// A click (press and release) of the desktop's pointer at a point of the window's client area.
void ClickDesktopWindow(POINT windowPoint);
// A key press (and release) of the Qt key `qtKey` as the desktop gives it to the window (an open
// popup menu takes it; otherwise it goes through the screen's key mapping).
void PressDesktopKey(int qtKey);
// Types on the desktop window's keyboard: one key press and release per character, each carrying
// the character as its text.
void TypeDesktopText(const std::wstring& text);

// ---- Input, as the handset's hardware would give it
// A key press (and release) of the Qt key `qtKey` (a Qt::Key value) through the screen's key
// mapping; `autoRepeat` marks a repeated press (which is dropped).
void PressQtKey(int qtKey, bool autoRepeat = false);
// A tap at a point of the screen (press and release); a double tap.
void Tap(POINT screenPoint);
void DoubleTap(POINT screenPoint);
// The stylus put down at `from`, moved to `to` in `steps` even moves (the queue served between
// them) and lifted there. The window pressed hears every move, as on the desktop.
void Drag(POINT from, POINT to, int steps = 8);
// The desktop's mouse wheel turned over a point of the screen: `angleDelta` in eighths of a
// degree, 120 a notch, positive away from the user (up). The queue is served afterwards.
void Wheel(POINT screenPoint, int angleDelta);

// ---- Running
// A Qt application, a message loop and a handset screen of the given dpi (0: the setting) for the
// test's lifetime, without CWinApp. Windows still alive at the end are destroyed.
class Session {
public:
    explicit Session(int dpi = 0);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

}  // namespace ui::testing
