#pragma once
// Makes the shown picture (screen.h) out of a node's converted RGB565 picture: magnified by a
// whole factor (each pixel repeated, as the desktop shows the framebuffer at a whole-number
// scale), turned by a direction, and widened to 32 bits as the desktop widens the framebuffer's
// pixels, so the picture looks as it did when the desktop did that work on the whole framebuffer.
#include <cstdint>

#include "port/framework/screen.h"

namespace port::framework {

// `picture`: width x height RGB565 pixels, `pitch` pixels a row. The shown picture is width and
// height times `factor`, swapped when `direction` (DIR_* flags, as PlacePicture takes them) swaps
// the axes. Its presentation is left as it was.
void MakeShownPicture(const std::uint16_t* picture, int pitch, int width, int height, int factor, int direction,
                      ShownPicture& shown);

// One RGB565 pixel as 0xFFRRGGBB, each channel's high bits repeated into its low ones.
constexpr std::uint32_t WidenRgb565(std::uint16_t pixel)
{
    const std::uint32_t r = pixel >> 11, g = pixel >> 5 & 0x3F, b = pixel & 0x1F;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

}  // namespace port::framework
