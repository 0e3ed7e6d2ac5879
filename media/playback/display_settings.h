#pragma once
// The layout of the video area that the main window hands to the play session, the player and the
// video output.
#include <cstdint>

struct DisplaySettings {
    std::int32_t nFullScreen = 0;  // 0 window, 1 full screen
    std::int32_t nScreenClass = 0;
    std::int32_t nZoomMode = 1;  // 0 natural, 1 fit, 2 fill (crop), 3 stretch
    std::int32_t nAreaX = 0;
    std::int32_t nAreaY = 0;
    std::int32_t nAreaWidth = 0;
    std::int32_t nAreaHeight = 0;
    std::int32_t nScreenWidth = 0;
    std::int32_t nScreenHeight = 0;
    std::int32_t nRotation = 0;  // degrees: 0, 90 or 270
    std::int32_t nSystemRotation = 0;
    float fAspect = 1.0f;
};
