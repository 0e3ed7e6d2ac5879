#pragma once
// The view window's rectangles: the video area, the bottom strip with the busy square, the status
// and speed texts, and where the logo goes. Pure arithmetic over the client size, the dpi and the
// texts' measured widths.
#include <functional>

#include "port/win32/window_messages.h"

inline constexpr int kBaseDpi = 96;
// The strip's font height at 96 dpi, and the least a status text too wide for it shrinks to.
inline constexpr int kStripFontHeight = 12;
inline constexpr int kLeastStatusFontHeight = 9;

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

// Where the status text is drawn and in what font height.
struct StatusLayout {
    RECT rect;
    int fontHeight;
};
// The status text takes the strip's free width: from the busy square to a small gap before a shown
// speed text (speedTextWidth wide, right-aligned in `speed`; 0 when none is shown), else to the
// strip's end. Wider still, it gets a font just small enough, down to the least height, where it
// is cut. statusTextWidth(h) measures the status text at font height h.
StatusLayout FitStatusText(const RECT& status, const RECT& speed, int speedTextWidth, int dpi,
                           const std::function<int(int)>& statusTextWidth);
