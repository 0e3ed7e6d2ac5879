// The wave-out device's gain: the program's volume really scales the samples handed to the sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "port/waveout/volume_gain.h"

namespace {

using port::waveout::ApplyVolume;

// Checks ApplyVolume, which scales raw sample bytes in place: samples are packed into bytes here,
// scaled, and unpacked by Samples16 for comparison. The low word of a volume scales the left
// channel and the high word the right, and the stream and device volumes multiply.
std::vector<std::uint8_t> Pcm16(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The halved size rounds down, so an odd last byte would be left out.
std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

struct GainCase {
    DWORD stream;
    DWORD device;
    std::vector<std::int16_t> expected;  // of the stereo frame {16000, -16000}
};

TEST(WaveOutGain, SixteenBitStereoFollowsBothVolumeWords)
{
    // Results are cut toward zero: 16000 * 32767 / 65535 is 7999.9 and gives 7999, and the
    // negative side gives -7999.
    const GainCase cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, {16000, -16000}},  // full: untouched
        {0xFFFFFFFF, 0x00000000, {0, 0}},           // device muted
        {0x00000000, 0xFFFFFFFF, {0, 0}},           // stream muted
        {0xFFFFFFFF, 0x7FFF7FFF, {7999, -7999}},    // half on both channels
        {0xFFFFFFFF, 0x0000FFFF, {16000, 0}},       // left only
        {0x7FFF7FFF, 0x7FFF7FFF, {3999, -3999}},    // the two words multiply
    };
    for (const GainCase& c : cases) {
        auto bytes = Pcm16({16000, -16000});
        ApplyVolume(bytes.data(), bytes.size(), 16, 2, c.stream, c.device);
        EXPECT_EQ(Samples16(bytes), c.expected) << std::hex << c.stream << " " << c.device;
    }
}

TEST(WaveOutGain, EightBitSamplesScaleAroundTheirMidpoint)
{
    std::vector<std::uint8_t> samples{255, 0, 128, 128};
    // The distance from 128 is scaled: 255 is +127, halved to 63, giving 191; 0 is -128, halved to
    // -63, giving 65. Silence stays at 128.
    ApplyVolume(samples.data(), samples.size(), 8, 2, 0xFFFFFFFF, 0x7FFF7FFF);
    EXPECT_EQ(samples, (std::vector<std::uint8_t>{191, 65, 128, 128}));
    std::vector<std::uint8_t> muted{255, 0};
    ApplyVolume(muted.data(), muted.size(), 8, 1, 0xFFFFFFFF, 0);
    EXPECT_EQ(muted, (std::vector<std::uint8_t>{128, 128}));
}

TEST(WaveOutGain, MonoTakesTheLeftWordAndAnOddTailIsLeftAlone)
{
    auto bytes = Pcm16({20000, 20000});
    bytes.push_back(0x55);
    // The high word is full and the low word zero, so silence proves that mono reads the low one.
    ApplyVolume(bytes.data(), bytes.size(), 16, 1, 0xFFFFFFFF, 0xFFFF0000);
    EXPECT_EQ(Samples16({bytes.begin(), bytes.end() - 1}), (std::vector<std::int16_t>{0, 0}));
    EXPECT_EQ(bytes.back(), 0x55);
}

}  // namespace
