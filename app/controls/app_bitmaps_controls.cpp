// The control panel's buttons and volume knob and the play slider's thumb, drawn in code on
// magenta. Edges are smoothed against a colour close to what lies behind each image, so no
// magenta fringe is left when the windows key magenta out.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include "app/controls/app_bitmaps.h"

namespace {

struct Rgb {
    float r, g, b;
};

// `t` 0 gives `a` and 1 gives `b`; it isn't clamped, so callers keep it between 0 and 1.
Rgb Mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Grey(float level)
{
    return {level, level, level};
}

constexpr Rgb kWhite{0.96f, 0.96f, 0.97f};
constexpr Rgb kOrangeTop{1.0f, 0.66f, 0.28f};
constexpr Rgb kOrangeBottom{0.86f, 0.38f, 0.04f};
constexpr Rgb kMutedRed{1.0f, 0.38f, 0.33f};

// Shapes are tests of a point (in pixels, pixel centres at .5) against the shape; the canvas
// counts 4 x 4 samples per pixel and lays each shape over the ones before.
class IconCanvas {
public:
    // Alpha starts at 0, so the black starting colour has no weight in what is laid over it.
    IconCanvas(int width, int height)
        : m_width(width), m_height(height), m_colour(static_cast<std::size_t>(width) * height, Rgb{0, 0, 0}),
          m_alpha(static_cast<std::size_t>(width) * height, 0.0f)
    {
    }

    // `inside` is asked at 16 points of each pixel, at 0.125, 0.375, 0.625 and 0.875 both ways,
    // but `paint` once, at the centre, and just for pixels that were hit.
    template <class Inside, class Paint>
    void Fill(Inside inside, Paint paint, float opacity = 1.0f)
    {
        constexpr int kSamples = 4;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                int hits = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx)
                        hits += inside(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSamples,
                                       static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSamples);
                // Besides saving work, this keeps `total` above 0 for the division below, as long
                // as the opacity is above 0.
                if (hits == 0)
                    continue;
                const float a = opacity * static_cast<float>(hits) / (kSamples * kSamples);
                const std::size_t at = static_cast<std::size_t>(y) * m_width + x;
                const Rgb c = paint(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                // The new shape covers its share and the old content keeps the rest. Half coverage
                // over a pixel of alpha 0.5 leaves 0.25 of the old and a total of 0.75, so the
                // colours mix two to one; dividing by the total keeps the stored colour free of
                // alpha.
                const float under = m_alpha[at] * (1.0f - a);
                const float total = a + under;
                m_colour[at] = {(c.r * a + m_colour[at].r * under) / total, (c.g * a + m_colour[at].g * under) / total,
                                (c.b * a + m_colour[at].b * under) / total};
                m_alpha[at] = total;
            }
        }
    }

    template <class Inside>
    void Fill(Inside inside, Rgb colour, float opacity = 1.0f)
    {
        // An Rgb argument picks this overload as the more specialised one; the lambda made here
        // isn't an Rgb, so the call goes to the general one and doesn't come back.
        Fill(inside, [colour](float, float) { return colour; }, opacity);
    }

    // Nearly empty pixels become magenta; partly covered ones are blended with `matte`, the
    // colour the image will mostly be shown on.
    ArgbImage Keyed(Rgb matte) const
    {
        ArgbImage image{m_width, m_height, std::vector<std::uint32_t>(m_colour.size(), kMaskArgb)};
        for (std::size_t i = 0; i < m_colour.size(); ++i) {
            // Keying by colour leaves a pixel either fully clear or fully solid, so faint edge
            // pixels are dropped and keep the magenta they started with.
            if (m_alpha[i] < 0.2f)
                continue;
            // At alpha 0.5 the pixel ends halfway between matte and drawn colour, which passes for
            // a soft edge on a background near the matte.
            const Rgb c = Mix(matte, m_colour[i], m_alpha[i]);
            auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            std::uint32_t argb = 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
            // Never the transparent colour itself.
            if (argb == kMaskArgb)
                argb = 0xFFFE00FE;
            image.pixels[i] = argb;
        }
        return image;
    }

private:
    int m_width;
    int m_height;
    std::vector<Rgb> m_colour;
    std::vector<float> m_alpha;
};

auto Disc(float cx, float cy, float radius)
{
    // The shape tests capture their numbers by value, so they stay usable after the function that
    // made them returns.
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) <= radius; };
}

auto Box(float left, float top, float right, float bottom)
{
    return [=](float x, float y) { return x >= left && x < right && y >= top && y < bottom; };
}

auto RoundBox(float left, float top, float right, float bottom, float radius)
{
    return [=](float x, float y) {
        if (x < left || x >= right || y < top || y >= bottom)
            return false;
        // `dx` and `dy` tell how far the point lies beyond the corner circles' centres, 0 along
        // the straight sides. In a box from (0, 0) with radius 5, the point (0.5, 0.5) has 4.5
        // both ways; 40.5 is more than 25, so it is outside.
        const float dx = std::max({left + radius - x, 0.0f, x - (right - radius)});
        const float dy = std::max({top + radius - y, 0.0f, y - (bottom - radius)});
        return dx * dx + dy * dy <= radius * radius;
    };
}

// A convex polygon given clockwise on screen (y down).
auto Convex(std::vector<std::pair<float, float>> points)
{
    return [points = std::move(points)](float x, float y) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [x0, y0] = points[i];
            const auto [x1, y1] = points[(i + 1) % points.size()];
            // The cross product is negative when the point lies to the left of the edge's
            // direction, which is outside for clockwise points. For the edge (0, 0) to (10, 0),
            // the point (5, 3) gives 30 and passes. Points listed the other way round would reject
            // the inside.
            if ((x1 - x0) * (y - y0) - (y1 - y0) * (x - x0) < 0.0f)
                return false;
        }
        return true;
    };
}

// A stroke with round ends from (x0, y0) to (x1, y1).
auto Stroke(float x0, float y0, float x1, float y1, float width)
{
    return [=](float x, float y) {
        const float dx = x1 - x0, dy = y1 - y0;
        const float length2 = dx * dx + dy * dy;
        // Clamping to the segment gives the round ends; a stroke of no length counts as a dot
        // instead of dividing by 0.
        const float t = length2 > 0.0f ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0f, 1.0f) : 0.0f;
        return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2.0f;
    };
}

// A circular arc between two angles in degrees (0 to the right, counting clockwise on screen).
auto Arc(float cx, float cy, float radius, float width, float fromDeg, float toDeg)
{
    const float from = fromDeg * std::numbers::pi_v<float> / 180.0f;
    const float to = toDeg * std::numbers::pi_v<float> / 180.0f;
    return [=](float x, float y) {
        // The angle is used as atan2 gives it, so the range has to lie within -180 to 180, with
        // `from` the smaller; a range across the left side won't work. -50 to 50 spans the right
        // side. The ends are cut straight along the radius, not rounded.
        const float angle = std::atan2(y - cy, x - cx);
        return angle >= from && angle <= to && std::abs(std::hypot(x - cx, y - cy) - radius) <= width / 2.0f;
    };
}

// A vertical gradient between two colours over [top, bottom).
auto Vertical(Rgb top, Rgb bottom, float y0, float y1)
{
    // Above y0 and below y1 the end colours go on unchanged. The two heights must differ, as their
    // difference is the divisor.
    return [=](float, float y) { return Mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f)); };
}

// The round button every panel image sits on: dark glass, or orange while pressed.
void Badge(IconCanvas& canvas, float size, bool pressed)
{
    const float c = size / 2.0f;
    // The 0.3 keeps the round edge just inside the image, leaving room for its smoothing.
    const float r = size / 2.0f - 0.3f;
    // This disc shows as a rim one pixel wide, since the gradient disc laid over it has a radius
    // smaller by 1.
    canvas.Fill(Disc(c, c, r), pressed ? Rgb{1.0f, 0.82f, 0.6f} : Grey(0.6f));
    if (pressed)
        canvas.Fill(Disc(c, c, r - 1.0f), Vertical(kOrangeTop, kOrangeBottom, 0.0f, size));
    else
        canvas.Fill(Disc(c, c, r - 1.0f), Vertical(Grey(0.34f), Grey(0.05f), 0.0f, size));
    // A faint shine on the upper half.
    canvas.Fill([=](float x, float y) { return y < c && std::hypot(x - c, (y - c) * 1.7f) <= r - 1.5f; },
                Rgb{1.0f, 1.0f, 1.0f}, 0.16f);
}

// Grey isn't constexpr, so this may be set as late as program start-up; another file's static
// initialiser mustn't draw these images.
const Rgb kPanelMatte = Grey(0.25f);

ArgbImage PlayImage(bool pressed)
{
    const float s = kPlayButtonSize;
    IconCanvas canvas(kPlayButtonSize, kPlayButtonSize);
    Badge(canvas, s, pressed);
    // The triangle sits right of the middle by its outline, but its centre of area is at (0.38 +
    // 0.38 + 0.75) / 3 = 0.503 of the size, so it looks centred.
    canvas.Fill(Convex({{s * 0.38f, s * 0.27f}, {s * 0.75f, s * 0.5f}, {s * 0.38f, s * 0.73f}}), kWhite);
    return canvas.Keyed(kPanelMatte);
}

ArgbImage PauseImage(bool pressed)
{
    const float s = kPlayButtonSize;
    IconCanvas canvas(kPlayButtonSize, kPlayButtonSize);
    Badge(canvas, s, pressed);
    // The two bars mirror each other around 0.5. At size 17 each is 2.2 pixels wide, so their side
    // edges come out partly covered.
    canvas.Fill(Box(s * 0.32f, s * 0.28f, s * 0.45f, s * 0.72f), kWhite);
    canvas.Fill(Box(s * 0.55f, s * 0.28f, s * 0.68f, s * 0.72f), kWhite);
    return canvas.Keyed(kPanelMatte);
}

// A loudspeaker facing right, on the left half of the button.
void Speaker(IconCanvas& canvas, float s)
{
    // Box and cone overlap between 0.3 and 0.34 of the size, so no seam shows where they meet.
    canvas.Fill(Box(s * 0.2f, s * 0.4f, s * 0.34f, s * 0.6f), kWhite);
    canvas.Fill(Convex({{s * 0.3f, s * 0.4f}, {s * 0.52f, s * 0.22f}, {s * 0.52f, s * 0.78f}, {s * 0.3f, s * 0.6f}}),
                kWhite);
}

ArgbImage MuteImage(bool pressed)
{
    const float s = kPanelButtonSize;
    IconCanvas canvas(kPanelButtonSize, kPanelButtonSize);
    Badge(canvas, s, pressed);
    Speaker(canvas, s);
    // The sound waves: radii of 2.88 and 4.96 at size 16 with a width of 1.2 leave about 0.9 pixel
    // between them. The crossed-out speaker is UnmuteImage's.
    canvas.Fill(Arc(s * 0.5f, s * 0.5f, s * 0.18f, 1.2f, -50.0f, 50.0f), kWhite);
    canvas.Fill(Arc(s * 0.5f, s * 0.5f, s * 0.31f, 1.2f, -50.0f, 50.0f), kWhite);
    return canvas.Keyed(kPanelMatte);
}

ArgbImage UnmuteImage(bool pressed)
{
    const float s = kPanelButtonSize;
    IconCanvas canvas(kPanelButtonSize, kPanelButtonSize);
    Badge(canvas, s, pressed);
    Speaker(canvas, s);
    // Red stands out on the dark glass but hardly on the orange of the pressed button, where the
    // cross is white.
    const Rgb cross = pressed ? kWhite : kMutedRed;
    canvas.Fill(Stroke(s * 0.6f, s * 0.38f, s * 0.8f, s * 0.62f, 1.5f), cross);
    canvas.Fill(Stroke(s * 0.6f, s * 0.62f, s * 0.8f, s * 0.38f, 1.5f), cross);
    return canvas.Keyed(kPanelMatte);
}

ArgbImage FullScreenImage(bool pressed)
{
    const float s = kPanelButtonSize;
    IconCanvas canvas(kPanelButtonSize, kPanelButtonSize);
    Badge(canvas, s, pressed);
    // Four corners pointing outwards.
    const float a = s * 0.27f, b = s * 0.73f, arm = s * 0.17f, w = 1.4f;
    // Each entry is a corner and the directions of its two arms, which run inwards along the
    // sides. At size 16 the left arms end at 7.04 and the right ones at 8.96, so the corners stay
    // apart.
    for (const auto& [x, y, dx, dy] : {std::tuple{a, a, 1.0f, 1.0f}, std::tuple{b, a, -1.0f, 1.0f},
                                       std::tuple{a, b, 1.0f, -1.0f}, std::tuple{b, b, -1.0f, -1.0f}}) {
        canvas.Fill(Stroke(x, y, x + dx * arm, y, w), kWhite);
        canvas.Fill(Stroke(x, y, x, y + dy * arm, w), kWhite);
    }
    return canvas.Keyed(kPanelMatte);
}

ArgbImage KnobImage(bool pressed)
{
    const float s = kVolumeKnobSize;
    const float c = s / 2.0f;
    IconCanvas canvas(kVolumeKnobSize, kVolumeKnobSize);
    // The dark disc has radius 5.7 and the one over it 4.8, which leaves a rim of 0.9 pixel.
    canvas.Fill(Disc(c, c, c - 0.3f), Grey(0.22f));
    if (pressed)
        canvas.Fill(Disc(c, c, c - 1.2f), Vertical(kOrangeTop, kOrangeBottom, 0.0f, s));
    else
        canvas.Fill(Disc(c, c, c - 1.2f), Vertical(Grey(0.98f), Grey(0.62f), 0.0f, s));
    canvas.Fill(Disc(c, c, 1.3f), pressed ? Rgb{0.55f, 0.22f, 0.0f} : Grey(0.45f));
    // The knob and the thumb pass their own mattes, since their edges meet other colours than the
    // panel buttons' do.
    return canvas.Keyed(Grey(0.3f));
}

ArgbImage ThumbImage(bool pressed)
{
    const float w = kSliderThumbWidth;
    const float h = kSliderThumbHeight;
    IconCanvas canvas(kSliderThumbWidth, kSliderThumbHeight);
    // The grey shape shows as a border: the inner box is inset by 1 and its corner radius is 1
    // smaller, so both share their corner centres and the border keeps its width round the bends.
    canvas.Fill(RoundBox(0.0f, 0.0f, w, h, 5.0f), Grey(110.0f / 255.0f));
    if (pressed)
        canvas.Fill(RoundBox(1.0f, 1.0f, w - 1.0f, h - 1.0f, 4.0f), Vertical(kOrangeTop, kOrangeBottom, 1.0f, h - 1.0f));
    else
        canvas.Fill(RoundBox(1.0f, 1.0f, w - 1.0f, h - 1.0f, 4.0f), Vertical(Grey(0.99f), Grey(0.72f), 1.0f, h - 1.0f));
    // Three grip lines in the middle.
    const Rgb grip = pressed ? Rgb{0.6f, 0.25f, 0.0f} : Grey(0.5f);
    // The lines are centred on 8, 11 and 14, which are pixel borders, so each covers half of two
    // columns and comes out two pixels wide at half strength.
    for (float x : {w / 2.0f - 3.0f, w / 2.0f, w / 2.0f + 3.0f})
        canvas.Fill(Box(x - 0.5f, h * 0.3f, x + 0.5f, h * 0.7f), grip);
    return canvas.Keyed(Grey(0.62f));
}

}  // namespace

ArgbImage DrawControlImage(UINT id)
{
    switch (id) {
    case IDB_SLIDER_THUMB: return ThumbImage(false);
    case IDB_SLIDER_THUMB_DOWN: return ThumbImage(true);
    case IDB_PLAY: return PlayImage(false);
    case IDB_PLAY_DOWN: return PlayImage(true);
    case IDB_FULLSCREEN: return FullScreenImage(false);
    case IDB_FULLSCREEN_DOWN: return FullScreenImage(true);
    case IDB_MUTE: return MuteImage(false);
    case IDB_MUTE_DOWN: return MuteImage(true);
    case IDB_UNMUTE: return UnmuteImage(false);
    case IDB_UNMUTE_DOWN: return UnmuteImage(true);
    case IDB_PAUSE: return PauseImage(false);
    case IDB_PAUSE_DOWN: return PauseImage(true);
    case IDB_VOLUME_KNOB: return KnobImage(false);
    case IDB_VOLUME_KNOB_DOWN: return KnobImage(true);
    // An unknown id gives an image of size 0 by 0 without pixels, so callers can tell it by its
    // width.
    default: return {};
    }
}
