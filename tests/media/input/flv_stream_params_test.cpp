// FFmpeg's FLV demuxer as the media layer opens it: what the streams say once the file is open,
// before the player decodes anything: the picture size, the duration and the sound parameters.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/media/input/flv_test_files.h"

using namespace flvtest;

namespace {

// ---------------------------------------------------------------------------------------------
// onMetaData "width" and "height" as the stream's picture size once the file is open, before the
// player decodes a picture. FFmpeg takes the size from the pictures; where it finds none the media
// layer takes it from onMetaData. Where the two disagree, the coded size is the one decoding
// will give.

struct SizeCase {
    const char* name;
    double width;
    double height;
    bool undecodablePictures;
    int expectedWidth;
    int expectedHeight;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvPictureSizeTest : public FlvTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FlvPictureSizeTest, SizeIsKnownOnceOpened)
{
    const SizeCase& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(Made::Flv1Mp3));
    if (c.undecodablePictures) {
        for (Tag& tag : tags) {
            if (tag.type == kVideoTag)
                std::fill(tag.payload.begin() + 1, tag.payload.end(), 0);
        }
    }
    MetaData meta;
    meta.duration = 8.0;
    meta.width = c.width;
    meta.height = c.height;
    const Written file = WriteFlv(Scratch("size.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const AVCodecParameters& params = *source->Format()->streams[video]->codecpar;
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_FLV1);
    EXPECT_EQ(params.width, c.expectedWidth);
    EXPECT_EQ(params.height, c.expectedHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, FlvPictureSizeTest,
    ::testing::Values(SizeCase{"metadata_agrees", 176, 144, false, 176, 144},
                      SizeCase{"pictures_undecodable", 320, 240, true, 320, 240},
                      SizeCase{"metadata_disagrees_coded_size_wins", 320, 240, false, 176, 144}));

TEST_F(FlvTest, MetadataSizeOfAFileMadeByFfmpegIsTheStreamSize)
{
    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    EXPECT_EQ(source->Format()->streams[video]->codecpar->width, 176);
    EXPECT_EQ(source->Format()->streams[video]->codecpar->height, 144);
}

// ---------------------------------------------------------------------------------------------
// The duration: onMetaData's when it has one, else the last tag's time (its extension byte
// included).

struct DurationCase {
    const char* name;
    Made made;
    std::optional<double> metadataDuration;
    std::optional<std::uint32_t> appendedTagTime;  // a copy of the last tag, at this time
    std::int64_t expectedUs;                       // 0: the last tag's time
};

void PrintTo(const DurationCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvDurationTest : public FlvTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(FlvDurationTest, DurationOnceOpened)
{
    const DurationCase& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(c.made));
    if (c.appendedTagTime) {
        Tag copy = tags.back();
        copy.time = *c.appendedTagTime;
        tags.push_back(copy);
    }
    MetaData meta;
    meta.duration = c.metadataDuration;
    const Written file = WriteFlv(Scratch("duration.flv"), HeaderFlags(tags), meta, tags);
    const std::int64_t expected = c.expectedUs != 0 ? c.expectedUs : std::int64_t{tags.back().time} * 1000;
    ASSERT_GT(expected, 0);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Format()->duration, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlvDurationTest,
    ::testing::Values(DurationCase{"from_metadata", Made::H264Main, 7.25, std::nullopt, 7250000},
                      DurationCase{"h264_last_tag", Made::H264Main, std::nullopt, std::nullopt, 0},
                      DurationCase{"flv1_last_tag", Made::Flv1Mp3, std::nullopt, std::nullopt, 0},
                      DurationCase{"mp3_last_tag", Made::Mp3Mono11k, std::nullopt, std::nullopt, 0},
                      DurationCase{"last_tag_with_extended_time", Made::Mp3Mono11k, std::nullopt,
                                   0x01000010u, 0x01000010LL * 1000}));

// ---------------------------------------------------------------------------------------------
// Sound parameters from the audio tag flags: channels in bit 0, 16 bits in bit 1, the rate
// (44100 << index) >> 3 with the index in bits 2-3, the codec in the top four bits.

struct PcmCase {
    std::uint8_t flags;
    AVCodecID codec;
    int rate;
    int channels;
    int bits;
};

void PrintTo(const PcmCase& c, std::ostream* out)
{
    *out << "flags 0x" << std::hex << int{c.flags};
}

class FlvPcmParamsTest : public FlvTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(FlvPcmParamsTest, ParametersComeFromTheFlags)
{
    const PcmCase& c = GetParam();
    std::vector<Tag> tags;
    for (std::uint32_t i = 0; i < 30; ++i) {
        Tag tag{kAudioTag, i * 20, Bytes(401, 0x80), -1};
        tag.payload[0] = c.flags;
        tags.push_back(std::move(tag));
    }
    MetaData meta;
    meta.duration = 0.6;
    const Written file = WriteFlv(Scratch("pcm.flv"), kHeaderAudio, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int audio = StreamOf(*source, AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(audio, 0);
    const AVCodecParameters& params = *source->Format()->streams[audio]->codecpar;
    EXPECT_EQ(params.codec_id, c.codec);
    EXPECT_EQ(params.sample_rate, c.rate);
    EXPECT_EQ(params.ch_layout.nb_channels, c.channels);
    EXPECT_EQ(params.bits_per_coded_sample, c.bits);
}

// Codec 0 is PCM in the writer's byte order, 3 little-endian PCM; 8-bit PCM is unsigned.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlvPcmParamsTest,
    ::testing::Values(PcmCase{0x00, AV_CODEC_ID_PCM_U8, 5512, 1, 8},
                      PcmCase{0x07, AV_CODEC_ID_PCM_S16LE, 11025, 2, 16},
                      PcmCase{0x09, AV_CODEC_ID_PCM_U8, 22050, 2, 8},
                      PcmCase{0x0E, AV_CODEC_ID_PCM_S16LE, 44100, 1, 16},
                      PcmCase{0x31, AV_CODEC_ID_PCM_U8, 5512, 2, 8},
                      PcmCase{0x36, AV_CODEC_ID_PCM_S16LE, 11025, 1, 16},
                      PcmCase{0x3B, AV_CODEC_ID_PCM_S16LE, 22050, 2, 16},
                      PcmCase{0x3D, AV_CODEC_ID_PCM_U8, 44100, 2, 8}));

struct Mp3Case {
    Made made;
    std::optional<std::uint8_t> flags;  // written over every audio tag's flags
    int rate;                           // 0: as the flags say
    int channels;                       // 0: as the flags say
};

void PrintTo(const Mp3Case& c, std::ostream* out)
{
    *out << MadeName(c.made);
    if (c.flags)
        *out << " flags 0x" << std::hex << int{*c.flags};
}

class FlvMp3ParamsTest : public FlvTest, public ::testing::WithParamInterface<Mp3Case> {};

TEST_P(FlvMp3ParamsTest, ParametersOnceOpened)
{
    const Mp3Case& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(c.made));
    const auto firstAudio =
        std::find_if(tags.begin(), tags.end(), [](const Tag& t) { return t.type == kAudioTag && !t.payload.empty(); });
    ASSERT_NE(firstAudio, tags.end());
    if (c.flags) {
        for (Tag& tag : tags) {
            if (tag.type == kAudioTag)
                tag.payload.at(0) = *c.flags;
        }
    }
    const std::uint8_t flags = firstAudio->payload[0];
    ASSERT_EQ(flags >> 4, 2) << "MP3";
    const int rate = c.rate != 0 ? c.rate : (44100 << ((flags >> 2) & 3)) >> 3;
    const int channels = c.channels != 0 ? c.channels : (flags & 1) + 1;

    MetaData meta;
    meta.duration = 1.0;
    const Written file = WriteFlv(Scratch("mp3.flv"), HeaderFlags(tags), meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int audio = StreamOf(*source, AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(audio, 0);
    const AVCodecParameters& params = *source->Format()->streams[audio]->codecpar;
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(params.sample_rate, rate);
    EXPECT_EQ(params.ch_layout.nb_channels, channels);
    EXPECT_EQ(params.bits_per_coded_sample, (flags & 2) ? 16 : 8);
}

// MP3 at 48 kHz can only be flagged 44.1 kHz, and flags that lie about the channels: the
// parameters are those of the MP3 frames, which is what the decoder will give.
INSTANTIATE_TEST_SUITE_P(Files, FlvMp3ParamsTest,
                         ::testing::Values(Mp3Case{Made::H264Main, std::nullopt, 0, 0},
                                           Mp3Case{Made::Flv1Mp3, std::nullopt, 0, 0},
                                           Mp3Case{Made::Mp3Mono11k, std::nullopt, 0, 0},
                                           Mp3Case{Made::Mp3Mono48k, std::nullopt, 48000, 1},
                                           Mp3Case{Made::Mp3Mono11k, std::uint8_t{0x2F}, 11025, 1}));

}  // namespace
