#pragma once
// The view window's rectangles: the video area, the bottom strip with the busy square, the status
// and speed texts, and where the logo goes. Pure arithmetic over the client size and the dpi.
#include "port/win32/window_messages.h"

inline constexpr int kBaseDpi = 96;

// S(x) = (x * dpi + 48) / 96. A dpi that could not be read (0 or negative) counts as 96, so the
// strip never gets a zero or negative height.
int ScaleForDpi(int x, int dpi);

// The logo's place in the video rectangle: at its own size when a side matches, at 1.5 times
// when it fits, else scaled down with its aspect. Empty for an empty logo or area.
RECT LogoRect(const RECT& video, int logoWidth, int logoHeight);

struct ViewGeometry {
    RECT video;
    RECT busy;
    RECT status;
    RECT speed;
    RECT logo;
};
ViewGeometry ComputeViewGeometry(const RECT& client, int dpi, int logoWidth, int logoHeight);
