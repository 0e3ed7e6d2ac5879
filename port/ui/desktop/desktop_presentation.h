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

// The player's screen when TOVALU_SCREEN_DPI does not choose one: the 480x640 screen (192 dpi)
// when it fits the desktop's available area at its own size or larger, as the window opens
// (OpeningScale: a whole scale, room for a title bar), so that a window that would show the
// 240x320 screen at twice its size or more shows twice the detail instead; else 96 dpi. A turned
// (landscape) display needs the room turned too.
inline constexpr int kLargeScreenDpi = 192;
inline constexpr int kSmallScreenDpi = 96;
int DefaultScreenDpi(int availableWidth, int availableHeight, bool landscape);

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
