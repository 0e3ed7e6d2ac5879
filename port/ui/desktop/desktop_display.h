#pragma once
// Whether there is a desktop to show the program's window on, answerable before Qt starts.

namespace ui {

// True when a display is named (DISPLAY or WAYLAND_DISPLAY) or a Qt platform is asked for with
// QT_QPA_PLATFORM (QT_QPA_PLATFORM=offscreen runs without a display). Empty values name nothing.
bool HasDisplay();

// Brings the desktop window that shows the handset screen in front of the desktop's other
// windows and asks for the keyboard: restored when minimised, raised and activated (the window
// manager may still decline). Nothing before the window exists.
void BringDesktopWindowToFront();

}  // namespace ui
