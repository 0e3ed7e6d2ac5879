// Pictures converted from YUV 4:2:0 to RGB565 at the size they are shown.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/framework/picture_scaler.h"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

using port::framework::PictureScaler;

struct Rgb {
    double r, g, b;
};

// BT.601, limited range, in floating point.
Rgb Expected(int y, int u, int v)
{
    const double luma = 1.164 * (y - 16);
    const auto clip = [](double value) { return std::clamp(value, 0.0, 255.0); };
    return {clip(luma + 1.596 * (v - 128)), clip(luma - 0.391 * (u - 128) - 0.813 * (v - 128)),
            clip(luma + 2.018 * (u - 128))};
}

Rgb Channels(std::uint16_t pixel)
{
    return {(pixel >> 11) * 255.0 / 31, (pixel >> 5 & 63) * 255.0 / 63, (pixel & 31) * 255.0 / 31};
}

// Within one step of the channel's bits and the dither added before they are cut.
::testing::AssertionResult Near(std::uint16_t pixel, const Rgb& expected)
{
    const Rgb got = Channels(pixel);
    if (std::abs(got.r - expected.r) <= 16 && std::abs(got.g - expected.g) <= 8 && std::abs(got.b - expected.b) <= 16)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b << " for "
                                         << expected.r << "," << expected.g << "," << expected.b;
}

// A YUV 4:2:0 picture in buffers padded past its width (and after its last row) with `padding`.
struct Picture {
    Picture(int width, int height, int padColumns, std::uint8_t padding)
        : width(width), height(height), pitchY(width + padColumns), pitchC((width + 1) / 2 + padColumns),
          y(static_cast<std::size_t>(pitchY) * (height + 1), padding),
          u(static_cast<std::size_t>(pitchC) * ((height + 1) / 2 + 1), padding), v(u.size(), padding)
    {
    }
    void Fill(int luma, int cb, int cr)
    {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                Y(column, row) = static_cast<std::uint8_t>(luma);
        for (int row = 0; row < (height + 1) / 2; ++row)
            for (int column = 0; column < (width + 1) / 2; ++column) {
                U(column, row) = static_cast<std::uint8_t>(cb);
                V(column, row) = static_cast<std::uint8_t>(cr);
            }
    }
    std::uint8_t& Y(int x, int row) { return y[static_cast<std::size_t>(row) * pitchY + x]; }
    std::uint8_t& U(int x, int row) { return u[static_cast<std::size_t>(row) * pitchC + x]; }
    std::uint8_t& V(int x, int row) { return v[static_cast<std::size_t>(row) * pitchC + x]; }
    OutputPlanes Planes() const { return {y.data(), u.data(), v.data()}; }
    OutputFrame Frame() const { return {width, height, pitchY, pitchC, pitchC}; }

    int width, height, pitchY, pitchC;
    std::vector<std::uint8_t> y, u, v;
};

std::uint16_t At(const PictureScaler& scaler, int x, int y)
{
    return scaler.Pixels()[static_cast<std::size_t>(y) * scaler.PitchPixels() + x];
}

struct SizeCase {
    int width, height, targetWidth, targetHeight;
};

std::string Name(const SizeCase& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.targetWidth) + "x" +
           std::to_string(c.targetHeight);
}

// Shrunk by two and more, by less than two, kept, made larger, odd sizes, one pixel wide or high.
const SizeCase kSizes[] = {{640, 480, 240, 180}, {176, 144, 240, 180}, {320, 240, 240, 180}, {1280, 720, 240, 135},
                           {175, 143, 61, 50},   {64, 48, 64, 48},     {32, 24, 120, 90},   {33, 25, 13, 7},
                           {1, 1, 5, 3},         {7, 1, 3, 1},         {2, 9, 1, 2},        {640, 480, 1, 1}};

TEST(PictureScalerTest, AFlatPictureGivesItsColourEverywhereAtEverySize)
{
    // Grey, black, white and the colours of the four-colour test picture.
    const int colours[][3] = {{126, 128, 128}, {16, 128, 128}, {235, 128, 128}, {81, 90, 240},
                              {145, 54, 34},   {41, 240, 110}, {235, 16, 240}};
    for (const SizeCase& size : kSizes) {
        for (const auto& colour : colours) {
            SCOPED_TRACE(Name(size) + ", YUV " + std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " +
                         std::to_string(colour[2]));
            // Padding of another colour: a pixel read past the picture's edges shows.
            Picture picture(size.width, size.height, 24, 255);
            picture.Fill(colour[0], colour[1], colour[2]);
            PictureScaler scaler;
            ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), size.targetWidth, size.targetHeight));
            ASSERT_GE(scaler.PitchPixels(), size.targetWidth);
            const Rgb expected = Expected(colour[0], colour[1], colour[2]);
            int wrong = 0;
            for (int y = 0; y < size.targetHeight; ++y)
                for (int x = 0; x < size.targetWidth; ++x)
                    if (const auto near = Near(At(scaler, x, y), expected); !near && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << near.message();
        }
    }
}

TEST(PictureScalerTest, EveryColourConvertsAsTheStandardSays)
{
    // One 2 x 2 block per colour of a grid over the whole byte range, kept at its size: each
    // block's four pixels are that colour.
    const int steps[] = {0, 15, 16, 60, 128, 200, 235, 240, 255};
    constexpr int kSteps = static_cast<int>(std::size(steps));
    const int blocks = kSteps * kSteps * kSteps;
    // 13 blocks a row: the last pixels of each row go one at a time, the rest eight at a time.
    const int across = 13, down = (blocks + across - 1) / across;
    Picture picture(2 * across, 2 * down, 0, 0);
    for (int i = 0; i < blocks; ++i) {
        const int bx = i % across, by = i / across;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                picture.Y(2 * bx + dx, 2 * by + dy) = static_cast<std::uint8_t>(steps[i % kSteps]);
        picture.U(bx, by) = static_cast<std::uint8_t>(steps[i / kSteps % kSteps]);
        picture.V(bx, by) = static_cast<std::uint8_t>(steps[i / kSteps / kSteps]);
    }
    PictureScaler scaler;
    ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), picture.width, picture.height));
    for (int i = 0; i < blocks; ++i) {
        const int bx = i % across, by = i / across;
        const int y = steps[i % kSteps], u = steps[i / kSteps % kSteps], v = steps[i / kSteps / kSteps];
        for (int d = 0; d < 4; ++d)
            EXPECT_TRUE(Near(At(scaler, 2 * bx + d % 2, 2 * by + d / 2), Expected(y, u, v)))
                << "YUV " << y << " " << u << " " << v << ", pixel " << d;
    }
}

TEST(PictureScalerTest, EdgesStayInPlaceAndTurnNothingAround)
{
    // Black on the left and at the top, white elsewhere: wherever the picture is scaled to, the
    // result is black in its first quarter, white in its last, and never gets darker on the way.
    for (const SizeCase& size : kSizes) {
        if (size.targetWidth < 8 || size.targetHeight < 8)
            continue;
        SCOPED_TRACE(Name(size));
        for (const bool acrossTheRows : {true, false}) {
            Picture picture(size.width, size.height, 8, 128);
            picture.Fill(235, 128, 128);
            for (int row = 0; row < size.height; ++row)
                for (int column = 0; column < size.width; ++column)
                    if ((acrossTheRows ? column : row) < (acrossTheRows ? size.width : size.height) / 2)
                        picture.Y(column, row) = 16;
            PictureScaler scaler;
            ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), size.targetWidth, size.targetHeight));
            const int length = acrossTheRows ? size.targetWidth : size.targetHeight;
            const int lines = acrossTheRows ? size.targetHeight : size.targetWidth;
            for (int line = 0; line < lines; ++line) {
                double previous = -1;
                for (int i = 0; i < length; ++i) {
                    const std::uint16_t pixel = acrossTheRows ? At(scaler, i, line) : At(scaler, line, i);
                    const double green = Channels(pixel).g;
                    if (i < length / 4) {
                        EXPECT_LT(green, 20) << "line " << line << " at " << i;
                    }
                    if (i >= length - length / 4) {
                        EXPECT_GT(green, 235) << "line " << line << " at " << i;
                    }
                    // The dither moves a level by at most one step.
                    EXPECT_GE(green, previous - 5) << "line " << line << " at " << i;
                    previous = std::max(previous, green);
                }
            }
        }
    }
}

TEST(PictureScalerTest, DetailFinerThanAShownPixelAveragesOut)
{
    // Single-pixel black and white checks, shrunk by 8/3: every shown pixel covers several of
    // them and is grey; interpolating between single source pixels would show stripes of black
    // and white instead.
    Picture picture(640, 480, 0, 0);
    picture.Fill(0, 128, 128);
    for (int row = 0; row < 480; ++row)
        for (int column = 0; column < 640; ++column)
            picture.Y(column, row) = (row + column) % 2 ? 235 : 16;
    PictureScaler scaler;
    ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), 240, 180));
    const double grey = Expected(126, 128, 128).g;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 240; ++x)
            ASSERT_NEAR(Channels(At(scaler, x, y)).g, grey, 12) << x << "," << y;
}

TEST(PictureScalerTest, TheSamePictureConvertsTheSameWhateverCameBefore)
{
    std::mt19937 random(7);
    Picture first(176, 144, 0, 0), second(320, 240, 0, 0);
    for (Picture* picture : {&first, &second})
        for (auto* plane : {&picture->y, &picture->u, &picture->v})
            for (auto& byte : *plane)
                byte = static_cast<std::uint8_t>(random());
    PictureScaler alone, reused;
    ASSERT_TRUE(alone.Convert(first.Planes(), first.Frame(), 240, 180));
    const std::vector<std::uint16_t> expected(alone.Pixels(), alone.Pixels() + alone.PitchPixels() * 180);
    ASSERT_TRUE(reused.Convert(second.Planes(), second.Frame(), 100, 50));
    ASSERT_TRUE(reused.Convert(second.Planes(), second.Frame(), 240, 180));
    ASSERT_TRUE(reused.Convert(first.Planes(), first.Frame(), 240, 180));
    ASSERT_EQ(reused.PitchPixels(), alone.PitchPixels());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reused.Pixels()));
}

// Planes of exactly the bytes a picture has: its last row ends its buffer, so a read past a row
// or a plane leaves the buffer (which the address sanitizer reports).
struct ExactPicture {
    ExactPicture(int width, int height, int extraPitch, std::mt19937& random)
        : width(width), height(height), pitchY(width + extraPitch), pitchC((width + 1) / 2 + extraPitch),
          y(Bytes(pitchY, width, height)), u(Bytes(pitchC, (width + 1) / 2, (height + 1) / 2)), v(u.size())
    {
        for (auto* plane : {&y, &u, &v})
            for (auto& byte : *plane)
                byte = static_cast<std::uint8_t>(random());
    }
    static std::size_t Bytes(int pitch, int rowBytes, int rows)
    {
        return static_cast<std::size_t>(pitch) * (rows - 1) + rowBytes;
    }
    OutputPlanes Planes() const { return {y.data(), u.data(), v.data()}; }
    OutputFrame Frame() const { return {width, height, pitchY, pitchC, pitchC}; }

    int width, height, pitchY, pitchC;
    std::vector<std::uint8_t> y, u, v;
};

TEST(PictureScalerTest, OddSizesAndPitchesStayInsideTheirRowsAndPlanes)
{
    // One and two pixels, odd sizes, widths that are no multiple of 8 or 16, each shrunk and
    // grown to sizes of the same kinds.
    const std::array<std::array<int, 2>, 13> sources = {{{1, 1},   {2, 2},   {1, 7},   {7, 1},   {3, 3},
                                                         {9, 5},   {15, 17}, {17, 15}, {31, 33}, {33, 31},
                                                         {100, 75}, {250, 3}, {639, 479}}};
    const std::array<std::array<int, 2>, 11> targets = {{{1, 1}, {2, 2}, {1, 5}, {5, 1}, {7, 9}, {9, 7},
                                                         {15, 16}, {17, 18}, {33, 31}, {121, 91}, {239, 181}}};
    std::mt19937 random(11);
    for (const auto& [width, height] : sources)
        for (const int extraPitch : {0, 3})
            for (const auto& [targetWidth, targetHeight] : targets) {
                SCOPED_TRACE(Name({width, height, targetWidth, targetHeight}) + ", pitch +" +
                             std::to_string(extraPitch));
                const ExactPicture picture(width, height, extraPitch, random);
                PictureScaler scaler;
                ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), targetWidth, targetHeight));
                // Nothing written past a row: the padding up to the pitch stays as it was made.
                for (int row = 0; row < targetHeight; ++row)
                    for (int x = targetWidth; x < scaler.PitchPixels(); ++x)
                        ASSERT_EQ(At(scaler, x, row), 0) << "row " << row << ", pixel " << x;
            }
}

// The same picture through libswscale as the ffmpeg command converts it (bicubic, the command's
// default), as RGB565.
std::vector<std::uint16_t> Reference(const Picture& picture, int width, int height)
{
    // Its note that RGB565 has no full-chroma path is no failure.
    av_log_set_level(AV_LOG_ERROR);
    std::unique_ptr<SwsContext, decltype(&sws_freeContext)> context(
        sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB565LE,
                       SWS_BICUBIC, nullptr, nullptr, nullptr),
        &sws_freeContext);
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height);
    if (!context)
        return {};
    const std::uint8_t* const planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    const int pitches[3] = {picture.pitchY, picture.pitchC, picture.pitchC};
    std::uint8_t* const target[1] = {reinterpret_cast<std::uint8_t*>(pixels.data())};
    const int targetPitch[1] = {width * 2};
    if (sws_scale(context.get(), planes, pitches, 0, picture.height, target, targetPitch) != height)
        return {};
    return pixels;
}

TEST(PictureScalerTest, MatchesLibswscaleWithinThreeStepsOfEachChannel)
{
    // A smooth picture (detail coarser than a shown pixel, where scalers agree): luma waves,
    // chroma ramps. Every channel of every pixel within three steps of its own bits of
    // libswscale's (the two dithers differ by up to two), and on average within 6 of 255.
    const SizeCase sizes[] = {{640, 480, 240, 180}, {176, 144, 240, 180}, {1280, 720, 240, 135},
                              {320, 240, 240, 180}, {175, 143, 61, 50},   {641, 479, 239, 181},
                              {64, 48, 64, 48}};
    for (const SizeCase& size : sizes) {
        SCOPED_TRACE(Name(size));
        Picture picture(size.width, size.height, 8, 0);
        for (int row = 0; row < size.height; ++row)
            for (int column = 0; column < size.width; ++column)
                picture.Y(column, row) = static_cast<std::uint8_t>(
                    125 + 90 * std::sin(column * 6.0 / size.width) * std::cos(row * 5.0 / size.height));
        const int chromaWidth = (size.width + 1) / 2, chromaHeight = (size.height + 1) / 2;
        for (int row = 0; row < chromaHeight; ++row)
            for (int column = 0; column < chromaWidth; ++column) {
                picture.U(column, row) = static_cast<std::uint8_t>(70 + 120 * column / chromaWidth);
                picture.V(column, row) = static_cast<std::uint8_t>(200 - 120 * row / chromaHeight);
            }
        PictureScaler scaler;
        ASSERT_TRUE(scaler.Convert(picture.Planes(), picture.Frame(), size.targetWidth, size.targetHeight));
        const std::vector<std::uint16_t> reference = Reference(picture, size.targetWidth, size.targetHeight);
        ASSERT_FALSE(reference.empty());
        const double steps[3] = {255.0 / 31, 255.0 / 63, 255.0 / 31};
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < size.targetHeight; ++y)
            for (int x = 0; x < size.targetWidth; ++x) {
                const Rgb got = Channels(At(scaler, x, y));
                const Rgb want = Channels(reference[static_cast<std::size_t>(y) * size.targetWidth + x]);
                const double differences[3] = {std::abs(got.r - want.r), std::abs(got.g - want.g),
                                               std::abs(got.b - want.b)};
                for (int channel = 0; channel < 3; ++channel) {
                    sum[channel] += differences[channel];
                    ASSERT_LE(differences[channel], 3 * steps[channel] + 0.01)
                        << "channel " << channel << " of pixel " << x << "," << y;
                }
            }
        const double pixels = static_cast<double>(size.targetWidth) * size.targetHeight;
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_LE(sum[channel] / pixels, 6.0) << "channel " << channel;
    }
}

TEST(PictureScalerTest, RefusesWhatItCannotConvert)
{
    Picture picture(16, 16, 0, 0);
    PictureScaler scaler;
    OutputFrame shortPitch = picture.Frame();
    shortPitch.pitchY = 15;
    OutputFrame empty = picture.Frame();
    empty.width = 0;
    EXPECT_FALSE(scaler.Convert(picture.Planes(), shortPitch, 8, 8));
    EXPECT_FALSE(scaler.Convert(picture.Planes(), empty, 8, 8));
    EXPECT_FALSE(scaler.Convert(picture.Planes(), picture.Frame(), 0, 8));
    EXPECT_FALSE(scaler.Convert({picture.y.data(), nullptr, picture.v.data()}, picture.Frame(), 8, 8));
}

}  // namespace
