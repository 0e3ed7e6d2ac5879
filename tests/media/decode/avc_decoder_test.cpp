// The program's H.264 decoder behind the video decoder interface, checked against FFmpeg's own
// H.264 decoder picture by picture: checksums of the visible planes and the pictures' times.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/avc_nal.h"
#include "media/decode/avc_soft_decoder.h"
#include "media/decode/codec_table.h"
#include "media/decode/decoder_usage.h"
#include "media/decode/ff_globals.h"
#include "media/decode/ffmpeg_decoders.h"
#include "media/playback/media_source.h"
#include "tests/media/avc_test_clips.h"
#include "tests/media/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

using decoding::AvcConfig;
using decoding::CAvcSoftDecoder;
using mediatest::AvcClipKind;
using mediatest::AvcSample;
using mediatest::AvcStreamData;
using mediatest::DecodeRun;
using mediatest::ShownPicture;

// A view only: the vector must outlive whatever reads through the span, including the parameter
// sets found in it.
std::span<const std::uint8_t> Span(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.data(), bytes.size()};
}

// Pictures at or after a time.
std::vector<ShownPicture> From(const std::vector<ShownPicture>& pictures, std::int64_t time)
{
    // The time itself is included and the order kept, so a list cut at a key frame's time starts
    // with that key frame's picture.
    std::vector<ShownPicture> later;
    std::copy_if(pictures.begin(), pictures.end(), std::back_inserter(later),
                 [time](const ShownPicture& p) { return p.timestamp >= time; });
    return later;
}

// The count is compared first so that the indexing below stays in range. The loop stops at the
// first difference, since later pictures are predicted from earlier ones and would mostly differ
// too. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSamePictures(const std::vector<ShownPicture>& actual, const std::vector<ShownPicture>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "picture " << i;
}

// Throws when the clip's source is missing, because an ASSERT cannot be used in a function that
// returns a value; GoogleTest reports the exception as a failure. Tests that may run without the
// conformance streams ask for the path themselves and skip.
AvcStreamData ReadClip(AvcClipKind kind)
{
    const auto path = mediatest::AvcClipPath(kind);
    if (!path)
        throw std::runtime_error("no clip");
    return mediatest::ReadVideoStream(*path);
}

// The sets in the result are spans, so `avcc` must stay alive while they are used. Passing a
// temporary is fine only when nothing but plain values such as lengthSize is read.
AvcConfig ConfigOf(const std::vector<std::uint8_t>& avcc)
{
    AvcConfig config;
    if (!decoding::ReadAvcConfig(Span(avcc), config))
        throw std::runtime_error("the clip's avcC does not read");
    return config;
}

// An avcC record of the given sets; `withPictureCount` false leaves out the count byte of the
// picture parameter sets.
std::vector<std::uint8_t> BuildAvcC(const std::vector<std::uint8_t>& original, int lengthSize,
                                    const std::vector<std::span<const std::uint8_t>>& sequenceSets,
                                    const std::vector<std::span<const std::uint8_t>>& pictureSets,
                                    bool withPictureCount = true)
{
    // The first four bytes (version, profile, compatibility, level) are taken over, so the new
    // record still describes the same stream.
    std::vector<std::uint8_t> avcc(original.begin(), original.begin() + 4);
    // The low two bits hold the length size less one and the upper six are set: size 4 gives 0xFF,
    // size 2 gives 0xFD.
    avcc.push_back(static_cast<std::uint8_t>(0xFC | (lengthSize - 1)));
    // The count has five bits below three set ones, so one set gives 0xE1 and more than 31 do not
    // fit.
    avcc.push_back(static_cast<std::uint8_t>(0xE0 | sequenceSets.size()));
    // Each set follows its 16-bit big-endian length: a set of 300 bytes starts with 0x01 0x2C.
    const auto add = [&avcc](std::span<const std::uint8_t> set) {
        avcc.push_back(static_cast<std::uint8_t>(set.size() >> 8));
        avcc.push_back(static_cast<std::uint8_t>(set.size()));
        avcc.insert(avcc.end(), set.begin(), set.end());
    };
    for (const auto& set : sequenceSets)
        add(set);
    // The record ends right where the count byte belongs. That is not the same as an empty
    // `pictureSets`, which writes a count of 0 and leaves a complete record.
    if (!withPictureCount)
        return avcc;
    avcc.push_back(static_cast<std::uint8_t>(pictureSets.size()));
    for (const auto& set : pictureSets)
        add(set);
    return avcc;
}

// ---------------------------------------------------------------------------------------------
// NAL units of a packet.

struct NalWalkCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Bytes in each length prefix; 0 means the packet uses Annex B start codes instead.
    int lengthSize;
    // The units found before the walk stops; `broken` tells whether it stopped at damage or at the
    // proper end.
    std::vector<std::vector<std::uint8_t>> units;
    bool broken;
};

TEST(AvcNalIteratorTest, TakesEveryUnitThatFitsAndStopsAtOneThatDoesNot)
{
    // The huge lengths guard the bounds check against wrapping: in 32 bits, 4 + 0xFFFFFFFC is 0,
    // so a test of the sum against the packet size would pass. The length has to be compared with
    // the bytes that are left. A length of 0 is damage, while an empty unit between two Annex B
    // start codes is just passed over, and zeros before a start code or at the end belong to no
    // unit.
    const NalWalkCase cases[] = {
        {"four-byte lengths", {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68}, 4, {{0x67, 0x42}, {0x68}}, false},
        {"one-byte lengths", {2, 0x65, 0x88, 1, 0x06}, 1, {{0x65, 0x88}, {0x06}}, false},
        {"two-byte lengths", {0, 3, 0x41, 0x9a, 0x02}, 2, {{0x41, 0x9a, 0x02}}, false},
        {"three-byte lengths", {0, 0, 1, 0x09}, 3, {{0x09}}, false},
        {"length 0", {0, 0, 0, 0, 0x65}, 4, {}, true},
        {"length past the end", {0, 0, 0, 3, 0x65, 0x88}, 4, {}, true},
        {"length near 2^32", {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88, 0x80}, 4, {}, true},
        {"length 2^32 - 4", {0xFF, 0xFF, 0xFF, 0xFC, 0x65, 0x88, 0x80, 0x40}, 4, {}, true},
        {"prefix cut short", {0, 0, 0, 1, 0x09, 0, 0}, 4, {{0x09}}, true},
        {"annex b", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, 0, {{0x67, 0x42}, {0x68, 0xCE}}, false},
        {"annex b, empty unit and trailing zeros", {0, 0, 1, 0, 0, 1, 0x65, 0x88, 0, 0}, 0, {{0x65, 0x88}}, false},
        {"annex b, zeros only", {0, 0, 0, 0}, 0, {}, false},
    };
    for (const NalWalkCase& c : cases) {
        decoding::AvcNalIterator units(Span(c.bytes), c.lengthSize);
        decoding::AvcNal nal;
        std::vector<std::vector<std::uint8_t>> found;
        decoding::AvcNalIterator::Step step;
        // `step` keeps the value that ended the loop, which the checks below use to tell a clean
        // end from a broken one.
        while ((step = units.Next(nal)) == decoding::AvcNalIterator::Step::kUnit) {
            found.emplace_back(nal.unit.begin(), nal.unit.end());
            // The framed unit ends where the unit ends and starts at its prefix.
            EXPECT_EQ(nal.framed.data() + nal.framed.size(), nal.unit.data() + nal.unit.size()) << c.name;
            // Only length prefixes have a fixed size. Annex B start codes take three or four
            // bytes, even within one packet, so no exact size is asked of them.
            if (c.lengthSize > 0) {
                EXPECT_EQ(nal.framed.size(), nal.unit.size() + static_cast<std::size_t>(c.lengthSize)) << c.name;
            }
        }
        EXPECT_EQ(found, c.units) << c.name;
        EXPECT_EQ(step == decoding::AvcNalIterator::Step::kBroken, c.broken) << c.name;
        // Once broken, it stays broken; once ended, it stays ended.
        EXPECT_EQ(units.Next(nal), step) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Differential decoding against FFmpeg.

enum class Rebox { None, TwoByteLengths, TwoPicturesPerSample };

// The expected pictures come from FFmpeg, but the visible size is written out here, so a cropping
// mistake would show even if both decoders agreed on it.
struct DifferentialCase {
    const char* name;
    AvcClipKind clip;
    Rebox rebox;
    int width;  // the visible size
    int height;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const DifferentialCase& c, std::ostream* out)
{
    *out << c.name;
}

// The clip's samples in a new MP4 file: with 2-byte NAL lengths, or two pictures a sample.
AvcStreamData Reboxed(const AvcStreamData& stream, Rebox rebox, const testsupport::ScopedTempDir& dir)
{
    std::vector<std::uint8_t> avcc = mediatest::ExtradataOf(*stream.params);
    // The low two bits are the length size less one, so 0xFF gives 4. at() throws on a record too
    // short to have this byte.
    const int lengthSize = (avcc.at(4) & 3) + 1;
    std::vector<AvcSample> samples;
    if (rebox == Rebox::TwoByteLengths) {
        // Turns 0xFF into 0xFD: two-byte lengths. The record and the samples must change together,
        // or the decoder would read the prefixes at the wrong width.
        avcc[4] = static_cast<std::uint8_t>((avcc[4] & 0xFC) | 1);
        for (const AvcSample& sample : stream.samples) {
            AvcSample copy = sample;
            // Two bytes hold lengths up to 65,535, so each NAL unit of the clip has to be smaller
            // than 64 KB.
            copy.bytes = mediatest::JoinPrefixed(mediatest::SplitPrefixed(sample.bytes, lengthSize), 2);
            samples.push_back(std::move(copy));
        }
    } else {
        // Prefixed samples can be joined end to end because each unit carries its own length. The
        // pair keeps the first sample's times and key flag; the second picture's time is no longer
        // written anywhere, and a key frame in second place is not flagged. With an odd number of
        // samples the last stays alone.
        for (std::size_t i = 0; i < stream.samples.size(); i += 2) {
            AvcSample pair = stream.samples[i];
            if (i + 1 < stream.samples.size()) {
                const AvcSample& second = stream.samples[i + 1];
                pair.bytes.insert(pair.bytes.end(), second.bytes.begin(), second.bytes.end());
                // The sum keeps the following samples at their old times, as the file is written
                // from durations.
                pair.duration += second.duration;
            }
            samples.push_back(std::move(pair));
        }
    }
    const auto file = dir / "reboxed.mp4";
    mediatest::WriteAvcMp4(file, avcc, stream.params->width, stream.params->height, stream.timeBase, samples);
    // Reading the file back gives parameters and samples as a demuxer delivers them. They are held
    // in memory and no longer need the file.
    return mediatest::ReadVideoStream(file);
}

class AvcDifferentialTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(AvcDifferentialTest, EveryPictureAndItsTimeEqualFFmpegs)
{
    const DifferentialCase& c = GetParam();
    const auto path = mediatest::AvcClipPath(c.clip);
    if (!path)
        GTEST_SKIP() << "no conformance streams beside the repository";
    const AvcStreamData original = mediatest::ReadVideoStream(*path);
    // Taken from the clip before any reboxing. For paired samples the decoder must therefore still
    // give both pictures the times they had when each was a sample of its own.
    const std::vector<ShownPicture> expected = mediatest::FFmpegPictures(*original.params, original.samples);
    ASSERT_FALSE(expected.empty());

    testsupport::ScopedTempDir dir;
    const AvcStreamData stream = c.rebox == Rebox::None ? mediatest::ReadVideoStream(*path)
                                                        : Reboxed(original, c.rebox, dir);
    const std::vector<std::uint8_t> extradata = mediatest::ExtradataOf(*stream.params);
    CAvcSoftDecoder decoder;
    ASSERT_EQ(decoder.Open(*stream.params), 0);
    DecodeRun run;
    mediatest::DecodeSamples(decoder, stream.samples, run);
    // Pictures still held back at the end of the input come out only here; without the drain the
    // counts would not match.
    mediatest::Drain(decoder, run);

    for (std::size_t i = 0; i < run.results.size(); ++i)
        EXPECT_EQ(run.results[i], 0) << "sample " << i;
    ExpectSamePictures(run.pictures, expected);
    EXPECT_EQ(run.pictures.front().width, c.width);
    EXPECT_EQ(run.pictures.front().height, c.height);
    // The configuration is read, never written.
    EXPECT_EQ(mediatest::ExtradataOf(*stream.params), extradata);
}

// The generator turns each `name` into part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Clips, AvcDifferentialTest,
    ::testing::Values(DifferentialCase{"Base", AvcClipKind::Base, Rebox::None, 176, 144},
                      DifferentialCase{"Crop320x180", AvcClipKind::Crop320x180, Rebox::None, 320, 180},
                      DifferentialCase{"Crop1920x1080", AvcClipKind::Crop1920x1080, Rebox::None, 1920, 1080},
                      DifferentialCase{"Slices4", AvcClipKind::Slices4, Rebox::None, 176, 144},
                      DifferentialCase{"Ref4", AvcClipKind::Ref4, Rebox::None, 176, 144},
                      DifferentialCase{"Keyint10", AvcClipKind::Keyint10, Rebox::None, 176, 144},
                      DifferentialCase{"Flv", AvcClipKind::Flv, Rebox::None, 176, 144},
                      DifferentialCase{"Mkv", AvcClipKind::Mkv, Rebox::None, 176, 144},
                      DifferentialCase{"TwoByteLengths", AvcClipKind::Base, Rebox::TwoByteLengths, 176, 144},
                      DifferentialCase{"TwoPicturesPerSample", AvcClipKind::Base, Rebox::TwoPicturesPerSample, 176, 144},
                      DifferentialCase{"NonReferencePictures", AvcClipKind::ConformanceNonReference, Rebox::None, 176, 144},
                      DifferentialCase{"NonReferencePicturesTwoPerSample", AvcClipKind::ConformanceNonReference,
                                       Rebox::TwoPicturesPerSample, 176, 144},
                      DifferentialCase{"FourReferences", AvcClipKind::ConformanceReferences, Rebox::None, 176, 144}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Seeking: Flush, then the next key frame on.

TEST(AvcSoftDecoderTest, AfterFlushTheNextKeyFrameOnEqualsFFmpegAndTheConfigurationIsUntouched)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Keyint10);
    const std::vector<std::uint8_t> extradata = mediatest::ExtradataOf(*stream.params);
    // Positions of the key frames in decoding order; the seek goes to the second one.
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < stream.samples.size(); ++i)
        if (stream.samples[i].key)
            keys.push_back(i);
    ASSERT_GE(keys.size(), 3u);

    // Both decoders: a few pictures, a seek, then from the second key frame to the end.
    const auto play = [&](decoding::CVideoDecoder& decoder) {
        EXPECT_EQ(decoder.Open(*stream.params), 0);
        DecodeRun before;
        // Stops three samples short of the key frame: with key frames at 0 and 10, samples 0 to 6
        // are decoded and 7 to 9 are skipped, as in a real jump. Nothing is drained, so Flush has
        // to discard what the decoder still holds.
        mediatest::DecodeSamples(decoder, stream.samples, before, 0, keys[1] - 3);
        decoder.Flush();
        DecodeRun after;
        mediatest::DecodeSamples(decoder, stream.samples, after, keys[1]);
        mediatest::Drain(decoder, after);
        for (const int result : after.results)
            EXPECT_EQ(result, 0);
        return after.pictures;
    };
    CAvcSoftDecoder ours;
    decoding::CFFmpegVideoDecoder theirs("h264");
    const auto expected = play(theirs);
    ExpectSamePictures(play(ours), expected);
    // One picture for each sample from the key frame on. A picture left over from before the flush
    // would raise the count.
    EXPECT_EQ(expected.size(), stream.samples.size() - keys[1]);
    EXPECT_EQ(mediatest::ExtradataOf(*stream.params), extradata);

    // A second seek back to the start decodes the whole clip again.
    ours.Flush();
    DecodeRun again;
    mediatest::DecodeSamples(ours, stream.samples, again);
    mediatest::Drain(ours, again);
    ExpectSamePictures(again.pictures, mediatest::FFmpegPictures(*stream.params, stream.samples));
}

// The decoder's memory budget: held to what the clip needs, the decoder decodes it again and
// again across flushes (every block given back is counted back), and just below that it fails
// with AVERROR(ENOMEM) instead of taking more.
TEST(AvcSoftDecoderTest, AMemoryLimitHoldsAcrossFlushesAndIsNeverPassed)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Base);
    // Tells whether a decoder held to `limit` gives a picture for each sample, without errors, in
    // every round. Each call makes a new decoder, so one trial cannot influence the next; the
    // rounds of one call share a decoder, with a flush between them.
    const auto decodes = [&stream](std::size_t limit, int rounds) {
        CAvcSoftDecoder decoder(limit);
        if (decoder.Open(*stream.params) != 0)
            return false;
        for (int round = 0; round < rounds; ++round) {
            DecodeRun run;
            mediatest::DecodeSamples(decoder, stream.samples, run);
            mediatest::Drain(decoder, run);
            if (run.pictures.size() != stream.samples.size())
                return false;
            // Any error other than running out of memory throws, since it says nothing about the
            // limit.
            for (const int result : run.results)
                if (result != 0)
                    return result == AVERROR(ENOMEM) ? false : throw std::runtime_error("not ENOMEM");
            decoder.Flush();
        }
        return true;
    };
    // The least memory one pass needs, to a kilobyte: `low` fails, `high` decodes.
    std::size_t low = 0, high = std::size_t{16} << 20;
    ASSERT_TRUE(decodes(high, 1));
    // Halves the gap while `low` stays a limit that fails and `high` one that decodes. From 2^24
    // bytes down to 2^10 takes 14 trials, each decoding the clip at most once. The starting 0 is
    // not tried here; the last check of the test confirms whatever `low` ends as.
    while (high - low > 1024) {
        const std::size_t middle = low + (high - low) / 2;
        (decodes(middle, 1) ? high : low) = middle;
    }
    // `high` leaves at most about a kilobyte to spare over one pass, so memory that a flush failed
    // to count back would soon make a later round fail.
    EXPECT_TRUE(decodes(high, 4));
    EXPECT_FALSE(decodes(low, 1));
}

// The last picture of a clip that lost its last slice is finished (concealed) at the end of
// input and comes out with its own time.
TEST(AvcSoftDecoderTest, ALastPictureMissingASliceComesOutAtTheDrain)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Slices4);
    const std::vector<ShownPicture> expected = mediatest::FFmpegPictures(*stream.params, stream.samples);
    std::vector<AvcSample> samples = stream.samples;
    // Only the number is read, so the temporary record behind the configuration may go away.
    const int lengthSize = ConfigOf(mediatest::ExtradataOf(*stream.params)).lengthSize;
    auto units = mediatest::SplitPrefixed(samples.back().bytes, lengthSize);
    // Four slices a picture means at least four units; fewer would mean that the unit removed next
    // might not be a slice of several.
    ASSERT_GE(units.size(), 4u);
    units.pop_back();
    // The same prefix size is used again, as the stream's avcC record still announces it.
    samples.back().bytes = mediatest::JoinPrefixed(units, lengthSize);

    CAvcSoftDecoder decoder;
    ASSERT_EQ(decoder.Open(*stream.params), 0);
    DecodeRun run;
    mediatest::DecodeSamples(decoder, samples, run);
    // No later picture arrives to show that the damaged one is over, so the end of input has to
    // finish it.
    mediatest::Drain(decoder, run);
    ASSERT_EQ(run.pictures.size(), expected.size());
    // Set apart because the concealed area need not match FFmpeg's full picture; only its time and
    // size are checked, while all pictures before it must be equal.
    const ShownPicture last = run.pictures.back();
    run.pictures.pop_back();
    ExpectSamePictures(run.pictures, {expected.begin(), expected.end() - 1});
    EXPECT_EQ(last.timestamp, expected.back().timestamp);
    EXPECT_EQ(last.width, 176);
    EXPECT_EQ(last.height, 144);
}

// ---------------------------------------------------------------------------------------------
// A configuration that changes mid-stream (an FLV sequence header after the first) arrives as
// the packet's new extradata; from that packet on, the new parameter sets hold.

struct ConfigChangeCase {
    const char* name;
    AvcClipKind second;
    int width;
    int height;
};

class AvcConfigChangeTest : public ::testing::TestWithParam<ConfigChangeCase> {};

TEST_P(AvcConfigChangeTest, PicturesFromTheNewConfigurationOnEqualFFmpegs)
{
    const AvcStreamData first = ReadClip(AvcClipKind::Base);
    const AvcStreamData second = ReadClip(GetParam().second);
    std::vector<AvcSample> samples = first.samples;
    // The end of the first clip is the largest pts plus duration, not that of the last sample,
    // because samples come in decoding order and the last one need not be shown last.
    std::int64_t end = 0;
    for (const AvcSample& sample : samples)
        end = std::max(end, sample.pts + sample.duration);
    const std::size_t joint = samples.size();
    for (AvcSample sample : second.samples) {
        // Both times move by the same amount, so the second clip follows the first without overlap
        // and its own spacing is kept.
        sample.pts += end;
        sample.dts += end;
        samples.push_back(std::move(sample));
    }
    // New parameter sets can only take over at a key frame, so the joint must be one.
    ASSERT_TRUE(samples[joint].key);
    // Only the first packet of the second clip carries the record; the samples after it rely on
    // the decoder keeping it.
    samples[joint].newConfig = mediatest::ExtradataOf(*second.params);

    const auto play = [&](decoding::CVideoDecoder& decoder) {
        EXPECT_EQ(decoder.Open(*first.params), 0);
        DecodeRun run;
        mediatest::DecodeSamples(decoder, samples, run);
        mediatest::Drain(decoder, run);
        for (const int result : run.results)
            EXPECT_EQ(result, 0);
        return run.pictures;
    };
    CAvcSoftDecoder ours;
    decoding::CFFmpegVideoDecoder theirs("h264");
    const std::vector<ShownPicture> expected = play(theirs);
    // A picture for every sample of both clips: those of the first clip that are still held back
    // when the configuration changes must not be lost.
    ASSERT_EQ(expected.size(), samples.size());
    ExpectSamePictures(play(ours), expected);
    EXPECT_EQ(expected.front().width, 176);
    EXPECT_EQ(expected.back().width, GetParam().width);
    EXPECT_EQ(expected.back().height, GetParam().height);
}

// The cases differ in what the decoder can notice: a new picture size, other sets at an unchanged
// size, and a record identical to the current one, which must do no harm.
INSTANTIATE_TEST_SUITE_P(
    Changes, AvcConfigChangeTest,
    ::testing::Values(ConfigChangeCase{"NewSize", AvcClipKind::Crop320x180, 320, 180},
                      ConfigChangeCase{"SameSizeOtherSets", AvcClipKind::Ref4, 176, 144},
                      ConfigChangeCase{"SameRecordAgain", AvcClipKind::Base, 176, 144}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged packets: each one is refused as invalid data, and the pictures from the next IDR
// picture on are FFmpeg's.

struct BadPacketCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

TEST(AvcSoftDecoderTest, ADamagedPacketIsInvalidDataAndTheNextIdrPictureDecodes)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Keyint10);
    ASSERT_GT(stream.samples.size(), 20u);
    // The recovery below starts at sample 10, which works only if it is a key frame.
    ASSERT_TRUE(stream.samples[10].key);
    const std::vector<ShownPicture> expected =
        From(mediatest::FFmpegPictures(*stream.params, stream.samples), stream.samples[10].pts);

    // Each row breaks one thing: a length of 16 with three bytes left, two bytes where a four-byte
    // prefix is due, a unit that is only its header byte, or 0xE5, which is the header 0x65 with
    // the forbidden top bit set.
    const BadPacketCase cases[] = {
        {"empty", {}},
        {"length 0", {0, 0, 0, 0, 0x65, 0x88}},
        {"length 1", {0, 0, 0, 1, 0x65}},
        {"length past the end", {0, 0, 0, 0x10, 0x65, 0x88, 0x80}},
        {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88, 0x80}},
        {"4-byte length in a 2-byte packet", {0x00, 0x02}},
        {"forbidden bit", {0, 0, 0, 3, 0xE5, 0x88, 0x80}},
    };
    for (const BadPacketCase& c : cases) {
        // A new decoder for each case, so that damage from one packet cannot affect the next case.
        CAvcSoftDecoder decoder;
        ASSERT_EQ(decoder.Open(*stream.params), 0) << c.name;
        DecodeRun run;
        mediatest::DecodeSamples(decoder, stream.samples, run, 0, 5);
        const decoding::PacketPtr bad = mediatest::MakePacket(c.bytes);
        // Starts as true, so the check below proves that Decode itself clears it on failure.
        bool got = true;
        EXPECT_EQ(decoder.Decode(bad.get(), got), AVERROR_INVALIDDATA) << c.name;
        EXPECT_FALSE(got) << c.name;
        // Goes straight to the key frame, leaving out samples 5 to 9 and without a flush: the
        // decoder has to recover from the bad packet by itself.
        mediatest::DecodeSamples(decoder, stream.samples, run, 10);
        mediatest::Drain(decoder, run);
        for (const int result : run.results)
            EXPECT_EQ(result, 0) << c.name;
        // Pictures of the first five samples may be in the list too, so it is cut at the key
        // frame's time before comparing.
        ExpectSamePictures(From(run.pictures, stream.samples[10].pts), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged avcC records fail the open or the first packet, cleanly.

struct ConfigCase {
    const char* name;
    std::vector<std::uint8_t> avcc;
};

TEST(AvcSoftDecoderTest, ADamagedConfigurationFailsCleanly)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Base);
    const std::vector<std::uint8_t> original = mediatest::ExtradataOf(*stream.params);
    const AvcConfig config = ConfigOf(original);
    ASSERT_EQ(config.sequenceSets.size(), 1u);
    const int lengthSize = config.lengthSize;

    std::vector<std::uint8_t> version2 = original;
    version2[0] = 2;
    std::vector<std::uint8_t> sequenceSetTooLong = original;
    // Bytes 6 and 7 hold the length of the first sequence parameter set, after the five fixed
    // bytes and the count. 0xFFFF claims 65,535 bytes, far more than the record has.
    sequenceSetTooLong[6] = 0xFF;
    sequenceSetTooLong[7] = 0xFF;
    const ConfigCase cases[] = {
        {"shorter than 7 bytes", {original.begin(), original.begin() + 6}},
        {"version 2", version2},
        {"no sequence parameter set", BuildAvcC(original, lengthSize, {}, config.pictureSets)},
        {"sequence parameter set past the end", sequenceSetTooLong},
        {"count of picture parameter sets missing",
         BuildAvcC(original, lengthSize, config.sequenceSets, {}, false)},
    };
    for (const ConfigCase& c : cases) {
        const auto params = mediatest::WithExtradata(*stream.params, c.avcc);
        CAvcSoftDecoder decoder;
        const int opened = decoder.Open(*params);
        bool got = false;
        // Decode is called even if Open has failed, so a decoder that did not open must also cope
        // with a packet and hand up no picture.
        const decoding::PacketPtr first = mediatest::MakePacket(stream.samples[0]);
        const int decoded = decoder.Decode(first.get(), got);
        // Either step may report the damage; what matters is that one of them does.
        EXPECT_TRUE(opened < 0 || decoded < 0) << c.name;
        EXPECT_FALSE(got) << c.name;
        EXPECT_EQ(mediatest::ExtradataOf(*params), c.avcc) << c.name;
    }
}

TEST(AvcSoftDecoderTest, WithoutPictureParameterSetsSlicesFailUntilOneComesInBand)
{
    const AvcStreamData stream = ReadClip(AvcClipKind::Keyint10);
    const std::vector<std::uint8_t> original = mediatest::ExtradataOf(*stream.params);
    const AvcConfig config = ConfigOf(original);
    ASSERT_EQ(config.pictureSets.size(), 1u);
    // The record is complete but counts no picture parameter sets, so it opens, unlike the one in
    // the test above that lacks the count byte.
    const auto params =
        mediatest::WithExtradata(*stream.params, BuildAvcC(original, config.lengthSize, config.sequenceSets, {}));

    CAvcSoftDecoder decoder;
    ASSERT_EQ(decoder.Open(*params), 0);
    DecodeRun refused;
    mediatest::DecodeSamples(decoder, stream.samples, refused, 0, 3);
    // Each of the three samples fails on its own, the key frame included, because a slice cannot
    // be read without the set it refers to.
    EXPECT_EQ(refused.results, std::vector<int>(3, AVERROR_INVALIDDATA));
    EXPECT_TRUE(refused.pictures.empty());

    // The IDR picture at 10 with the picture parameter set in front of its slices.
    std::vector<AvcSample> samples(stream.samples.begin() + 10, stream.samples.end());
    const std::vector<std::uint8_t> pictureSet(config.pictureSets[0].begin(), config.pictureSets[0].end());
    // The stored set is a whole NAL unit, so a length prefix is all it needs to stand in the
    // sample. It must come before the slices that use it.
    std::vector<std::uint8_t> withSet = mediatest::JoinPrefixed({pictureSet}, config.lengthSize);
    withSet.insert(withSet.end(), samples[0].bytes.begin(), samples[0].bytes.end());
    samples[0].bytes = withSet;
    DecodeRun run;
    // The decoder is neither flushed nor reopened after the refusals; the set in the stream and
    // the key frame must be enough.
    mediatest::DecodeSamples(decoder, samples, run);
    mediatest::Drain(decoder, run);
    EXPECT_EQ(run.results, std::vector<int>(samples.size(), 0));
    ExpectSamePictures(run.pictures, From(mediatest::FFmpegPictures(*stream.params, stream.samples),
                                          stream.samples[10].pts));
}

// ---------------------------------------------------------------------------------------------
// Through the media source with the real codec table.

struct SourceCase {
    const char* name;
    AvcClipKind clip;
    const char* decoder;  // the video decoder that ran
    bool timesChecked;    // 25 pictures a second, each at its own time
};

void PrintTo(const SourceCase& c, std::ostream* out)
{
    *out << c.name;
}

class AvcSourceTest : public ::testing::TestWithParam<SourceCase> {};

// Plays a file from start to end through the media source and checks which decoder it opened, how
// playback ended and what reached the sink.
TEST_P(AvcSourceTest, TheChosenDecoderPlaysTheClip)
{
    const SourceCase& c = GetParam();
    const auto path = mediatest::AvcClipPath(c.clip);
    // None of these clips needs the conformance folder, so a missing one is a failure and not a
    // reason to skip.
    ASSERT_TRUE(path);
    // These settings are shared by the whole process and earlier tests may have changed them, so
    // they are put back before the source opens the file.
    decoding::ff_globals()->h264_use_node = 0;
    decoding::ff_reset_globals(decoding::ff_globals());
    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    // OpenFile reports success as 1, unlike the decoders' Open, which returns 0.
    ASSERT_EQ(source->OpenFile(path->string()), 1);
    // Waits for the end of playback, so that the pictures read below are the full list.
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_EQ(decoding::LastVideoDecoderOpened(), c.decoder);

    const auto pictures = sink.Pictures();
    // Where the times are not checked, a few of the clip's 50 pictures may be missing.
    ASSERT_GE(pictures.size(), 45u) << "2 s at 25 pictures a second";
    EXPECT_EQ(pictures.front().width, 176);
    EXPECT_EQ(pictures.front().height, 144);
    if (!c.timesChecked)
        return;
    EXPECT_EQ(pictures.size(), 50u);
    // At 25 pictures a second they are 40 ms apart, so picture 3 is due at 120; the tolerance of 1
    // allows for rounding.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_NEAR(pictures[i].time, 40 * static_cast<int>(i), 1) << "picture " << i;
}

// The profile alone does not decide: the Baseline clip in MP4 runs on "h264b", while the Baseline
// clip in AVI, which has no avcC record, goes to "h264" like Main and High.
INSTANTIATE_TEST_SUITE_P(
    Profiles, AvcSourceTest,
    ::testing::Values(SourceCase{"BaselineMp4", AvcClipKind::BaseWithSound, "h264b", true},
                      SourceCase{"MainMp4", AvcClipKind::MainWithSound, "h264", false},
                      SourceCase{"HighMp4", AvcClipKind::HighWithSound, "h264", false},
                      SourceCase{"BaselineAnnexBInAvi", AvcClipKind::AviWithSound, "h264", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
