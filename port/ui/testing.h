#pragma once
// Test hooks of port/ui, from each level: the window core (popup menus, held keys, running the
// loop), the dialogs (message boxes) and the desktop (the screen, the desktop window, input, the
// test session). Tap and hold has its own (controls/tap_hold.h). Tests run Qt with
// QT_QPA_PLATFORM=offscreen.
#include "port/ui/core/testing_hooks.h"
#include "port/ui/desktop/testing_hooks.h"
#include "port/ui/dialogs/testing_hooks.h"
