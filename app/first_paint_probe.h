#pragma once
// The first paint of the program's windows: work that must wait until the window is on screen
// (so it does not delay it) runs after it, and a start-up measuring hook stamps it: with
// TOVALU_FIRST_PAINT=file, the steady clock's time since its epoch (CLOCK_MONOTONIC, in
// nanoseconds) is appended to that file as one decimal line once a window's first paint has gone
// to the display. tools/startbench reads it. Unset, it costs one getenv.
#include <functional>

namespace first_paint {

// Call before the QApplication is made (or after it: the probe then joins at once).
void InstallFromEnvironment();

// Runs `work` on the GUI thread once a window's first paint has gone to the display (at once when
// it already has).
void AfterFirstPaint(std::function<void()> work);

}  // namespace first_paint
