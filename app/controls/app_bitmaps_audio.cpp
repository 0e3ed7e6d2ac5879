// The audio panel's level bars and row icons, drawn in code on grey 0x7F7F7F. Shapes have hard
// edges so no grey fringe is left once the grey is keyed out.
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/controls/app_bitmaps.h"

namespace {

// Nothing is clamped: a part above 255 would run into the channel beside it.
constexpr std::uint32_t Argb(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// Paints every pixel of the cell at (cellX, 0) whose centre, in 96 dpi units, `inside` accepts.
void Paint(ArgbImage& image, int scale, int cellX, int cellW, int cellH,
           const std::function<bool(float, float)>& inside, std::uint32_t colour)
{
    // The loops stay inside the cell, so a shape that reaches past it is cut off rather than drawn
    // into the neighbouring picture. The cell itself has to lie within the image.
    for (int y = 0; y < cellH * scale; ++y)
        for (int x = 0; x < cellW * scale; ++x) {
            // Testing in 96 dpi units lets the same shape serve any scale: at scale 2, pixel 3 has
            // its centre at 3.5 / 2 = 1.75.
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(scale);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(scale);
            if (inside(u, v))
                image.pixels[static_cast<std::size_t>(y) * image.width + cellX * scale + x] = colour;
        }
}

bool InBox(float u, float v, float left, float top, float right, float bottom)
{
    // The right and bottom edges are left out, so boxes that touch don't share a pixel.
    return u >= left && u < right && v >= top && v < bottom;
}

}  // namespace

ArgbImage DrawAudioBarsImage(int scale)
{
    // A scale of 0 or less would give an empty or negative size.
    scale = std::max(1, scale);
    ArgbImage image{kAudioBarsWidth * kAudioPictureCount * scale, kAudioBarsHeight * scale, {}};
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kAudioMaskArgb);
    // Seventeen bars of lit segments; each picture lights a different height per bar.
    constexpr int kBars = 17;
    constexpr int kSegments = 6;
    // The pitches fill the picture: 17 bars of 8 plus the 1 at the left make 137 wide, and 6
    // segments of 4.5 make 27 high.
    constexpr float kBarPitch = 8.0f;
    constexpr float kSegmentPitch = 4.5f;
    for (int picture = 0; picture < kAudioPictureCount; ++picture) {
        for (int bar = 0; bar < kBars; ++bar) {
            const float wave = std::sin(static_cast<float>(bar) * 0.7f + static_cast<float>(picture) * 1.6f) +
                               std::sin(static_cast<float>(bar) * 1.9f - static_cast<float>(picture) * 0.9f);
            // The two sines add up to between -2 and 2, so the rounded value can be 0 to 6; the
            // clamp keeps at least one segment lit. Bar 0 of picture 0 has wave 0 and lights 3.
            const int lit = std::clamp(static_cast<int>(std::lround(3.0f + wave * 1.6f)), 1, kSegments);
            for (int segment = 0; segment < kSegments; ++segment) {
                const float left = 1.0f + static_cast<float>(bar) * kBarPitch;
                // Segments count up from the bottom: segment 0 covers 24 to 27, segment 1 covers
                // 19.5 to 22.5.
                const float bottom = static_cast<float>(kAudioBarsHeight) - static_cast<float>(segment) * kSegmentPitch;
                std::uint32_t colour = Argb(40, 44, 48);
                // Lit segments are green up to the third, then two yellow, then red; with 4 lit,
                // three are green, one is yellow and two stay dark.
                if (segment < lit)
                    colour = segment >= 5 ? Argb(235, 72, 52) : segment >= 3 ? Argb(240, 200, 60) : Argb(80, 210, 110);
                Paint(image, scale, picture * kAudioBarsWidth, kAudioBarsWidth, kAudioBarsHeight,
                      [=](float u, float v) { return InBox(u, v, left, bottom - 3.0f, left + 6.0f, bottom); }, colour);
            }
        }
    }
    return image;
}

ArgbImage DrawAudioIconsImage(int scale)
{
    scale = std::max(1, scale);
    ArgbImage image{kAudioIconWidth * kAudioPictureCount * scale, kAudioIconHeight * scale, {}};
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kAudioMaskArgb);
    const std::uint32_t light = Argb(220, 222, 226);
    const std::uint32_t accent = Argb(255, 150, 40);
    auto cell = [&](int index, const std::function<bool(float, float)>& inside, std::uint32_t colour) {
        Paint(image, scale, index * kAudioIconWidth, kAudioIconWidth, kAudioIconHeight, inside, colour);
    };
    // 0: a note (the title).
    cell(0, [](float u, float v) { return std::hypot(u - 7.0f, v - 14.0f) < 3.2f; }, accent);
    cell(0, [](float u, float v) { return InBox(u, v, 9.0f, 3.0f, 10.5f, 14.0f); }, accent);
    cell(0, [](float u, float v) { return InBox(u, v, 9.0f, 3.0f, 15.0f, 5.5f); }, accent);
    // 1: a page with lines (the description).
    cell(1, [](float u, float v) { return InBox(u, v, 4.0f, 2.0f, 16.0f, 17.0f); }, light);
    cell(1, [](float u, float v) {
        // Whole rows with remainder 1 are 4, 7, 10 and 13, which gives four lines one unit high.
        return InBox(u, v, 6.0f, 4.0f, 14.0f, 15.0f) && static_cast<int>(v) % 3 == 1;
    }, Argb(60, 64, 70));
    // 2: a wave (the rate).
    cell(2, [](float u, float v) {
        // The distance is measured straight up and down, not square to the curve, so the line
        // looks thinner where it is steep. It stays between about 2.2 and 16.8, inside the cell's
        // 19.
        return std::fabs(v - (9.5f - 6.0f * std::sin((u - 1.0f) * 0.55f))) < 1.3f && u > 1.0f && u < 19.0f;
    }, Argb(90, 200, 240));
    // 3: a speaker (the channels).
    cell(3, [](float u, float v) { return InBox(u, v, 3.0f, 7.0f, 7.0f, 12.0f); }, light);
    // The half height grows from 2.5 at u = 7, matching the box before it, to nearly 7.5 at u =
    // 12.
    cell(3, [](float u, float v) { return u >= 7.0f && u < 12.0f && std::fabs(v - 9.5f) < 2.5f + (u - 7.0f); }, light);
    cell(3, [](float u, float v) {
        // Two rings around one centre, cut to the part right of 13; the outer one ends at 11 + 7.8
        // = 18.8, still inside the cell.
        const float r = std::hypot(u - 11.0f, v - 9.5f);
        return u > 13.0f && ((r > 4.0f && r < 5.3f) || (r > 6.5f && r < 7.8f));
    }, accent);
    return image;
}
