#pragma once
// How the desktop window shows the handset screen: scaled to the window with its aspect kept, and
// turned while the program's full screen is on. Only the presentation scales: the program's
// windows, taps and drawing keep the handset's coordinates. Pure arithmetic, no Qt.
#include "port/ui/core/ui_types.h"

namespace ui {

// Room left for the window manager's title bar, which is not known before the window is shown.
inline constexpr int kTitleBarAllowance = 40;
inline constexpr int kMaxOpeningScale = 3;

// The whole-number scale (1 to 3) the window opens at: the largest at which the handset screen
// and a title bar fit the desktop's available area; 1 when not even that fits.
int OpeningScale(int availableWidth, int availableHeight, int screenWidth, int screenHeight);

// A screen of screenWidth x screenHeight shown inside an area: the largest scale at which it fits,
// centred, the rest of the area left as a border.
struct ScreenPlacement {
    double scale = 1.0;
    RECT shown{0, 0, 0, 0};  // in the area's coordinates
};
ScreenPlacement FitScreen(int areaWidth, int areaHeight, int screenWidth, int screenHeight);

// The program's full screen draws its picture turned for a portrait handset held sideways: by 270
// degrees (the player's default) or by 90. The desktop shows that screen turned back by as much,
// so the picture stands upright. 270 unless set; other values are ignored.
void SetFullScreenPictureTurn(int degrees);
int FullScreenPictureTurn();

}  // namespace ui
