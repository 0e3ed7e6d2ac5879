#pragma once
// Where the main window puts its children and the video, from the screen's size and orientation.
// Pure arithmetic; the frame feeds it what it reads from the screen.
#include "media/playback/display_settings.h"
#include "port/win32/window_messages.h"

// Display orientations as the display-settings query answers them (its DMDO_* values).
inline constexpr int kOrientation0 = 0;
inline constexpr int kOrientation90 = 1;
inline constexpr int kOrientation270 = 4;

// 1 a landscape-native 320 x 240 screen, 2 a side of 480 pixels or more, 3 any other.
enum : int { SCREEN_CLASS_QVGA_LANDSCAPE = 1, SCREEN_CLASS_VGA = 2, SCREEN_CLASS_OTHER = 3 };
int DetectScreenClass(int screenWidth, int screenHeight, int orientation);

struct BarHeights {
    int panel;
    int slider;
};
BarHeights BarHeightsForScreenWidth(int screenWidth);

// The children's rectangles inside the frame's client area: the view on top, the play slider,
// the control panel at the bottom.
struct ChildLayout {
    RECT view;
    RECT slider;
    RECT panel;
};
ChildLayout LayoutChildRects(const RECT& client, int screenWidth);

struct DisplayLayoutInput {
    bool fullScreen = false;
    int screenClass = SCREEN_CLASS_OTHER;
    int orientation = kOrientation0;
    int screenWidth = 0;
    int screenHeight = 0;
    RECT videoRect{};  // the view's video rectangle, in the frame's client coordinates
    int workTop = 0;   // screen y of the frame's client area in the normal mode
    bool leftScreen = false;
};
// The layout of the video area handed to the play session.
DisplaySettings ComputeDisplaySettings(const DisplayLayoutInput& input);

// How far a portrait screen's full screen turns the picture to landscape: 270 degrees for the
// left-hand setting, else 90. The desktop shows that screen turned back by as much.
int FullScreenTurnFor(bool leftScreen);
