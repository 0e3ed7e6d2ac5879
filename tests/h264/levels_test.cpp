// Streams at the highest levels, pictures of thousands of slices, and sequences that change the
// picture size while slices go missing. The streams are made at test time with FFmpeg's libx264.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "h264/avc_internal.h"
#include "port/win32/system_info.h"
#include "tests/h264/h264_harness.h"
#include "tests/support/temp_dir.h"

using h264test::NalUnit;

namespace {

namespace fs = std::filesystem;

// One NAL unit of a test stream with the picture it belongs to.
struct Unit {
    int type = 0;
    // It stays -1 for units ahead of the first slice, such as the leading parameter sets; a later
    // unit that is not a slice takes the number of the picture before it.
    int picture = -1;  // counted from 0 by slices that start at macroblock 0
    int slice = 0;     // index of the slice within its picture
    std::vector<uint8_t> bytes;
};

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<Unit> units;
    std::vector<std::string> md5;  // FFmpeg's frame hashes
    size_t frame_bytes = 0;        // one cropped 4:2:0 picture
    int pictures = 0;
    // It stays -1 when the stream has fewer than two IDR pictures.
    int second_idr = -1;           // picture index of the second IDR picture
};

// A slice header opens with first_mb_in_slice as an Exp-Golomb code, so one read after the NAL
// header byte is enough. The payload can only shrink when emulation prevention bytes go, so a
// buffer of the NAL's length holds it, with zeroed padding behind for the reader.
uint32_t first_mb_of(const NalUnit& nal)
{
    std::vector<uint8_t> rbsp(size_t(nal.length) + kReaderPadding, 0);
    const int32_t n = avcdec_ebsp_to_rbsp(nal.data + 1, nal.length - 1, rbsp.data());
    AvcBitReader r{};
    avcdec_reader_attach(&r, rbsp.data(), n);
    return avcdec_read_ue(&r);
}

// Numbers pictures and slices by counting, which works only on a complete stream: without the
// slice at macroblock 0, a picture's remaining slices would be counted into the picture before.
// The bytes move into the result before splitting because the NAL units point into that buffer.
Stream describe(std::vector<uint8_t> bytes, int width, int height)
{
    Stream s;
    s.bytes = std::move(bytes);
    // The cast comes first so that the product is computed in size_t. A 4:2:0 picture has half as
    // many chroma samples as luma samples: 176x144 gives 25344 + 12672 = 38016 bytes.
    s.frame_bytes = size_t(width) * height * 3 / 2;
    int picture = -1, slice = 0, idrs = 0;
    for (const NalUnit& nal : h264test::split_annexb(s.bytes)) {
        Unit u;
        u.type = nal.type;
        if (nal.type == 1 || nal.type == 5) {
            if (first_mb_of(nal) == 0) {
                ++picture;
                slice = 0;
                if (nal.type == 5 && ++idrs == 2)
                    s.second_idr = picture;
            }
            u.slice = slice++;
        }
        u.picture = picture;
        u.bytes.assign(nal.data, nal.data + nal.length);
        s.units.push_back(std::move(u));
    }
    s.pictures = picture + 1;
    return s;
}

// Each unit gets a four-byte start code, whatever length it had in the source stream. The same
// unit may appear more than once in the list.
std::vector<uint8_t> join(const std::vector<const Unit*>& units)
{
    std::vector<uint8_t> out;
    for (const Unit* u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u->bytes.begin(), u->bytes.end());
    }
    return out;
}

bool is_slice(const Unit& u) { return u.type == 1 || u.type == 5; }

class h264Levels : public ::testing::Test {
protected:
    // The streams are encoded once and shared by the tests, which read but do not change them.
    // Without ffmpeg they stay empty, and SetUp then skips each test.
    static void SetUpTestSuite()
    {
        if (!h264test::have_program("ffmpeg"))
            return;
        dir = new testsupport::ScopedTempDir();
        // One slice per macroblock: 8160 slices in each 1080p picture.
        many = make("many", 1920, 1080, 3, "5.2", "slice-max-mbs=1");
        // A CIF picture has 22 x 18 = 396 macroblocks, so a limit of 50 gives at least 8 slices.
        // By the same count the 99 macroblocks of QCIF give at least 5 slices and the 40 x 23 of
        // 640x360 at least 16, enough for the tests to drop some and keep others.
        cif = make("cif", 352, 288, 8, "", "slice-max-mbs=50");
        // The fixed key frame interval puts further IDR pictures inside this stream and the next
        // one; the size change test needs a second one as the point of recovery.
        qcif = make("qcif", 176, 144, 12, "", "slice-max-mbs=20:keyint=5:min-keyint=5:scenecut=0");
        wide = make("wide", 640, 360, 12, "", "slice-max-mbs=60:keyint=5:min-keyint=5:scenecut=0");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        for (const Stream* s : {&many, &cif, &qcif, &wide})
            if (s->md5.empty() || s->units.empty())
                GTEST_SKIP() << "ffmpeg with libx264 is not installed";
    }
    static Stream make(const char* name, int width, int height, int frames, const char* level, const char* params)
    {
        const fs::path path = h264test::make_ffmpeg_stream(dir->path(), name, width, height, frames, level, params);
        if (path.empty())
            return {};
        Stream s = describe(h264test::read_file(path), width, height);
        s.md5 = h264test::ffmpeg_framemd5(path, dir->path());
        return s;
    }
    static testsupport::ScopedTempDir* dir;
    static Stream many, cif, qcif, wide;
};

testsupport::ScopedTempDir* h264Levels::dir = nullptr;
Stream h264Levels::many;
Stream h264Levels::cif;
Stream h264Levels::qcif;
Stream h264Levels::wide;

TEST_F(h264Levels, ThousandsOfSlicesAtLevel52MatchTheReferenceDecoder)
{
    const Unit& sps = many.units.front();
    ASSERT_EQ(sps.type, 7);
    // Byte 3 follows the NAL header, profile_idc and the constraint flags.
    ASSERT_EQ(sps.bytes[3], 52) << "level_idc";
    int first_picture_slices = 0;
    for (const Unit& u : many.units)
        first_picture_slices += is_slice(u) && u.picture == 0;
    // 1080 lines take 68 macroblock rows, the last one partly cropped, and 120 x 68 = 8160.
    ASSERT_EQ(first_picture_slices, 8160);

    const auto result = h264test::decode_annexb(many.bytes);
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.pictures, 3);
    EXPECT_EQ(result.md5, many.md5);

    // The command-line decoder prints the same hashes.
    const fs::path tool = port::ExecutablePath().parent_path() / "h264dec";
    // The tool is optional: when it is not built, the library checks above are the whole test.
    if (!fs::exists(tool))
        return;
    // The input is the file that the suite's setup encoded and left in the shared directory.
    const fs::path input = *dir / "many.264", printed = *dir / "many.md5";
    ASSERT_EQ(h264test::run("'" + tool.string() + "' '" + input.string() + "' --md5 > '" + printed.string() + "'"), 0);
    std::ifstream lines(printed);
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        hashes.push_back(line);
    EXPECT_EQ(hashes, many.md5);
}

TEST_F(h264Levels, LevelsAboveTheOldTableDecodeAsTheReferenceDoes)
{
    struct Case {
        const char* name;
        const char* level;
        int width, height;
        int patched_level;  // > 0: level_idc written over the encoder's
    };
    const Case cases[] = {
        {"level62", "6.2", 352, 288, 0},
        {"level6_wide", "6", 8800, 32, 0},  // 550 macroblocks wide: beyond level 5.2
        {"level99", "6.2", 352, 288, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = h264test::make_ffmpeg_stream(dir->path(), c.name, c.width, c.height, 4, c.level, "");
        ASSERT_FALSE(path.empty());
        std::vector<uint8_t> bytes = h264test::read_file(path);
        if (c.patched_level > 0) {
            const NalUnit sps = h264test::split_annexb(bytes).front();
            ASSERT_EQ(sps.type, 7);
            // The pointer difference turns the SPS position into an offset in the file. Replacing
            // one byte by 99 moves nothing and needs no emulation prevention, as only values up to
            // 3 do. The file is rewritten too, so FFmpeg and this decoder get the same stream.
            bytes[size_t(sps.data - bytes.data()) + 3] = uint8_t(c.patched_level);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        }
        const auto expected = h264test::ffmpeg_framemd5(path, dir->path());
        // Guards the comparison below, which two empty lists would also pass.
        ASSERT_EQ(expected.size(), 4u);
        const auto result = h264test::decode_annexb(bytes);
        EXPECT_EQ(result.errors, 0);
        EXPECT_EQ(result.md5, expected);
    }
}

TEST_F(h264Levels, SliceNumbersOutliveTheirCounter)
{
    // Moves the slice counter to just below its limit in the middle of the second picture, as
    // if a long stream of small slices had gone before. A slice of each later picture is lost:
    // which macroblocks get concealed depends on the numbers, and nothing may change.
    h264test::DecodeOptions options;
    // The index counts the NAL units of the same bytes that describe() split, so it picks the
    // matching entry of qcif.units. Pictures 0 and 1 stay whole, and each later one loses its
    // third slice.
    options.keep = [](size_t index, const NalUnit&) {
        const Unit& u = qcif.units[index];
        return !(is_slice(u) && u.picture >= 2 && u.slice == 2);
    };
    // This run has the same losses but an untouched counter, so a difference between the two
    // results can come only from the moved numbers.
    const auto reference = h264test::decode_annexb(qcif.bytes, options);
    bool moved = false;
    options.before_each = [&](AvcHandle* handle) {
        AvcStream* s = handle->decoder ? handle->decoder->stream : nullptr;
        // Waits until the second picture is under way and its slice number is at least 2 past its
        // first, so that macroblocks of this picture already carry numbers to be moved. The hook
        // also runs before the decoder state exists, hence the null checks.
        if (moved || !s || !s->cur_store || s->pictures_started != 2 || s->slice_num - s->pic_first_slice_num < 2)
            return;
        // With slice_num at 7, the shift is INT32_MAX - 9 and the counter lands on INT32_MAX - 2,
        // leaving two more numbers before the limit.
        const int32_t shift = INT32_MAX - 2 - s->slice_num;
        for (int32_t i = 0; i < s->mbs_allocated; ++i)
            if (s->mbs[i].slice_num >= 0)
                s->mbs[i].slice_num += shift;
        s->slice_num += shift;
        // The first number of the picture moves by the same amount as the counter and the
        // macroblocks, so the differences between them stay as they were.
        s->pic_first_slice_num += shift;
        moved = true;
    };
    const auto result = h264test::decode_annexb(qcif.bytes, options);
    // If the hook never found its moment, both runs would be identical and the checks below would
    // prove nothing.
    ASSERT_TRUE(moved);
    EXPECT_EQ(result.pictures, reference.pictures);
    EXPECT_EQ(result.md5, reference.md5);
}

enum class Loss {
    kNone,
    kAlternateSlicesAround,  // every other slice of the two pictures on each side of the change
    kFirstSlicesAround,      // the first slice of those pictures
    kNewIdr,                 // every slice of the first picture of the new size
    kNewIdrAndSlicesAround,  // that, and alternate slices of the pictures next to it
    kParametersMidPicture,   // the new parameter sets come before the old last picture ends
};

// The streams are held by pointer to the suite's static objects, so a case copies no stream data.
struct SizeChangeCase {
    const char* what;
    const Stream* from;
    const Stream* to;
    Loss loss;
};

// The two streams back to back with the case's losses.
std::vector<uint8_t> splice(const SizeChangeCase& c)
{
    const int last = c.from->pictures - 1;
    // For the 8 pictures of cif, last is 7 and the pictures near the change are 6 and 7; in the
    // second stream they are 0 and 1. Leading parameter sets have picture -1 and would match as
    // well, which is why units that are not slices are handled before the losses.
    auto near_change = [&](int part, const Unit& u) {
        return part == 0 ? u.picture >= last - 1 : u.picture <= 1;
    };
    std::vector<const Unit*> out;
    std::vector<const Unit*> new_parameters;
    // Collects the parameter sets at the head of the second stream and stops at its first slice,
    // so sets repeated further on are not included.
    for (const Unit& u : c.to->units) {
        if (u.type == 7 || u.type == 8)
            new_parameters.push_back(&u);
        if (is_slice(u))
            break;
    }
    bool parameters_sent = false;
    for (int part = 0; part < 2; ++part) {
        for (const Unit& u : (part == 0 ? c.from : c.to)->units) {
            // The new sets go in just ahead of the slice with index 1, between the first and
            // second slices of the old stream's last picture.
            if (c.loss == Loss::kParametersMidPicture && part == 0 && is_slice(u) && u.picture == last &&
                u.slice == 1) {
                out.insert(out.end(), new_parameters.begin(), new_parameters.end());
                parameters_sent = true;
            }
            // The leading sets have already gone out in the middle of the old picture and are not
            // sent again at the change. The test for a negative picture number lets sets repeated
            // later in the stream through.
            if (c.loss == Loss::kParametersMidPicture && part == 1 && parameters_sent &&
                (u.type == 7 || u.type == 8) && u.picture < 0)
                continue;
            // Losses touch slices only; parameter sets and other units always pass here.
            if (!is_slice(u)) {
                out.push_back(&u);
                continue;
            }
            bool lost = false;
            switch (c.loss) {
            case Loss::kAlternateSlicesAround:
                lost = near_change(part, u) && u.slice % 2 == 1;
                break;
            case Loss::kFirstSlicesAround:
                lost = near_change(part, u) && u.slice == 0;
                break;
            case Loss::kNewIdr:
                lost = part == 1 && u.picture == 0;
                break;
            case Loss::kNewIdrAndSlicesAround:
                // Even slices include index 0, so the neighbouring pictures lose their first slice
                // as well as every other one after it.
                lost = (part == 1 && u.picture == 0) || (near_change(part, u) && u.slice % 2 == 0);
                break;
            // The remaining cases, kNone and kParametersMidPicture, lose no slice.
            default:
                break;
            }
            if (!lost)
                out.push_back(&u);
        }
    }
    return join(out);
}

TEST_F(h264Levels, SizeChangesWithLostSlicesSettleAtTheNextIdr)
{
    const SizeChangeCase cases[] = {
        {"smaller, nothing lost", &cif, &qcif, Loss::kNone},
        {"larger, nothing lost", &qcif, &wide, Loss::kNone},
        {"from 1080p level 5.2, nothing lost", &many, &qcif, Loss::kNone},
        {"smaller, alternate slices lost", &cif, &qcif, Loss::kAlternateSlicesAround},
        {"larger, alternate slices lost", &qcif, &wide, Loss::kAlternateSlicesAround},
        {"from 1080p level 5.2, alternate slices lost", &many, &wide, Loss::kAlternateSlicesAround},
        {"smaller, first slices lost", &cif, &qcif, Loss::kFirstSlicesAround},
        {"larger, first slices lost", &qcif, &wide, Loss::kFirstSlicesAround},
        {"smaller, new IDR lost", &cif, &qcif, Loss::kNewIdr},
        {"larger, new IDR lost", &qcif, &wide, Loss::kNewIdr},
        {"from 1080p level 5.2, new IDR lost", &many, &qcif, Loss::kNewIdr},
        {"smaller, new IDR and slices around lost", &wide, &qcif, Loss::kNewIdrAndSlicesAround},
        {"larger, new IDR and slices around lost", &qcif, &wide, Loss::kNewIdrAndSlicesAround},
        {"smaller, parameters mid-picture", &cif, &qcif, Loss::kParametersMidPicture},
        {"larger, parameters mid-picture", &qcif, &wide, Loss::kParametersMidPicture},
    };
    for (const SizeChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The tail below starts at this index; a value of -1 would place its start ahead of the
        // first hash.
        ASSERT_GT(c.to->second_idr, 0);
        const auto result = h264test::decode_annexb(splice(c));
        // Whatever is lost, an output picture has exactly the old or the new size.
        for (const auto& frame : result.frames)
            ASSERT_TRUE(frame.size() == c.from->frame_bytes || frame.size() == c.to->frame_bytes)
                << "a picture of " << frame.size() << " bytes";
        if (c.loss == Loss::kNone) {
            std::vector<std::string> expected = c.from->md5;
            expected.insert(expected.end(), c.to->md5.begin(), c.to->md5.end());
            EXPECT_EQ(result.errors, 0);
            EXPECT_EQ(result.md5, expected);
            // The full comparison already covers the tail, so the check below is left to the cases
            // with losses or moved parameter sets.
            continue;
        }
        // From the next IDR picture of the new size on, every picture is the reference's.
        const std::vector<std::string> tail(c.to->md5.begin() + c.to->second_idr, c.to->md5.end());
        // Losses may change how many pictures come out before the recovery point, so the match is
        // made from the end. With 12 pictures and the second IDR at 5, the last 7 hashes must
        // agree. No case loses anything from that IDR on, since the losses in the second stream
        // stop at picture 1.
        ASSERT_GE(result.md5.size(), tail.size());
        const std::vector<std::string> got(result.md5.end() - long(tail.size()), result.md5.end());
        EXPECT_EQ(got, tail);
    }
}

TEST_F(h264Levels, RandomLossAcrossSizeChangesNeverFaults)
{
    // Sizes change three times while slices and parameter sets are lost, repeated and moved;
    // the sanitizer build checks every access. Pictures keep one of the three sizes.
    const Stream* chain[] = {&qcif, &cif, &wide, &qcif};
    const std::set<size_t> sizes = {qcif.frame_bytes, cif.frame_bytes, wide.frame_bytes};
    // The seed fixes the whole sequence of mt19937, so a failing round can be repeated from the
    // number in the trace.
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<const Unit*> units;
        for (const Stream* s : chain)
            for (const Unit& u : s->units) {
                // Of 100 rolls, 0 to 19 lose the unit, 20 to 24 put it up to three places early,
                // 95 to 99 send it twice, and the others pass it on unchanged.
                const uint32_t roll = random() % 100;
                if (roll < 20)
                    continue;
                // The check for an empty list keeps the modulus from being zero. With two units
                // collected the offset is 0 or 1, so the insertion point stays inside the list; an
                // offset of 0 simply appends.
                if (roll < 25 && !units.empty())
                    units.insert(units.end() - long(random() % std::min<size_t>(units.size(), 4)), &u);
                else
                    units.push_back(&u);
                if (roll >= 95)
                    units.push_back(&u);
            }
        // Errors and hashes are not compared, as a random loss has no reference result; the test
        // asks only that decoding gets through and that picture sizes stay valid.
        const auto result = h264test::decode_annexb(join(units));
        for (const auto& frame : result.frames)
            ASSERT_TRUE(sizes.count(frame.size())) << "a picture of " << frame.size() << " bytes";
    }
}

}  // namespace
