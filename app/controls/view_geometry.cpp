/*
 * Turns a client size and a dpi into pixel rectangles, in integer arithmetic only.
 * ComputeViewGeometry takes a strip off the bottom, splits it from left to right into busy square,
 * status and speed, and centres the logo in the area above. FitStatusText is a second step, as it
 * needs measured text widths: it refits the status rectangle beside the speed text and picks the
 * font height.
 */
#include "app/controls/view_geometry.h"

#include <algorithm>

int ScaleForDpi(int x, int dpi)
{
    if (dpi <= 0)
        dpi = kBaseDpi;
    // Half the divisor is added so that the division rounds to the nearest pixel: 10 at 120 dpi is
    // 1248 / 96 = 13.
    return (x * dpi + kBaseDpi / 2) / kBaseDpi;
}

RECT LogoRect(const RECT& video, int logoWidth, int logoHeight)
{
    const int areaWidth = video.right - video.left;
    const int areaHeight = video.bottom - video.top;
    if (logoWidth <= 0 || logoHeight <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return RECT{0, 0, 0, 0};
    int width = 0;
    int height = 0;
    if (areaWidth == logoWidth || areaHeight == logoHeight) {
        width = logoWidth;
        height = logoHeight;
    } else if (logoWidth <= areaWidth && logoHeight <= areaHeight) {
        width = logoWidth * 3 / 2;
        height = logoHeight * 3 / 2;
    } else if (areaWidth * logoHeight < logoWidth * areaHeight) {
        // Compared exactly: integer quotients of the two aspects would let the logo overflow.
        width = areaWidth;
        // A 200x150 logo in a 100x100 area comes here, as 100 * 150 < 200 * 100, and becomes
        // 100x75.
        height = areaWidth * logoHeight / logoWidth;
    } else {
        height = areaHeight;
        width = areaHeight * logoWidth / logoHeight;
    }
    const int left = video.left + (areaWidth - width) / 2;
    const int top = video.top + (areaHeight - height) / 2;
    return RECT{left, top, left + width, top + height};
}

ViewGeometry ComputeViewGeometry(const RECT& client, int dpi, int logoWidth, int logoHeight)
{
    // At 96 dpi a 240x320 client has its strip at 304..320, with busy at 0..16, status at 16..170
    // and speed at 170..240.
    const int strip = ScaleForDpi(16, dpi);
    const int speedWidth = ScaleForDpi(70, dpi);
    const LONG width = client.right - client.left;
    const LONG bottom = client.bottom;
    ViewGeometry geometry;
    geometry.video = {0, 0, width, bottom - strip};
    geometry.busy = {0, bottom - strip, strip, bottom};
    geometry.status = {strip, bottom - strip, client.right - speedWidth, bottom};
    geometry.speed = {client.right - speedWidth, bottom - strip, client.right, bottom};
    geometry.logo = LogoRect(geometry.video, logoWidth, logoHeight);
    return geometry;
}

StatusLayout FitStatusText(const RECT& status, const RECT& speed, int speedTextWidth, int dpi,
                           const std::function<int(int)>& statusTextWidth)
{
    RECT room = status;
    room.right = speedTextWidth > 0 ? speed.right - speedTextWidth - ScaleForDpi(4, dpi) : speed.right;
    // A wide speed text may leave no room; the rectangle is then empty, not inverted.
    room.right = std::max(room.right, room.left);
    const int roomWidth = room.right - room.left;
    const int normal = ScaleForDpi(kStripFontHeight, dpi);
    const int least = ScaleForDpi(kLeastStatusFontHeight, dpi);
    const int width = statusTextWidth(normal);
    if (width <= roomWidth)
        return {room, normal};
    // Widths grow about in step with the height; the guess may round one short, so start above it.
    int height = std::clamp(normal * roomWidth / width + 1, least, normal - 1);
    // With 150 pixels of room and a text 180 wide at height 12, the guess is 12 * 150 / 180 + 1 =
    // 11, and measuring goes down from there.
    while (height > least && statusTextWidth(height) > roomWidth)
        --height;
    return {room, height};
}
