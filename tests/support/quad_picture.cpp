/*
 * Fills three planes once, in the constructor, with four solid quadrants, and names the colour of
 * a pixel read back as RGB. The packed-pixel classifiers widen their fields to 0..255 and hand
 * over to ClassifyRgb, whose wide bands absorb the rounding of colour conversion.
 */
#include "tests/support/quad_picture.h"

#include <cstddef>

namespace testsupport {

const char* ColourName(Colour colour)
{
    switch (colour) {
    case Colour::Red: return "red";
    case Colour::Green: return "green";
    case Colour::Blue: return "blue";
    case Colour::White: return "white";
    default: return "other";
    }
}

Colour ClassifyRgb565(std::uint16_t pixel)
{
    // Each field is scaled by its own maximum, so a full one gives exactly 255: 0xF800 becomes
    // (255, 0, 0), red.
    return ClassifyRgb((pixel >> 11) * 255 / 31, ((pixel >> 5) & 63) * 255 / 63, (pixel & 31) * 255 / 31);
}

Colour ClassifyArgb(std::uint32_t pixel)
{
    return ClassifyRgb(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                       static_cast<int>(pixel & 0xFF));
}

Colour ClassifyRgb(int r, int g, int b)
{
    // Values from 60 to 200 are neither high nor low, so a grey (128, 128, 128) is Other, not the
    // nearest colour.
    auto high = [](int v) { return v > 200; };
    auto low = [](int v) { return v < 60; };
    if (high(r) && low(g) && low(b))
        return Colour::Red;
    if (low(r) && high(g) && low(b))
        return Colour::Green;
    if (low(r) && low(g) && high(b))
        return Colour::Blue;
    if (high(r) && high(g) && high(b))
        return Colour::White;
    return Colour::Other;
}

QuadPicture::QuadPicture(int width, int height, int pitch) : m_width(width), m_height(height), m_pitch(pitch)
{
    const int chromaPitch = pitch / 2;
    // Rounded up so that an odd last luma row still has chroma: 5 rows need 3.
    const int chromaRows = (height + 1) / 2;
    m_y.assign(static_cast<std::size_t>(pitch) * height, 128);
    m_u.assign(static_cast<std::size_t>(chromaPitch) * chromaRows, 128);
    m_v.assign(static_cast<std::size_t>(chromaPitch) * chromaRows, 128);
    struct Yuv {
        std::uint8_t y, u, v;
    };
    // BT.601, limited range.
    const Yuv quadrants[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    // The lower half adds 2 and the right half adds 1: in an 8x8 plane, (5, 2) picks entry 1,
    // green.
    auto quadrant = [&](int x, int y, int w, int h) { return quadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m_y[static_cast<std::size_t>(y) * pitch + x] = quadrant(x, y, width, height).y;
    for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            const Yuv c = quadrant(x, y, (width + 1) / 2, chromaRows);
            m_u[static_cast<std::size_t>(y) * chromaPitch + x] = c.u;
            m_v[static_cast<std::size_t>(y) * chromaPitch + x] = c.v;
        }
}

}  // namespace testsupport
