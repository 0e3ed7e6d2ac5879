#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/pcm_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

using decoding::CPcmConverter;

namespace {

TEST(PcmConverterTest, FitsTheSixteenBitRateFieldAndTwoChannels)
{
    // 0.1 s of 96 kHz 5.1 float sound.
    decoding::FramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 96000;
    frame->nb_samples = 9600;
    av_channel_layout_default(&frame->ch_layout, 6);
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int ch = 0; ch < 6; ++ch) {
        auto* samples = reinterpret_cast<float*>(frame->extended_data[ch]);
        for (int i = 0; i < frame->nb_samples; ++i)
            samples[i] = 0.5f * std::sin(2 * M_PI * 1000 * i / 96000.0);
    }
    CPcmConverter converter;
    std::vector<std::uint8_t> pcm;
    ASSERT_TRUE(converter.Append(*frame, pcm));
    // 48 kHz stereo 16-bit: about 4,800 sample frames of 4 bytes (the resampler keeps a few).
    EXPECT_NEAR(static_cast<double>(pcm.size()), 4800.0 * 4, 64 * 4);
    EXPECT_EQ(pcm.size() % 4, 0u);
    EXPECT_EQ(CPcmConverter::OutputRate(96000), 48000);
    EXPECT_EQ(CPcmConverter::OutputRate(44100), 44100);
    EXPECT_EQ(CPcmConverter::OutputChannels(6), 2);
    EXPECT_EQ(CPcmConverter::OutputChannels(1), 1);
}

TEST(PcmConverterTest, SixteenBitStereoPassesUnchanged)
{
    const std::int16_t samples[] = {1, -1, 32767, -32768, 5, 6};
    CPcmConverter converter;
    std::vector<std::uint8_t> pcm;
    ASSERT_TRUE(converter.AppendS16(samples, 3, 2, 44100, pcm));
    ASSERT_EQ(pcm.size(), sizeof samples);
    EXPECT_EQ(0, std::memcmp(pcm.data(), samples, sizeof samples));
    EXPECT_FALSE(converter.AppendS16(samples, 3, 0, 44100, pcm));
}

TEST(PcmConverterTest, KeepsTheAnnouncedFormatWhenFramesDiffer)
{
    // A decoder that announced mono 22.05 kHz but hands out stereo 44.1 kHz (as FAAD2 does for
    // mono streams and implicit SBR): the player must get exactly what was announced, or the
    // sound clock runs at the wrong speed.
    std::vector<std::int16_t> stereo(2 * 4410, 1000);
    CPcmConverter converter;
    converter.SetOutputFormat(1, 22050);
    std::vector<std::uint8_t> pcm;
    ASSERT_TRUE(converter.AppendS16(stereo.data(), 4410, 2, 44100, pcm));
    // 0.1 s of 22.05 kHz mono 16-bit, less what the resampler keeps back.
    EXPECT_NEAR(static_cast<double>(pcm.size()), 2205.0 * 2, 64 * 2);
    EXPECT_EQ(pcm.size() % 2, 0u);

    CPcmConverter sameFormat;
    sameFormat.SetOutputFormat(2, 44100);
    pcm.clear();
    ASSERT_TRUE(sameFormat.AppendS16(stereo.data(), 4410, 2, 44100, pcm));
    EXPECT_EQ(pcm.size(), stereo.size() * 2) << "a matching frame passes through";
}

}  // namespace
