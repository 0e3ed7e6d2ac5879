/*
 * Draws the logo and the busy strip pixel by pixel and puts them, with the control images, into
 * the bitmap table. The logo's shapes go through one routine that turns the distance to a shape
 * into coverage and blends it over what is there, so later shapes lie on earlier ones; the busy
 * strip writes its pixels without blending. Drawing can run ahead on another thread: a shared
 * future carries the finished images from the start call to the registering call, which waits for
 * them. Without a start call, registering draws what the table lacks itself.
 */
#include "app/controls/app_bitmaps.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>

#include "app/frame/command_ids.h"
#include "port/ui/core/dc.h"

namespace {

struct Colour {
    float r, g, b;
};

std::uint32_t ToArgb(Colour c)
{
    // The clamp comes before the cast because a negative float has no defined unsigned value.
    // Adding 0.5 rounds to the nearest step: 0.55 gives 140.25 + 0.5, cut to 140.
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Colour FromArgb(std::uint32_t argb)
{
    // Alpha is dropped here and set to opaque again by ToArgb, so a pixel that is blended stays
    // opaque.
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f};
}

// A small canvas that blends shapes by their coverage, measured as the distance to a shape.
class Canvas {
public:
    Canvas(int width, int height) : m_image{width, height, std::vector<std::uint32_t>(width * height, 0xFF000000u)} {}

    void Blend(int x, int y, Colour c, float coverage)
    {
        // The shapes scan boxes that may reach past the canvas; this test keeps the index below
        // inside the pixel vector.
        if (x < 0 || y < 0 || x >= m_image.width || y >= m_image.height || coverage <= 0.0f)
            return;
        // Deep inside a wide shape the coverage is well above 1; uncapped, the blend would
        // overshoot the colour `c`.
        coverage = std::min(coverage, 1.0f);
        std::uint32_t& pixel = m_image.pixels[static_cast<std::size_t>(y) * m_image.width + x];
        const Colour old = FromArgb(pixel);
        pixel = ToArgb({old.r + (c.r - old.r) * coverage, old.g + (c.g - old.g) * coverage,
                        old.b + (c.b - old.b) * coverage});
    }

    void Set(int x, int y, std::uint32_t argb)
    {
        if (x >= 0 && y >= 0 && x < m_image.width && y < m_image.height)
            m_image.pixels[static_cast<std::size_t>(y) * m_image.width + x] = argb;
    }

    // A round-capped stroke from (x0, y0) to (x1, y1).
    void Stroke(float x0, float y0, float x1, float y1, float width, Colour c)
    {
        // The stroke reaches half its width plus half a pixel from its line, so a box widened by
        // the full width, with Shape's own margin, holds all of it.
        Shape(std::min(x0, x1) - width, std::min(y0, y1) - width, std::max(x0, x1) + width,
              std::max(y0, y1) + width, width, c, [=](float px, float py) {
                  const float dx = x1 - x0, dy = y1 - y0;
                  const float length2 = dx * dx + dy * dy;
                  // `t` is where the point falls along the segment, 0 at the start and 1 at the
                  // end. Clamping it measures points beyond an end from that end, which makes the
                  // round caps. A segment of no length takes t = 0 and becomes a dot.
                  float t = length2 > 0.0f ? ((px - x0) * dx + (py - y0) * dy) / length2 : 0.0f;
                  t = std::clamp(t, 0.0f, 1.0f);
                  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
              });
    }

    // An arc of a circle, angles in degrees (0 = right, counting clockwise on screen).
    void Arc(float cx, float cy, float radius, float fromDeg, float toDeg, float width, Colour c)
    {
        const float from = fromDeg * std::numbers::pi_v<float> / 180.0f;
        const float to = toDeg * std::numbers::pi_v<float> / 180.0f;
        Shape(cx - radius - width, cy - radius - width, cx + radius + width, cy + radius + width, width, c,
              [=](float px, float py) {
                  // atan2 gives -180 to 180 degrees, so the angle is raised by whole turns until
                  // it reaches `from`. For an arc from 0 to 180, a point straight above has -90,
                  // becomes 270 and lies outside. Angles are not lowered, so `from` has to be -180
                  // or more.
                  float angle = std::atan2(py - cy, px - cx);
                  while (angle < from)
                      angle += 2.0f * std::numbers::pi_v<float>;
                  if (angle <= to)
                      return std::abs(std::hypot(px - cx, py - cy) - radius);
                  // Outside the angles the nearest part of the arc is one of its two ends, which
                  // rounds them off. A 0 to 360 arc doesn't get here.
                  auto endDistance = [&](float a) {
                      return std::hypot(px - (cx + radius * std::cos(a)), py - (cy + radius * std::sin(a)));
                  };
                  return std::min(endDistance(from), endDistance(to));
              });
    }

    void Disc(float cx, float cy, float radius, Colour c)
    {
        // The distance is taken from the centre, so twice the radius goes in as the width for
        // Shape to halve.
        Shape(cx - radius, cy - radius, cx + radius, cy + radius, radius * 2.0f, c,
              [=](float px, float py) { return std::hypot(px - cx, py - cy); });
    }

    // Moves the pixels out but leaves width and height as they were, so nothing may be drawn on
    // the canvas afterwards.
    ArgbImage Take() { return std::move(m_image); }

private:
    template <class Distance>
    void Shape(float left, float top, float right, float bottom, float width, Colour c, Distance distance)
    {
        // Coverage falls from 1 to 0 over one pixel across the edge. With width 7, half is 3.5: a
        // pixel centre 3 away gets 1, one 3.5 away gets 0.5, one 4 away gets 0.
        const float half = width / 2.0f;
        for (int y = static_cast<int>(std::floor(top)) - 1; y <= static_cast<int>(std::ceil(bottom)) + 1; ++y)
            for (int x = static_cast<int>(std::floor(left)) - 1; x <= static_cast<int>(std::ceil(right)) + 1; ++x)
                Blend(x, y, c, half + 0.5f - distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
    }

    ArgbImage m_image;
};

// The word "Tovalu" in rounded strokes, lower case after the capital, on a baseline; `scale` 1
// makes it about 180 pixels wide.
void DrawWordmark(Canvas& canvas, float x, float baseline, float scale, Colour c)
{
    const float w = 7.0f * scale;     // stroke width
    const float xh = 30.0f * scale;   // x-height
    const float cap = 46.0f * scale;  // capital and ascender height
    const float gap = 5.0f * scale;
    // Rings are drawn with radius r - w / 2, so that their outer edge, not their middle, touches
    // the baseline and the x-height: at scale 1 that is 11.5 + 3.5 = 15.
    const float r = xh / 2.0f;  // bowl radius
    const float mid = baseline - r;
    // T
    canvas.Stroke(x, baseline - cap, x + 30.0f * scale, baseline - cap, w, c);
    canvas.Stroke(x + 15.0f * scale, baseline - cap, x + 15.0f * scale, baseline, w, c);
    // After a letter `x` moves on by its width and the gap. At scale 1 the steps are 35, 35, 32,
    // 35 and 12, and the last letter takes 30: 179 in all.
    x += 30.0f * scale + gap;
    // o
    canvas.Arc(x + r, mid, r - w / 2.0f, 0.0f, 360.0f, w, c);
    x += xh + gap;
    // v
    canvas.Stroke(x, baseline - xh + w / 2.0f, x + xh * 0.45f, baseline - w / 2.0f, w, c);
    canvas.Stroke(x + xh * 0.45f, baseline - w / 2.0f, x + xh * 0.9f, baseline - xh + w / 2.0f, w, c);
    x += xh * 0.9f + gap;
    // a
    canvas.Arc(x + r, mid, r - w / 2.0f, 0.0f, 360.0f, w, c);
    canvas.Stroke(x + xh - w / 2.0f, baseline - xh + w / 2.0f, x + xh - w / 2.0f, baseline - w / 2.0f, w, c);
    x += xh + gap;
    // l
    canvas.Stroke(x + w / 2.0f, baseline - cap, x + w / 2.0f, baseline - w / 2.0f, w, c);
    x += w + gap;
    // u
    canvas.Stroke(x + w / 2.0f, baseline - xh + w / 2.0f, x + w / 2.0f, mid, w, c);
    // With y pointing down, 0 to 180 degrees is the lower half of the ring; it joins the left
    // stroke at `mid`.
    canvas.Arc(x + r, mid, r - w / 2.0f, 0.0f, 180.0f, w, c);
    canvas.Stroke(x + xh - w / 2.0f, baseline - xh + w / 2.0f, x + xh - w / 2.0f, baseline - w / 2.0f, w, c);
}

}  // namespace

ArgbImage DrawLogoImage()
{
    Canvas canvas(kLogoWidth, kLogoHeight);
    // A deep blue wash that fades to black at the edges.
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            // Both offsets run from -1 to about 1 across the image. The centre has glow 1 and the
            // middle of the top row 0; the 0.6 stretches the glow sideways, leaving about 0.23 at
            // the middle of the left edge.
            const float dx = (static_cast<float>(x) - kLogoWidth / 2.0f) / (kLogoWidth / 2.0f);
            const float dy = (static_cast<float>(y) - kLogoHeight / 2.0f) / (kLogoHeight / 2.0f);
            const float glow = std::max(0.0f, 1.0f - std::sqrt(dx * dx * 0.6f + dy * dy));
            canvas.Set(x, y, ToArgb({0.02f + 0.05f * glow, 0.05f + 0.12f * glow, 0.12f + 0.33f * glow}));
        }
    }
    const Colour orange{1.0f, 0.55f, 0.1f};
    const Colour white{0.96f, 0.97f, 1.0f};
    // The play badge: an orange ring around a white triangle.
    canvas.Arc(32.0f, 62.0f, 19.0f, 0.0f, 360.0f, 4.5f, orange);
    // Thirteen strokes fan out from the left side to the tip at (42, 62) and fill the triangle.
    // They start 22 / 12 = 1.83 pixels apart, less than their width of 2.5, so no gaps show.
    for (int i = 0; i <= 12; ++i) {
        const float t = static_cast<float>(i) / 12.0f;
        canvas.Stroke(26.0f, 51.0f + 22.0f * t, 42.0f, 62.0f, 2.5f, white);
    }
    canvas.Stroke(26.0f, 51.0f, 26.0f, 73.0f, 2.5f, white);
    // At scale 0.86 the word is about 154 pixels wide and ends near x = 216, just short of the
    // underline's end at 218.
    DrawWordmark(canvas, 62.0f, 80.0f, 0.86f, white);
    // An underline in the badge's colour.
    canvas.Stroke(62.0f, 95.0f, 218.0f, 95.0f, 3.0f, orange);
    return canvas.Take();
}

ArgbImage DrawBusyStripImage()
{
    ArgbImage strip{kBusyFrameSize * kBusyFrameCount, kBusyFrameSize,
                    std::vector<std::uint32_t>(kBusyFrameSize * kBusyFrameCount * kBusyFrameSize, kBusyMaskArgb)};
    // Twelve dots on a ring; the lit dot goes round, with a fading tail. Hard edges keep the
    // magenta mask clean.
    constexpr float kCentre = kBusyFrameSize / 2.0f;
    // A dot reaches 5.5 + 1.6 = 7.1 pixels from the centre, less than the 8 to the frame's edge,
    // so it can't spill into the next frame.
    constexpr float kRing = 5.5f;
    constexpr float kDot = 1.6f;
    for (int frame = 0; frame < kBusyFrameCount; ++frame) {
        for (int dot = 0; dot < kBusyFrameCount; ++dot) {
            // The quarter turn taken off puts dot 0 at the top; as y points down, higher dots
            // follow clockwise.
            const float angle = (static_cast<float>(dot) / kBusyFrameCount) * 2.0f * std::numbers::pi_v<float> -
                                std::numbers::pi_v<float> / 2.0f;
            const float cx = kCentre + kRing * std::cos(angle);
            const float cy = kCentre + kRing * std::sin(angle);
            // Age is how many frames ago the dot was the lit one; adding the count keeps the
            // remainder from going negative. In frame 1, dot 11 has (1 - 11 + 12) % 12 = 2 and
            // light 0.5, while dot 2 has 11 and stays dim.
            const int age = (frame - dot + kBusyFrameCount) % kBusyFrameCount;
            const float light = age < 4 ? 1.0f - 0.25f * static_cast<float>(age) : 0.0f;
            const std::uint32_t colour =
                ToArgb({0.25f + 0.75f * light, 0.25f + 0.4f * light, 0.25f + 0.05f * light});
            for (int y = 0; y < kBusyFrameSize; ++y)
                for (int x = 0; x < kBusyFrameSize; ++x)
                    if (std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy) <= kDot)
                        strip.pixels[static_cast<std::size_t>(y) * strip.width + frame * kBusyFrameSize + x] = colour;
        }
    }
    return strip;
}

namespace {

struct DrawnBitmap {
    UINT id;
    ArgbImage image;
};

// Draws the bitmaps that are not in the table yet (all of them when `all`).
std::vector<DrawnBitmap> DrawBitmaps(bool all)
{
    std::vector<DrawnBitmap> drawn;
    // With `all` set the table isn't asked at all, so the drawing thread doesn't touch it.
    const auto wanted = [all](UINT id) { return all || !ui::HasBitmapResource(id); };
    if (wanted(IDB_LOGO))
        drawn.push_back({IDB_LOGO, DrawLogoImage()});
    if (wanted(IDB_BUSY))
        drawn.push_back({IDB_BUSY, DrawBusyStripImage()});
    // Counts on the control images' ids being consecutive, 136 to 149.
    for (UINT id = IDB_SLIDER_THUMB; id <= IDB_VOLUME_KNOB_DOWN; ++id)
        if (wanted(id))
            drawn.push_back({id, DrawControlImage(id)});
    return drawn;
}

// Holds the one future both calls below share. There is no lock around it, so both belong on the
// same thread. If nobody collects the result, the future's destructor at exit waits for the
// drawing to end.
std::future<std::vector<DrawnBitmap>>& BitmapsInTheMaking()
{
    static std::future<std::vector<DrawnBitmap>> pending;
    return pending;
}

}  // namespace

void StartDrawingAppBitmaps()
{
    auto& pending = BitmapsInTheMaking();
    // A repeated call while a result is waiting does nothing. The async policy makes the work
    // start on its own thread instead of being put off until get().
    if (!pending.valid())
        pending = std::async(std::launch::async, [] { return DrawBitmaps(true); });
}

void RegisterAppBitmaps()
{
    auto& pending = BitmapsInTheMaking();
    // get() waits for the drawing, passes on an exception thrown there and leaves the future
    // invalid, so a second call takes the other branch and draws just what the table lacks.
    std::vector<DrawnBitmap> drawn = pending.valid() ? pending.get() : DrawBitmaps(false);
    // The thread drew all the bitmaps without looking at the table, so ids already there are
    // skipped here.
    for (DrawnBitmap& bitmap : drawn)
        if (!ui::HasBitmapResource(bitmap.id))
            ui::RegisterBitmapResource(bitmap.id, bitmap.image.width, bitmap.image.height,
                                       std::move(bitmap.image.pixels));
}
