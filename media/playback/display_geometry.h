#pragma once
// Where a picture lands on the screen: turns the video size and the layout of the video area into
// the rectangle on screen and the part of the picture that is shown.
#include <optional>

struct DisplaySettings;

struct DisplayRect {
    int fullScreen = 0;
    int screenX = 0;      // top-left corner on screen
    int screenY = 0;
    int width = 0;        // size on screen
    int height = 0;
    int areaWidth = 0;    // the area the rectangle was fitted into
    int areaHeight = 0;
    int cropX = 0;        // the shown part of the picture
    int cropY = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// Empty when the video or the area has no size. Writes zoom mode 1 back into the settings when
// natural size (mode 0) does not fit.
std::optional<DisplayRect> CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings& settings);
