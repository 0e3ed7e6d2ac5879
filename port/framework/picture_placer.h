#pragma once
// Puts a converted picture into the screen: turned by a direction and clipped to the screen.
#include <cstdint>

#include "port/framework/output_node.h"

namespace port::framework {

struct ScreenPixels {
    std::uint16_t* pixels;
    int width;        // physical, as the framebuffer lies in memory
    int height;
    int pitchPixels;  // pixels from one row to the next
};

// The direction that undoes `direction`: combined with it, no turn.
int InverseDirection(int direction);

// The direction a node places its picture into the framebuffer by. The framebuffer lies as the
// system shows the screen (screen.h). A node that draws through the system (GDI) is given
// directions in that screen already; one that writes the handset's panel is given them in the
// panel, which lies turned from the framebuffer by the system's turn, so that turn is undone.
int FramebufferDirection(int nodeDirection, bool drawsThroughSystem, int systemTurn);

// The screen as the direction turns it: height x width when the direction swaps the axes.
void TurnedScreenSize(int direction, int physicalWidth, int physicalHeight, int& width, int& height);

// The physical rectangle of the screen that PlacePicture fills for the viewport and direction
// (empty when nothing of it is on the screen).
OutputRect PlacedArea(const OutputRect& viewport, int direction, int physicalWidth, int physicalHeight);

// Draws `picture` (viewport.width x viewport.height RGB565, `picturePitch` pixels a row) at the
// viewport of the turned screen. Pixels outside the screen are left out; nothing else is touched.
void PlacePicture(const std::uint16_t* picture, int picturePitch, const OutputRect& viewport,
                  int direction, const ScreenPixels& screen);

}  // namespace port::framework
