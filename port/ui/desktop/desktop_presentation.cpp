// The desktop presentation's arithmetic: the opening scale and the placement in the window.
#include "port/ui/desktop/desktop_presentation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ui {
namespace {
// Only 90 or 270 is ever stored, and ScreenView::Fit relies on it: 360 minus this gives 270 or 90,
// the two turns it handles.
std::atomic<int> g_fullScreenPictureTurn{270};
}  // namespace

int OpeningScale(int availableWidth, int availableHeight, int screenWidth, int screenHeight)
{
    if (screenWidth <= 0 || screenHeight <= 0)
        return 1;
    // Integer division keeps whole scales: 1920x1040 with a 480x640 screen gives 1000 / 640 = 1 by
    // height and 4 by width, so 1.
    const int byHeight = (availableHeight - kTitleBarAllowance) / screenHeight;
    const int byWidth = availableWidth / screenWidth;
    // The lower bound also catches the zero or negative quotient of an area too small.
    return std::clamp(std::min(byHeight, byWidth), 1, kMaxOpeningScale);
}

int DefaultScreenDpi(int availableWidth, int availableHeight, bool landscape)
{
    // The 480x640 screen, turned for a landscape display.
    const int width = landscape ? 640 : 480;
    const int height = landscape ? 480 : 640;
    const bool fits = availableWidth >= width && availableHeight - kTitleBarAllowance >= height;
    return fits ? kLargeScreenDpi : kSmallScreenDpi;
}

ScreenPlacement FitScreen(int areaWidth, int areaHeight, int screenWidth, int screenHeight)
{
    ScreenPlacement placement;
    // The default placement, scale 1.0 and an empty rectangle, also avoids dividing by zero.
    if (areaWidth <= 0 || areaHeight <= 0 || screenWidth <= 0 || screenHeight <= 0)
        return placement;
    // For 240x320 in 800x600, the smaller of 3.33 and 1.875 wins: 450x600 shown, with left 175.
    placement.scale = std::min(static_cast<double>(areaWidth) / screenWidth,
                               static_cast<double>(areaHeight) / screenHeight);
    const int width = std::min(areaWidth, static_cast<int>(std::lround(screenWidth * placement.scale)));
    const int height = std::min(areaHeight, static_cast<int>(std::lround(screenHeight * placement.scale)));
    // An odd spare pixel goes to the right or bottom border.
    const int left = (areaWidth - width) / 2;
    const int top = (areaHeight - height) / 2;
    placement.shown = RECT{left, top, left + width, top + height};
    return placement;
}

void SetFullScreenPictureTurn(int degrees)
{
    if (degrees == 90 || degrees == 270)
        g_fullScreenPictureTurn = degrees;
}

int FullScreenPictureTurn()
{
    return g_fullScreenPictureTurn.load();
}

}  // namespace ui
