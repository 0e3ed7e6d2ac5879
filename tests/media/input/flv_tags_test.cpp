// FFmpeg's FLV demuxer as the media layer opens it: the tags that never reach the player, and
// H.264 configuration records and composition times.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/media/input/flv_test_files.h"

using namespace flvtest;

namespace {

// ---------------------------------------------------------------------------------------------
// Tags that never reach the player: video info/command frames (frame type 5), tags of size 0,
// and audio or video tags with nothing after their flags.

struct OddTagCase {
    const char* name;
    Made made;
    // The tag type byte for the inserted tag; the flags in the payload are read as audio or video
    // flags according to it.
    std::uint8_t type;
    // The whole tag body, flags byte first. An empty payload makes a tag of size 0.
    Bytes payload;
};

void PrintTo(const OddTagCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvOddTagTest : public FlvTest, public ::testing::WithParamInterface<OddTagCase> {};

// Puts the same odd tag into a good file twice, reads the file to its end and matches packets to
// tags by file position. That shows both that the odd tags gave no packet and that the frames
// around them were not lost.
TEST_P(FlvOddTagTest, NeverBecomesAPacketAndTheRestStillComes)
{
    const OddTagCase& c = GetParam();
    const std::vector<Tag> original = MediaTags(MadePath(c.made));
    // Keeps the two spots apart and inside the file: with 101 tags they would be 4 and 50.
    ASSERT_GT(original.size(), 100u);
    // Among the first tags, which the analysis reads, and again in the middle of the file.
    const std::size_t spots[] = {4, original.size() / 2};
    std::vector<Tag> tags;
    // Runs parallel to tags, one entry per push, so an index i means the same tag here, in tags
    // and in file.positions.
    std::vector<bool> inserted;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (std::find(std::begin(spots), std::end(spots), i) != std::end(spots)) {
            // The odd tag takes the time of the tag it goes in front of, so the times in the file
            // do not jump because of it.
            tags.push_back({c.type, original[i].time, c.payload, -1});
            inserted.push_back(true);
        }
        tags.push_back(original[i]);
        inserted.push_back(false);
    }
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("odd.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const ReadAll all = ReadToEnd(*source);
    // Reading must stop because the file ended; another error code would mean that an odd tag
    // broke the reading off.
    EXPECT_EQ(all.end, AVERROR_EOF);
    std::set<std::int64_t> seen;
    for (const Seen& packet : all.packets) {
        EXPECT_GT(packet.size, 0) << "at " << packet.pos;
        seen.insert(packet.pos);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Original tags that carry no frame, such as a configuration record, are checked neither
        // way.
        if (inserted[i]) {
            EXPECT_EQ(seen.count(file.positions[i]), 0u) << "the odd tag at " << file.positions[i];
        } else if (CarriesFrame(tags[i])) {
            EXPECT_EQ(seen.count(file.positions[i]), 1u) << "the frame at " << file.positions[i];
        }
    }
}

// In video flags the top four bits are the frame type and the low four the codec: 0x52 is type 5
// with codec 2, 0x57 type 5 with codec 7 (H.264), 0x12 a key picture and 0x22 an inter picture.
// The H.264 payloads go on with a packet type of 1 and three bytes of composition time, so five
// bytes are a complete header with no picture data behind it.
INSTANTIATE_TEST_SUITE_P(
    Tags, FlvOddTagTest,
    ::testing::Values(
        OddTagCase{"flv1_info_frame_flags_only", Made::Flv1Mp3, kVideoTag, {0x52}},
        OddTagCase{"flv1_info_frame_with_body", Made::Flv1Mp3, kVideoTag, {0x52, 0x00, 0x11, 0x22, 0x33}},
        OddTagCase{"avc_info_frame_with_body", Made::H264Main, kVideoTag, {0x57, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB}},
        OddTagCase{"video_size_0", Made::Flv1Mp3, kVideoTag, {}},
        OddTagCase{"audio_size_0", Made::Flv1Mp3, kAudioTag, {}},
        OddTagCase{"script_size_0", Made::Flv1Mp3, kScriptTag, {}},
        OddTagCase{"flv1_flags_only", Made::Flv1Mp3, kVideoTag, {0x22}},
        OddTagCase{"flv1_key_flags_only", Made::Flv1Mp3, kVideoTag, {0x12}},
        OddTagCase{"mp3_flags_only", Made::Flv1Mp3, kAudioTag, {0x2A}},
        OddTagCase{"avc_header_without_data", Made::H264Main, kVideoTag, {0x27, 0x01, 0x00, 0x00, 0x00}},
        OddTagCase{"avc_key_header_without_data", Made::H264Main, kVideoTag, {0x17, 0x01, 0x00, 0x00, 0x00}}));

// A stray audio tag with nothing after its flags makes no sound stream of its own.
TEST_F(FlvTest, FlagsOnlyAudioTagInAVideoOnlyFileMakesNoSoundStream)
{
    std::vector<Tag> tags;
    for (const Tag& tag : MediaTags(MadePath(Made::Flv1Mp3))) {
        if (tag.type == kVideoTag)
            tags.push_back(tag);
    }
    // The new tag, with its time from tags[3], is built before insert moves the elements. It
    // stands early in the file, among the tags that opening reads.
    tags.insert(tags.begin() + 3, Tag{kAudioTag, tags[3].time, {0x2A}, -1});
    MetaData meta;
    meta.duration = 8.0;
    // The header announces video only, so a sound stream could come from nothing but the stray
    // tag.
    const Written file = WriteFlv(Scratch("video_only.flv"), kHeaderVideo, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Format()->nb_streams, 1u);
    EXPECT_EQ(StreamOf(*source, AVMEDIA_TYPE_AUDIO), -1);
}

// ---------------------------------------------------------------------------------------------
// H.264: the configuration record and composition times.

TEST_F(FlvTest, AvcConfigurationIsTheExtradataAndTheFirstPacketIsTheFirstPicture)
{
    const std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    // In an H.264 tag, byte 0 holds the flags, byte 1 the packet type (0 configuration, 1 picture
    // data) and bytes 2 to 4 the composition time. A size above 5 therefore means that something
    // follows this header.
    const auto config = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 0;
    });
    ASSERT_NE(config, tags.end());
    const auto firstPicture = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 1;
    });
    ASSERT_NE(firstPicture, tags.end());

    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const AVCodecParameters& params = *source->Format()->streams[video]->codecpar;
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(params.profile, FF_PROFILE_H264_MAIN);
    // The record starts after the five header bytes; the demuxer hands it on without them.
    const Bytes record(config->payload.begin() + 5, config->payload.end());
    // This has to stop the test on a mismatch, because the comparison below reads record.size()
    // bytes from extradata.
    ASSERT_EQ(params.extradata_size, static_cast<int>(record.size()));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), params.extradata));

    const ReadAll all = ReadToEnd(*source);
    const auto firstVideo = std::find_if(all.packets.begin(), all.packets.end(),
                                         [&](const Seen& p) { return p.stream == video; });
    ASSERT_NE(firstVideo, all.packets.end());
    // Opening has already read into the file for its analysis, yet the first picture must still be
    // the first video packet delivered.
    EXPECT_EQ(firstVideo->pos, firstPicture->pos);
    EXPECT_TRUE(firstVideo->key);
    for (const Seen& packet : all.packets)
        EXPECT_NE(packet.pos, config->pos) << "the configuration is no packet";
}

// Looks up the tag behind each video packet by its position and works out both times from it: the
// tag time is the dts, and the composition time added to it is the pts. A tag at 80 ms with a
// composition time of 40 gives dts 80 and pts 120.
TEST_F(FlvTest, CompositionTimesGiveThePresentationTimes)
{
    const std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    // Points into tags, which must stay unchanged while the map is in use.
    std::map<std::int64_t, const Tag*> byPos;
    for (const Tag& tag : tags)
        byPos[tag.pos] = &tag;

    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const ReadAll all = ReadToEnd(*source);
    int reordered = 0;
    int pictures = 0;
    for (const Seen& packet : all.packets) {
        if (packet.stream != video)
            continue;
        const auto it = byPos.find(packet.pos);
        ASSERT_NE(it, byPos.end()) << "a packet at no tag: " << packet.pos;
        const Tag& tag = *it->second;
        ++pictures;
        EXPECT_EQ(packet.dts, tag.time) << packet.pos;
        EXPECT_EQ(packet.pts, tag.time + CompositionTime(tag)) << packet.pos;
        if (packet.pts != packet.dts)
            ++reordered;
    }
    EXPECT_GT(pictures, 0);
    // Without a picture whose pts differs from its dts, the pts check above would pass even if
    // composition times were ignored.
    EXPECT_GT(reordered, 0) << "B-frames reorder the pictures";
}

TEST_F(FlvTest, NegativeCompositionTimeKeepsTheTagTimeAsDts)
{
    std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    int pictures = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The count comes last in the condition, so it goes up only for tags with picture data;
        // the third of these is changed.
        if (IsAvc(tags[i]) && tags[i].payload.size() > 5 && tags[i].payload[1] == 1 && ++pictures == 3) {
            // The composition time is a signed 24-bit big-endian number: 0xFFFFD8 is 0x28 below
            // 0x1000000, hence -40.
            tags[i].payload[2] = 0xFF;  // -40 ms
            tags[i].payload[3] = 0xFF;
            tags[i].payload[4] = 0xD8;
            changed = i;
            break;
        }
    }
    // Zero means that no third picture was found; index 0 could not be the third.
    ASSERT_NE(changed, 0u);
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("negative_cts.flv"), kHeaderAudio | kHeaderVideo, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const ReadAll all = ReadToEnd(*source);
    // The positions come from the file just written, since the pos values in tags belong to the
    // file they were read from.
    const auto packet = std::find_if(all.packets.begin(), all.packets.end(),
                                     [&](const Seen& p) { return p.pos == file.positions[changed]; });
    ASSERT_NE(packet, all.packets.end());
    EXPECT_EQ(packet->dts, tags[changed].time);
    // The tag time is unsigned, so it is widened to a signed type before the subtraction; a time
    // below 40 would otherwise wrap round.
    EXPECT_EQ(packet->pts, static_cast<std::int64_t>(tags[changed].time) - 40);
}

TEST_F(FlvTest, ConfigurationInTheMiddleComesWithTheNextPicture)
{
    std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    const auto config = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 0;
    });
    ASSERT_NE(config, tags.end());
    Tag second = *config;
    // The length stays the same and one bit changes, so the comparison at the end can tell this
    // record from the first one.
    second.payload.back() ^= 1;  // a record that differs from the first
    std::size_t at = tags.size() / 2;
    // Moves on from the middle to a video tag with a frame, so that the record goes directly
    // before a picture.
    while (at < tags.size() && !(tags[at].type == kVideoTag && CarriesFrame(tags[at])))
        ++at;
    ASSERT_LT(at, tags.size());
    second.time = tags[at].time;
    tags.insert(tags.begin() + static_cast<std::ptrdiff_t>(at), second);
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("second_config.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    const ReadAll all = ReadToEnd(*source);
    // After the insertion, index at is the new record and at + 1 the picture that it was put in
    // front of.
    const std::int64_t configPos = file.positions[at];
    const std::int64_t nextPicturePos = file.positions[at + 1];
    std::vector<const Seen*> carrying;
    for (const Seen& packet : all.packets) {
        EXPECT_NE(packet.pos, configPos) << "the configuration is no packet";
        if (!packet.newExtradata.empty())
            carrying.push_back(&packet);
    }
    // Exactly one packet may bring new extradata: the first record is not announced again, and the
    // second is not repeated on later pictures.
    ASSERT_EQ(carrying.size(), 1u);
    EXPECT_EQ(carrying[0]->stream, video);
    EXPECT_EQ(carrying[0]->pos, nextPicturePos);
    EXPECT_EQ(carrying[0]->newExtradata, Bytes(second.payload.begin() + 5, second.payload.end()));
}

}  // namespace
