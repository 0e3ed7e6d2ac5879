/*
 * Works out the screen class, the child rectangles and the video area from measurements passed in,
 * without touching a window. LayoutChildRects takes its bar heights from BarHeightsForScreenWidth.
 * ComputeDisplaySettings receives the screen class ready-made and uses FullScreenTurnFor only for
 * full screen on an unrotated portrait screen.
 */
#include "app/frame/screen_layout.h"

int DetectScreenClass(int screenWidth, int screenHeight, int orientation)
{
    // The same panel measures 320 x 240 unrotated and 240 x 320 when turned. A 240 x 320 screen at
    // orientation 0 is therefore natively portrait and ends as SCREEN_CLASS_OTHER.
    const bool landscapeNative = (orientation == kOrientation0 && screenWidth == 320 && screenHeight == 240) ||
                                 (orientation != kOrientation0 && screenWidth == 240 && screenHeight == 320);
    if (landscapeNative)
        return SCREEN_CLASS_QVGA_LANDSCAPE;
    if (screenWidth >= 480 || screenHeight >= 480)
        return SCREEN_CLASS_VGA;
    return SCREEN_CLASS_OTHER;
}

BarHeights BarHeightsForScreenWidth(int screenWidth)
{
    // Goes by width, not by class: a 320 x 480 screen is SCREEN_CLASS_VGA but gets the small bars.
    if (screenWidth >= 480)
        return {60, 26};
    return {30, 13};
}

ChildLayout LayoutChildRects(const RECT& client, int screenWidth)
{
    const BarHeights bars = BarHeightsForScreenWidth(screenWidth);
    // Stacked from the bottom up with shared edges, so no gap is left: for a client bottom of 268
    // and small bars the panel starts at 238, the slider at 225, and the view ends there.
    const LONG panelTop = client.bottom - bars.panel;
    const LONG sliderTop = panelTop - bars.slider;
    ChildLayout layout;
    layout.view = client;
    layout.view.bottom = sliderTop;
    layout.slider = {client.left, sliderTop, client.right, panelTop};
    layout.panel = {client.left, panelTop, client.right, client.bottom};
    return layout;
}

DisplaySettings ComputeDisplaySettings(const DisplayLayoutInput& input)
{
    // Any orientation other than 90 or 270 degrees leaves the rotation at 0.
    int rotation = 0;
    if (input.orientation == kOrientation90)
        rotation = 90;
    else if (input.orientation == kOrientation270)
        rotation = 270;

    DisplaySettings display;
    display.nFullScreen = input.fullScreen ? 1 : 0;
    display.nScreenClass = input.screenClass;
    display.nZoomMode = 1;
    display.nRotation = rotation;
    display.nSystemRotation = rotation;
    display.fAspect = 1.0f;
    if (!input.fullScreen) {
        display.nAreaX = input.videoRect.left;
        // videoRect is in client coordinates; workTop moves it to screen coordinates.
        display.nAreaY = input.videoRect.top + input.workTop;
        display.nAreaWidth = input.videoRect.right - input.videoRect.left;
        display.nAreaHeight = input.videoRect.bottom - input.videoRect.top;
        display.nScreenWidth = input.screenWidth;
        display.nScreenHeight = input.screenHeight;
        return display;
    }
    display.nAreaX = 0;
    display.nAreaY = 0;
    // A 240 x 320 screen gives a 320 x 240 area here. A square or already rotated screen keeps its
    // own size and rotation.
    if (rotation == 0 && input.screenWidth < input.screenHeight) {
        // A portrait screen turns the picture to landscape; the system keeps its rotation.
        display.nAreaWidth = display.nScreenWidth = input.screenHeight;
        display.nAreaHeight = display.nScreenHeight = input.screenWidth;
        display.nRotation = FullScreenTurnFor(input.leftScreen);
    } else {
        display.nAreaWidth = display.nScreenWidth = input.screenWidth;
        display.nAreaHeight = display.nScreenHeight = input.screenHeight;
    }
    return display;
}

int FullScreenTurnFor(bool leftScreen)
{
    return leftScreen ? 270 : 90;
}
