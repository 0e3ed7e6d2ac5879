#pragma once
// A start-up measuring hook: with TOVALU_FIRST_PAINT=file, the steady clock's time since its epoch
// (CLOCK_MONOTONIC, in nanoseconds) is appended to that file as one decimal line once a window's
// first paint has gone to the display. tools/startbench reads it. Unset, it costs one getenv.

namespace first_paint {

// Call before the QApplication is made (or after it: the probe then joins at once).
void InstallFromEnvironment();

}  // namespace first_paint
