// FFmpeg's FLV demuxer as the media layer opens it: the seek index taken from onMetaData, and
// seeks that land on the key picture at or before their target.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/media/input/flv_test_files.h"

using namespace flvtest;

namespace {

// ---------------------------------------------------------------------------------------------
// The onMetaData "keyframes" object becomes the video stream's seek index.

// The (position, time in ms) pairs of the onMetaData "keyframes" arrays. The ffmpeg tool writes
// whole seconds there, which the index holds as they are.
std::vector<KeyFrame> MetadataKeys(const std::filesystem::path& path)
{
    const AmfValue meta = OnMetaDataOf(path);
    const AmfValue* keyframes = meta.Member("keyframes");
    if (!keyframes || !keyframes->Member("filepositions") || !keyframes->Member("times"))
        throw std::runtime_error("no keyframes object");
    const auto& positions = keyframes->Member("filepositions")->items;
    const auto& times = keyframes->Member("times")->items;
    if (positions.size() != times.size())
        throw std::runtime_error("keyframes arrays of different lengths");
    std::vector<KeyFrame> keys;
    for (std::size_t i = 0; i < positions.size(); ++i)
        keys.push_back({static_cast<std::int64_t>(positions[i].number),
                        static_cast<std::int64_t>(times[i].number * 1000.0)});
    return keys;
}

bool Indexed(const std::vector<IndexEntry>& index, const KeyFrame& key)
{
    return std::any_of(index.begin(), index.end(), [&](const IndexEntry& e) {
        return e.pos == key.pos && e.timeMs == key.timeMs && e.key;
    });
}

class FlvKeyframeIndexTest : public FlvTest, public ::testing::WithParamInterface<Made> {};

TEST_P(FlvKeyframeIndexTest, VideoIndexHoldsTheMetadataKeyPicturesRightAfterOpening)
{
    const std::filesystem::path path = MadePath(GetParam());
    const std::vector<KeyFrame> keys = MetadataKeys(path);
    ASSERT_GE(keys.size(), 4u) << "a key picture every 2 s in 8 s";
    std::set<std::int64_t> keyPictureTags;
    for (const KeyFrame& key : KeyPictures(MediaTags(path)))
        keyPictureTags.insert(key.pos);

    auto source = OpenAndAnalyse(path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    EXPECT_EQ(source->Format()->streams[video]->time_base.num, 1);
    EXPECT_EQ(source->Format()->streams[video]->time_base.den, 1000);

    const std::vector<IndexEntry> index = IndexOf(*source, video);
    // The positions name the tag itself, where FFmpeg's tag reader starts (not the size field
    // before it).
    for (const KeyFrame& key : keys) {
        EXPECT_TRUE(keyPictureTags.count(key.pos)) << "the metadata names a key picture tag: " << key.pos;
        EXPECT_TRUE(Indexed(index, key)) << key.pos << " at " << key.timeMs << " ms";
    }
    // Anything else there is a key picture the analysis read.
    for (const IndexEntry& entry : index) {
        EXPECT_TRUE(entry.key);
        EXPECT_TRUE(keyPictureTags.count(entry.pos)) << entry.pos;
    }
}

struct FlvSeekCase {
    Made made;
    std::size_t key;     // the metadata entry the seek must land on
    int msAfterThatKey;  // the seek target, after that entry's time
};

void PrintTo(const FlvSeekCase& c, std::ostream* out)
{
    *out << MadeName(c.made) << " key " << c.key << " +" << c.msAfterThatKey << " ms";
}

class FlvSeekTest : public FlvTest, public ::testing::WithParamInterface<FlvSeekCase> {};

TEST_P(FlvSeekTest, ReadingStartsAtTheKeyPictureAtOrBeforeTheTarget)
{
    const FlvSeekCase& c = GetParam();
    const std::filesystem::path path = MadePath(c.made);
    const std::vector<KeyFrame> keys = MetadataKeys(path);
    ASSERT_LT(c.key, keys.size());
    std::map<std::int64_t, std::uint32_t> tagTimes;
    for (const Tag& tag : MediaTags(path))
        tagTimes[tag.pos] = tag.time;

    auto source = OpenAndAnalyse(path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    // Read on first, as a play does before the user seeks.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ReadOne(*source));

    // As the media source seeks: on the video stream, backwards.
    ASSERT_EQ(source->Seek(video, keys[c.key].timeMs + c.msAfterThatKey, AVSEEK_FLAG_BACKWARD), 0);
    const auto first = ReadOne(*source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pos, keys[c.key].pos);
    EXPECT_EQ(first->stream, video);
    EXPECT_EQ(first->dts, tagTimes[keys[c.key].pos]);
    EXPECT_TRUE(first->key);
}

INSTANTIATE_TEST_SUITE_P(MadeByFfmpeg, FlvKeyframeIndexTest, ::testing::Values(Made::H264Main, Made::Flv1Mp3));

INSTANTIATE_TEST_SUITE_P(MadeByFfmpeg, FlvSeekTest,
                         ::testing::Values(FlvSeekCase{Made::H264Main, 1, 0}, FlvSeekCase{Made::H264Main, 1, 900},
                                           FlvSeekCase{Made::H264Main, 0, 0}, FlvSeekCase{Made::H264Main, 3, 1500},
                                           FlvSeekCase{Made::Flv1Mp3, 1, 0}, FlvSeekCase{Made::Flv1Mp3, 2, 1000},
                                           FlvSeekCase{Made::Flv1Mp3, 0, 0}));

// Written metadata: arrays of one length give the index at once. Arrays of different lengths,
// or positions that name no tag, give none; FFmpeg then indexes key pictures as it reads them,
// so a seek past what it has read still lands on the right one.
struct MetadataIndexCase {
    const char* name;
    Made made;
    int extraEntries;
    int positionShift;
    bool indexAtOpen;
};

void PrintTo(const MetadataIndexCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvMetadataIndexTest : public FlvTest, public ::testing::WithParamInterface<MetadataIndexCase> {};

TEST_P(FlvMetadataIndexTest, IndexAtOpenAndSeekPastWhatWasRead)
{
    const MetadataIndexCase& c = GetParam();
    MetaData meta;
    meta.duration = 8.0;
    meta.keyframes = true;
    meta.extraEntries = c.extraEntries;
    meta.positionShift = c.positionShift;
    const std::vector<Tag> tags = MediaTags(MadePath(c.made));
    const Written file = WriteFlv(Scratch("index.flv"), HeaderFlags(tags), meta, tags);
    ASSERT_GE(file.keys.size(), 4u);
    // The last key picture lies 6 s in: the analysis has not read that far, only the metadata
    // can have named it.
    const KeyFrame last = file.keys.back();

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const std::vector<IndexEntry> index = IndexOf(*source, video);
    if (c.indexAtOpen) {
        // FFmpeg keeps whole seconds of the metadata times: an entry may be up to a second
        // early, so a seek lands at most that much after its target, never a key interval before.
        for (const KeyFrame& key : file.keys) {
            EXPECT_TRUE(std::any_of(index.begin(), index.end(), [&](const IndexEntry& e) {
                return e.pos == key.pos && e.key && e.timeMs <= key.timeMs && e.timeMs > key.timeMs - 1000;
            })) << key.pos << " at " << key.timeMs << " ms";
        }
    }
    for (const IndexEntry& entry : index) {
        if (!c.indexAtOpen) {
            EXPECT_LT(entry.timeMs, last.timeMs - 1000) << "an entry from the arrays: " << entry.pos;
        }
        EXPECT_TRUE(std::any_of(file.keys.begin(), file.keys.end(),
                                [&](const KeyFrame& key) { return key.pos == entry.pos; }))
            << "an entry that names no key picture: " << entry.pos;
    }

    ASSERT_EQ(source->Seek(video, last.timeMs + 500, AVSEEK_FLAG_BACKWARD), 0);
    const auto first = ReadOne(*source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pos, last.pos);
    EXPECT_EQ(first->dts, last.timeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Written, FlvMetadataIndexTest,
    ::testing::Values(MetadataIndexCase{"same_length", Made::H264Main, 0, 0, true},
                      MetadataIndexCase{"same_length_times_not_whole_seconds", Made::Flv1Mp3, 0, 0, true},
                      MetadataIndexCase{"one_position_more", Made::H264Main, 1, 0, false},
                      MetadataIndexCase{"one_time_more", Made::H264Main, -1, 0, false},
                      MetadataIndexCase{"positions_off_by_7", Made::H264Main, 0, 7, false}));

}  // namespace
