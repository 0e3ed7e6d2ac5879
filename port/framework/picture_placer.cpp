/*
 * Works out where a picture lands on a turned screen and copies it there. A viewport is first
 * clipped in turned coordinates, then mirrored, and its axes are swapped last to reach physical
 * pixels. PlacedArea does this for the rectangle's corners and PlacePicture for the pixels, so the
 * two must keep the same steps in the same order. The functions hold no state.
 */
#include "port/framework/picture_placer.h"

#include <algorithm>

namespace port::framework {

// For DIR_ROTATE_90 (5) the search stops at DIR_ROTATE_270 (3). The other directions are their own
// inverses.
int InverseDirection(int direction)
{
    // Eight directions: the one whose product with `direction` is no turn.
    for (int candidate = 0; candidate < 8; ++candidate)
        if (CombineDir(candidate, 0, direction) == 0)
            return candidate;
    // The loop returns before this: ToMatrix reads three flags, and the inverse of each of those
    // eight matrices is among them.
    return 0;
}

int FramebufferDirection(int nodeDirection, bool drawsThroughSystem, int systemTurn)
{
    if (drawsThroughSystem || systemTurn == 0)
        return nodeDirection;
    // The node's direction applies first, then the system's turn is undone. With both at
    // DIR_ROTATE_90 the result is 0, and an unturned node under that turn gets DIR_ROTATE_270.
    return CombineDir(InverseDirection(systemTurn), 0, nodeDirection);
}

void TurnedScreenSize(int direction, int physicalWidth, int physicalHeight, int& width, int& height)
{
    const bool swap = direction & DIR_SWAPXY;
    width = swap ? physicalHeight : physicalWidth;
    height = swap ? physicalWidth : physicalHeight;
}

// Example: a 240x320 screen with DIR_ROTATE_90 is 320x240 when turned. Viewport {10, 20, 100, 50}
// keeps x 10..109, mirrors y 20..69 to 170..219, and after the swap gives {170, 10, 50, 100}.
OutputRect PlacedArea(const OutputRect& viewport, int direction, int physicalWidth, int physicalHeight)
{
    int turnedWidth = 0, turnedHeight = 0;
    TurnedScreenSize(direction, physicalWidth, physicalHeight, turnedWidth, turnedHeight);
    const int left = std::max(viewport.x, 0);
    const int top = std::max(viewport.y, 0);
    const int right = std::min(viewport.x + viewport.width, turnedWidth);
    const int bottom = std::min(viewport.y + viewport.height, turnedHeight);
    if (right <= left || bottom <= top)
        return {0, 0, 0, 0};
    // The turned rectangle's corners, mirrored and swapped as PlacePicture does per pixel.
    int x0 = left, x1 = right - 1, y0 = top, y1 = bottom - 1;
    if (direction & DIR_MIRRORLEFTRIGHT) {
        // Corners are inclusive, and mirroring reverses their order, so the old right edge becomes
        // the new left one.
        x0 = turnedWidth - 1 - (right - 1);
        x1 = turnedWidth - 1 - left;
    }
    if (direction & DIR_MIRRORUPDOWN) {
        y0 = turnedHeight - 1 - (bottom - 1);
        y1 = turnedHeight - 1 - top;
    }
    if (direction & DIR_SWAPXY)
        return {y0, x0, y1 - y0 + 1, x1 - x0 + 1};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void PlacePicture(const std::uint16_t* picture, int picturePitch, const OutputRect& viewport,
                  int direction, const ScreenPixels& screen)
{
    int turnedWidth = 0, turnedHeight = 0;
    TurnedScreenSize(direction, screen.width, screen.height, turnedWidth, turnedHeight);
    const int left = std::max(viewport.x, 0);
    const int top = std::max(viewport.y, 0);
    const int right = std::min(viewport.x + viewport.width, turnedWidth);
    const int bottom = std::min(viewport.y + viewport.height, turnedHeight);
    const bool swap = direction & DIR_SWAPXY;
    const bool mirrorX = direction & DIR_MIRRORLEFTRIGHT;
    const bool mirrorY = direction & DIR_MIRRORUPDOWN;
    if (!swap && !mirrorX && !mirrorY) {
        // Not turned: whole rows at a time.
        for (int y = top; y < bottom && left < right; ++y)
            std::copy_n(picture + static_cast<std::ptrdiff_t>(y - viewport.y) * picturePitch + (left - viewport.x),
                        right - left, screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.pitchPixels + left);
        return;
    }
    // Mirrors use the turned sizes because they come before the swap. With a swap, one picture row
    // fills a physical column, which is why this path goes pixel by pixel.
    for (int y = top; y < bottom; ++y) {
        const std::uint16_t* source = picture + static_cast<std::ptrdiff_t>(y - viewport.y) * picturePitch;
        const int turnedY = mirrorY ? turnedHeight - 1 - y : y;
        for (int x = left; x < right; ++x) {
            const int turnedX = mirrorX ? turnedWidth - 1 - x : x;
            const int physicalX = swap ? turnedY : turnedX;
            const int physicalY = swap ? turnedX : turnedY;
            // Subtracting viewport.x skips the clipped part: with viewport.x = -5 the first pixel
            // drawn is the picture's sixth.
            screen.pixels[static_cast<std::ptrdiff_t>(physicalY) * screen.pitchPixels + physicalX] =
                source[x - viewport.x];
        }
    }
}

}  // namespace port::framework
