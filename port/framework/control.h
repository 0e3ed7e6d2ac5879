#pragma once
// What the framework's own calls cannot set: the knobs the user interface and tests turn.
#include "port/framework/framework.h"

namespace port::framework {

// The screen's direction that GetOrientation answers (DIR_* flags).
void SetScreenOrientation(int direction);
// What QueryAdvanced answers for the feature (0 unless set).
void SetAdvancedFeature(int feature, int value);
// The capability word of "DRAW" nodes created afterwards (0 by default: not usable).
void SetDrawNodeCapability(int capability);
int DrawNodeCapability();
// The window of the framework's context, or null; safe from any thread.
HWND ContextWindow();

}  // namespace port::framework
