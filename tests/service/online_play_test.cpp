// Online plays end to end: the playfile tool plays items of the service double through the real
// download task, play session and media engine (null sound device), and the double puts faults
// into its replies. Every play must end cleanly: no hang, no crash, the result the fault calls for.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "tests/media/playfile_runner.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_double.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using mediatest::JsonNumber;
using mediatest::PlayfilePath;
using mediatest::RunPlayfile;
using testsupport::ServiceDouble;
using testsupport::ServiceDoubleOptions;
using testsupport::ServiceFault;
using testsupport::ServiceFaultKind;

constexpr int kProgressiveSeconds = 4;
constexpr int kLiveSeconds = 10;  // five 2-second segments, looped by the channel
constexpr int kShortSeconds = 3;

void RunFfmpeg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto maker = port::StartProcess("ffmpeg", all);
    ASSERT_TRUE(maker.has_value());
    const auto made = port::WaitForProcessExit(*maker, 120s);
    ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0);
}

// 320x240 at 25 pictures a second with a key frame every 2 s, and a 440 Hz tone: about 1 MB for
// the progressive clips, so a play takes several ranges.
std::vector<std::string> Source(int seconds)
{
    const std::string length = std::to_string(seconds);
    return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + length,
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + length};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                                        "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-b:v", "2M",
                                        "-c:a", "aac", "-ac", "1", "-b:a", "64k"};

// A folder holding one clip, made at the first call for each name (each test process makes only
// what it plays).
std::filesystem::path ClipFolder(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<testsupport::ScopedTempDir>> folders;
    auto& folder = folders[name];
    if (folder)
        return folder->path();
    folder = std::make_unique<testsupport::ScopedTempDir>();
    const std::string clip = (folder->path() / name).string();
    if (name == "moov_first.mp4")
        RunFfmpeg(Join(Join(Source(kProgressiveSeconds), kH264), {"-movflags", "+faststart", clip}));
    else if (name == "moov_last.mp4")
        RunFfmpeg(Join(Join(Source(kProgressiveSeconds), kH264), {clip}));
    else if (name == "short_moov_first.mp4" || name == "short_moov_last.mp4")
        // 3 s with a key frame every second, about 140 KB.
        RunFfmpeg(Join(Join(Source(kShortSeconds),
                            {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "25",
                             "-b:v", "1M", "-c:a", "aac", "-ac", "1", "-b:a", "64k"}),
                       name == "short_moov_first.mp4" ? std::vector<std::string>{"-movflags", "+faststart", clip}
                                                      : std::vector<std::string>{clip}));
    else if (name == "long_tables.mp4" || name == "long_tables_moov_last.mp4")
        // 31 minutes at one small picture a second: the video's sample tables hold more than the
        // 30 minutes a progressive play reads of them, so the play jumps past their rest. The
        // sound's last frame is short, so its tables are read whole: more than 50 KB of the
        // movie header follow the last table jumped over.
        RunFfmpeg(Join({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=8000", "-t", "1860", "-c:v", "libx264", "-profile:v",
                        "baseline", "-g", "10", "-c:a", "aac", "-ac", "1", "-b:a", "8k"},
                       name == "long_tables.mp4" ? std::vector<std::string>{"-movflags", "+faststart", clip}
                                                 : std::vector<std::string>{clip}));
    else if (name == "clip.flv")
        RunFfmpeg(Join(Source(kProgressiveSeconds),
                       {"-c:v", "flv1", "-g", "50", "-b:v", "2M", "-c:a", "libmp3lame", "-ar", "44100", clip}));
    else
        RunFfmpeg(Join(Join(Source(kLiveSeconds), kH264), {clip}));
    return folder->path();
}

ServiceDoubleOptions DoubleOptions(const std::string& clip, bool live = false)
{
    ServiceDoubleOptions options;
    options.folder = ClipFolder(clip);
    if (live) {
        options.liveFrom = {clip};
        options.liveSegmentLimit = 1000;  // a live channel never ends
    }
    return options;
}

bool TimedOut(const std::string& json)
{
    return json.find("\"timed_out\":false") == std::string::npos;
}

// The pictures were drawn or dropped for coming too late: how many come late depends on how busy
// the machine is, so the number drawn is not held to a share. The play ends with its sound, so a
// machine that fell behind may leave pictures undecoded at the end: never more than it made late.
// The sound decoded reached the device, and the position shown was that of the picture on screen.
void ExpectAPlayWithPicturesAndSound(const std::string& json, long long minPictures, double minSoundSeconds)
{
    EXPECT_GE(JsonNumber(json, "frames_decoded") + JsonNumber(json, "late_pictures"), minPictures) << json;
    mediatest::ExpectOnlyLatePicturesDropped(json, 2);
    const long long bytesPerSecond = JsonNumber(json, "sample_rate") * JsonNumber(json, "channels") * 2;
    EXPECT_GE(JsonNumber(json, "audio_bytes"), static_cast<long long>(minSoundSeconds * bytesPerSecond)) << json;
    mediatest::ExpectPicturesInStepWithTheSound(json, 200);
    mediatest::ExpectPositionOfWhatIsSeen(json, 300);
}

class OnlinePlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(PlayfilePath()))
            GTEST_SKIP() << "playfile is not built";
    }
    testsupport::ScopedTempDir m_dir;
};

class ProgressivePlayTest : public OnlinePlayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgressivePlayTest, PlaysToTheEndOverRanges)
{
    ServiceDouble service(DoubleOptions(GetParam()));
    service.SetPaceBytes(65536, 5ms);  // slow enough that the play buffers first
    const std::string json = RunPlayfile({}, m_dir, {"--url", service.MediaUrl(GetParam())});
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_FALSE(TimedOut(json)) << json;
    ExpectAPlayWithPicturesAndSound(json, kProgressiveSeconds * 25 * 9 / 10, kProgressiveSeconds * 0.95);
    EXPECT_GE(JsonNumber(json, "traffic_bytes"),
              static_cast<long long>(std::filesystem::file_size(ClipFolder(GetParam()) / GetParam())))
        << json;
    EXPECT_TRUE(service.Violations().empty());
}

// Servers that never say how long the file is, or that answer every range with the whole file:
// the whole file still arrives and plays to its end, whether its index comes first or last.
TEST_F(OnlinePlayTest, AFileOfUnknownLengthOrFromAServerWithoutRangesPlaysWhole)
{
    struct Case {
        const char* clip;
        ServiceFaultKind kind;
    };
    for (const Case& c : {Case{"moov_first.mp4", ServiceFaultKind::UnknownTotal},
                          Case{"moov_last.mp4", ServiceFaultKind::UnknownTotal},
                          Case{"moov_first.mp4", ServiceFaultKind::IgnoreRange}}) {
        SCOPED_TRACE(std::string(c.clip) + (c.kind == ServiceFaultKind::IgnoreRange ? " without ranges" : " of unknown length"));
        ServiceDouble service(DoubleOptions(c.clip));
        ServiceFault fault;
        fault.route = "GET /media";
        fault.nth = -1;
        fault.kind = c.kind;
        service.AddFault(fault);
        const std::string json = RunPlayfile({}, m_dir, {"--url", service.MediaUrl(c.clip)});
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
        ExpectAPlayWithPicturesAndSound(json, kProgressiveSeconds * 25 * 9 / 10, kProgressiveSeconds * 0.95);
        EXPECT_EQ(JsonNumber(json, "errors_reported"), 0) << json;
    }
}

// A server that ignores Range (as a plain static file server does) answers every request with the
// whole file. Whether the file's index comes first or last, with no seek, a seek into what has
// arrived or one far past it, the play ends well: it reads on through the body to where it is
// wanted, or fetches the file again from its start, but never asks for a range elsewhere. A play
// the user stops on its first bytes, while the rest of the body still arrives, counts the bytes
// that came.
TEST_F(OnlinePlayTest, AServerThatIgnoresRangeServesEveryPlayAndSeek)
{
    constexpr int kNoSeek = -1;
    constexpr int kFileMs = kShortSeconds * 1000;
    for (const char* clip : {"short_moov_first.mp4", "short_moov_last.mp4"}) {
        const auto size = static_cast<long long>(std::filesystem::file_size(ClipFolder(clip) / clip));
        for (const int seekMs : {kNoSeek, 1000, 2400}) {
            for (const bool stopEarly : {false, true}) {
                SCOPED_TRACE(std::string(clip) + ", seek " + std::to_string(seekMs) +
                             (stopEarly ? ", stopped early" : ""));
                ServiceDouble service(DoubleOptions(clip));
                ServiceFault fault;
                fault.route = "GET /media";
                fault.nth = -1;
                fault.kind = ServiceFaultKind::IgnoreRange;
                service.AddFault(fault);
                // The body (about 140 KB) takes under a second, so a far seek outruns it; over five
                // when the play is stopped while it arrives.
                if (stopEarly)
                    service.SetPaceBytes(1024, 40ms);
                else
                    service.SetPaceBytes(4096, 20ms);
                std::vector<std::string> arguments = {"--url", service.MediaUrl(clip)};
                if (seekMs != kNoSeek)
                    arguments.insert(arguments.end(), {"--seek", std::to_string(seekMs)});
                if (stopEarly)
                    arguments.insert(arguments.end(), {"--stop-on", "bytes"});
                const std::string json = RunPlayfile({}, m_dir, arguments);
                ASSERT_FALSE(json.empty());
                EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
                EXPECT_FALSE(TimedOut(json)) << json;
                EXPECT_EQ(JsonNumber(json, "errors_reported"), 0) << json;
                for (const auto& request : service.Requests()) {
                    if (request.range) {
                        EXPECT_EQ(request.range->first, 0) << request.head;
                    }
                }
                if (stopEarly) {
                    EXPECT_GT(JsonNumber(json, "traffic_bytes"), 0) << json;
                    EXPECT_LT(JsonNumber(json, "traffic_bytes"), size) << json;
                    EXPECT_GE(JsonNumber(json, "stop_to_end_ms"), 0) << json;
                    EXPECT_LE(JsonNumber(json, "stop_to_end_ms"), 10000) << json;  // 0.1 s on an idle machine
                    continue;
                }
                EXPECT_GE(JsonNumber(json, "traffic_bytes"), size) << json;
                if (seekMs == kNoSeek) {
                    ExpectAPlayWithPicturesAndSound(json, kShortSeconds * 25 * 9 / 10, kShortSeconds * 0.95);
                    continue;
                }
                // The play goes on from the target to the end: its sound all reaches the device (at
                // the device's pace, however busy the machine), its pictures are drawn or late.
                const long long bytesPerSecond = JsonNumber(json, "sample_rate") * JsonNumber(json, "channels") * 2;
                EXPECT_GE(JsonNumber(json, "audio_bytes"), bytesPerSecond * (kFileMs - seekMs - 100) / 1000) << json;
                EXPECT_GE(JsonNumber(json, "frames_drawn_after_seek"), 1) << json;
                mediatest::ExpectOnlyLatePicturesDropped(json, 2);
                EXPECT_GE(JsonNumber(json, "first_picture_after_seek_ms"), seekMs - 40) << json;
                EXPECT_LE(JsonNumber(json, "first_picture_after_seek_ms"), seekMs + 200) << json;
            }
        }
    }
}

// A file whose index comes first is fetched once, front to back, in ranges of the range size.
TEST_F(OnlinePlayTest, AProgressiveFileIsFetchedInContiguousRanges)
{
    ServiceDouble service(DoubleOptions("moov_first.mp4"));
    const std::string json = RunPlayfile({}, m_dir, {"--url", service.MediaUrl("moov_first.mp4")});
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    std::vector<std::pair<long, long>> ranges;
    for (const auto& request : service.Requests())
        if (request.range)
            ranges.push_back(*request.range);
    std::sort(ranges.begin(), ranges.end());
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().first, 0);
    const long size = static_cast<long>(std::filesystem::file_size(ClipFolder("moov_first.mp4") / "moov_first.mp4"));
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_EQ(ranges[i].first, ranges[i - 1].second + 1) << "range " << i;
    EXPECT_GE(ranges.back().second, size - 1);
    EXPECT_EQ(ranges.front().second - ranges.front().first + 1, 300 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Clips, ProgressivePlayTest, ::testing::Values("moov_first.mp4", "moov_last.mp4", "clip.flv"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

struct FaultCase {
    const char* name;
    ServiceFault fault;
    // -1: any end is clean here (the fault may or may not cost the play); else the end code.
    int endCode;
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.name;
}

std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info)
{
    return info.param.name;
}

ServiceFault Fault(const char* route, int nth, ServiceFaultKind kind, int value = 0, int count = 1)
{
    ServiceFault fault;
    fault.route = route;
    fault.nth = nth;
    fault.kind = kind;
    fault.value = value;
    fault.count = count;
    return fault;
}

class ProgressiveFaultTest : public OnlinePlayTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProgressiveFaultTest, EndsCleanly)
{
    ServiceDouble service(DoubleOptions("moov_first.mp4"));
    service.AddFault(GetParam().fault);
    const std::string json = RunPlayfile({}, m_dir, {"--url", service.MediaUrl("moov_first.mp4")}, false);
    ASSERT_FALSE(json.empty()) << "no report: the play crashed or hung";
    EXPECT_FALSE(TimedOut(json)) << json;
    if (GetParam().endCode >= 0) {
        EXPECT_EQ(JsonNumber(json, "end_code"), GetParam().endCode) << json;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgressiveFaultTest,
    ::testing::Values(
        FaultCase{"ResetMidFile", Fault("GET /media", 1, ServiceFaultKind::Reset, 100000), 0},
        FaultCase{"TruncatedRange", Fault("GET /media", 1, ServiceFaultKind::Truncate, 50000), 0},
        FaultCase{"DripOneByte", Fault("GET /media", 0, ServiceFaultKind::Drip, 1, 1), 0},
        FaultCase{"Drip512", Fault("GET /media", 0, ServiceFaultKind::Drip, 512, 3), 0},
        FaultCase{"HeaderInSingleBytes", Fault("GET /media", 0, ServiceFaultKind::HeaderDrip), 0},
        FaultCase{"RedirectToTheSameFile", Fault("GET /media", 0, ServiceFaultKind::Redirect, 302), 0},
        FaultCase{"NotFound", Fault("GET /media", 0, ServiceFaultKind::Status, 404, 100), 13},
        FaultCase{"ServerError", Fault("GET /media", 0, ServiceFaultKind::Status, 500, 100), 13},
        FaultCase{"RedirectLoop", Fault("GET /media", 0, ServiceFaultKind::RedirectLoop, 302), 13},
        FaultCase{"WrongRangeStart", Fault("GET /media", 1, ServiceFaultKind::WrongRangeStart), -1},
        FaultCase{"RangeIgnored", Fault("GET /media", 1, ServiceFaultKind::IgnoreRange), -1},
        FaultCase{"Range416", Fault("GET /media", 1, ServiceFaultKind::Range416), -1},
        FaultCase{"Chunked", Fault("GET /media", 0, ServiceFaultKind::Chunked), -1},
        FaultCase{"ChunkedWithALength", Fault("GET /media", 0, ServiceFaultKind::ChunkedWithLength, 0, 100), 13},
        FaultCase{"NoLength", Fault("GET /media", 0, ServiceFaultKind::NoLength), -1},
        FaultCase{"ReplyTwice", Fault("GET /media", 1, ServiceFaultKind::Twice), -1},
        FaultCase{"Garbage", Fault("GET /media", 0, ServiceFaultKind::Garbage, 0, 100), -1}),
    FaultName);

class LongTablesTest : public OnlinePlayTest, public ::testing::WithParamInterface<const char*> {};

// Sample tables too long to read whole: the play goes on past them while the file head, with the
// whole index, is fetched on the side and handed over. With the movie header at the end, reading
// it jumps about near the file's end while downloads end and restart there. The play shows
// pictures and the user's Stop, once it has and the head was handed over, ends it. (The Stop
// comes after two minutes at the latest; two seconds are enough on an idle machine.)
TEST_P(LongTablesTest, PlaysAndStops)
{
    const std::string clip = GetParam();
    ServiceDouble service(DoubleOptions(clip));
    const std::string json = RunPlayfile(
        {}, m_dir, {"--url", service.MediaUrl(clip), "--stop-on", "played,head", "--stop-after", "120000"}, false);
    ASSERT_FALSE(json.empty()) << "no report: the play hung";
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_FALSE(TimedOut(json)) << json;
    EXPECT_GE(JsonNumber(json, "frames_drawn"), 1) << json;
    EXPECT_GT(JsonNumber(json, "audio_bytes"), 0) << json;
    EXPECT_GE(JsonNumber(json, "head_handovers"), 1) << json;
    EXPECT_GE(JsonNumber(json, "stop_to_end_ms"), 0) << json;
    EXPECT_LE(JsonNumber(json, "stop_to_end_ms"), 10000) << json;  // a few ms on an idle machine
    EXPECT_EQ(JsonNumber(json, "errors_reported"), 0) << json;
    // The head was fetched again, from its first byte, after the first pass over it.
    if (clip != "long_tables.mp4")
        return;
    int fromStart = 0;
    for (const auto& request : service.Requests())
        fromStart += request.range && request.range->first == 0 ? 1 : 0;
    EXPECT_GE(fromStart, 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LongTablesTest, ::testing::Values("long_tables.mp4", "long_tables_moov_last.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "long_tables.mp4" ? "HeaderFirst" : "HeaderLast";
                         });

// A server that never answers: the user's Stop still ends the play at once.
TEST_F(OnlinePlayTest, TheUsersStopEndsAPlayWhoseServerIsSilent)
{
    ServiceDouble service(DoubleOptions("moov_first.mp4"));
    service.AddFault(Fault("GET /media", 0, ServiceFaultKind::Silent, 0, 100));
    const std::string json =
        RunPlayfile({}, m_dir, {"--url", service.MediaUrl("moov_first.mp4"), "--stop-after", "1500"}, false);
    ASSERT_FALSE(json.empty());
    EXPECT_FALSE(TimedOut(json)) << json;
    EXPECT_GE(JsonNumber(json, "stop_to_end_ms"), 0) << json;
    EXPECT_LE(JsonNumber(json, "stop_to_end_ms"), 10000) << json;  // 2 s on an idle machine
}

std::vector<std::string> LiveArguments(const ServiceDouble& service, int segments)
{
    return {"--live", service.LiveUrl("live"), "--segments", std::to_string(segments)};
}

// The numbers the live sessions asked for, in order.
std::vector<int> AskedSegments(const ServiceDouble& service)
{
    std::vector<int> numbers;
    for (const auto& request : service.Log("STRAVO_DOWNLOAD"))
        numbers.push_back(std::stoi(request.Value("SEG_SEQNO").value_or("-99")));
    return numbers;
}

TEST_F(OnlinePlayTest, ALivePlayGoesFromSegmentToSegmentUntilTheUserStops)
{
    ServiceDouble service(DoubleOptions("live.mp4", true));
    const std::string json = RunPlayfile({}, m_dir, LiveArguments(service, 5));
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_FALSE(TimedOut(json)) << json;
    EXPECT_GE(JsonNumber(json, "players_ended"), 5) << json;
    ExpectAPlayWithPicturesAndSound(json, 5 * 50 * 9 / 10, 5 * 2 * 0.9);
    EXPECT_LE(JsonNumber(json, "stop_to_end_ms"), 10000) << json;  // 2 s on an idle machine
    EXPECT_EQ(JsonNumber(json, "errors_reported"), 0) << json;

    // One live session, then the segments in the order the service named them.
    EXPECT_EQ(service.Log("STRAVO_START").size(), 1u);
    const std::vector<int> asked = AskedSegments(service);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), -1);
    int expected = 1;
    for (int number : asked) {
        if (number == -1)
            continue;
        EXPECT_EQ(number, expected) << "segments are asked for in the order the service gave";
        if (number == expected)
            ++expected;
        else
            expected = number + 1;
    }
    EXPECT_GE(expected, 5);
    EXPECT_TRUE(service.Violations().empty());
}

TEST_F(OnlinePlayTest, DebugTracesKeepTheSessionAndSegmentLinesInTheDebugLog)
{
    ServiceDouble service(DoubleOptions("live.mp4", true));
    struct Case {
        const char* trace;
        bool logged;
    };
    for (const Case& c : {Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(std::string("TOVALU_DEBUG_TRACE=") + c.trace);
        const std::filesystem::path state = m_dir / (std::string("state") + c.trace);
        const std::string json = RunPlayfile({}, m_dir, LiveArguments(service, 3), true,
                                             {std::string("TOVALU_DEBUG_TRACE=") + c.trace, "XDG_STATE_HOME=" + state.string()});
        EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
        const std::filesystem::path log = state / "tovalu" / "session.log";
        ASSERT_EQ(std::filesystem::exists(log), c.logged);
        if (!c.logged)
            continue;
        const std::string text = testsupport::ReadText(log);
        EXPECT_NE(text.find(">> open type:"), std::string::npos) << text;
        EXPECT_NE(text.find("live complete"), std::string::npos) << text;
        // The live sessions' own lines reach the same log.
        EXPECT_NE(text.find("m_iSegmentSizs"), std::string::npos) << text;
    }
}

class LiveFaultTest : public OnlinePlayTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LiveFaultTest, EndsCleanly)
{
    ServiceDouble service(DoubleOptions("live.mp4", true));
    service.AddFault(GetParam().fault);
    std::vector<std::string> arguments = LiveArguments(service, 3);
    // A play that waits for ever on the service ends by the user's Stop.
    arguments.insert(arguments.end(), {"--stop-after", "10000"});
    const std::string json = RunPlayfile({}, m_dir, arguments, false);
    ASSERT_FALSE(json.empty()) << "no report: the play crashed or hung";
    EXPECT_FALSE(TimedOut(json)) << json;
    if (GetParam().endCode >= 0) {
        EXPECT_EQ(JsonNumber(json, "end_code"), GetParam().endCode) << json;
    }
}

ServiceFault ForAWhile(ServiceFault fault, std::chrono::milliseconds duration)
{
    fault.duration = duration;
    return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveFaultTest,
    ::testing::Values(
        FaultCase{"PackageDiscarded", Fault("STRAVO_DOWNLOAD", 3, ServiceFaultKind::Result, 11), 0},
        FaultCase{"UnavailableForThreeSeconds",
                  ForAWhile(Fault("STRAVO_DOWNLOAD", 3, ServiceFaultKind::Result, 10), 3000ms), 0},
        FaultCase{"NoResourceThreeTimes", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Result, 5, 3), 0},
        FaultCase{"RestartOnce", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Result, 2), 0},
        FaultCase{"UnreportedCodeWaitsForTheUser", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Result, 7, 1000), 0},
        FaultCase{"AuthenticationFails", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Result, 1, 1000), 13},
        FaultCase{"StartRefused", Fault("STRAVO_START", 0, ServiceFaultKind::Result, 4, 1000), 13},
        FaultCase{"ResetOnce", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Reset, 1000), 0},
        FaultCase{"Drip512", Fault("STRAVO_DOWNLOAD", 1, ServiceFaultKind::Drip, 512, 2), 0},
        FaultCase{"HeaderInSingleBytes", Fault("STRAVO_DOWNLOAD", 1, ServiceFaultKind::HeaderDrip), 0},
        FaultCase{"FewerBytesThanAsked", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::FewerSegmentBytes), 0},
        FaultCase{"MoreBytesThanAsked", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::MoreSegmentBytes), 0},
        FaultCase{"BadMagicAlways", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::BadMagic, 0, 1000), 13},
        FaultCase{"HugeXmlLength", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::XmlLengthHuge, 0, 1000), 13},
        FaultCase{"XmlLengthPastTheReply", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::XmlLengthTooLarge, 0, 1000), 13},
        FaultCase{"RootNotStravo", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::RootNotStravo, 0, 1000), 13},
        FaultCase{"ServerError", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Status, 500, 1000), 13},
        FaultCase{"Garbage", Fault("STRAVO_DOWNLOAD", 2, ServiceFaultKind::Garbage, 0, 1000), 13}),
    FaultName);

// The service road: the hot list into the catalogue, the first programme's seed file fetched and
// opened, the programme played. The child's stores live in the test's folder.
class ServiceRoadTest : public OnlinePlayTest {
protected:
    std::string WalkRoad(const ServiceDouble& service, std::vector<std::string> extra = {}, bool expectSuccess = true)
    {
        testsupport::ScopedEnvVar data("XDG_DATA_HOME", (m_dir / "data").string());
        testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", (m_dir / "cache").string());
        std::vector<std::string> arguments = {"--service", service.ServerAddress()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunPlayfile({}, m_dir, arguments, expectSuccess);
    }

    std::vector<std::filesystem::path> SeedFiles() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "data" / "tovalu" / "kxs", error))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(ServiceRoadTest, TheFirstProgrammeOfTheHotListPlaysToTheEnd)
{
    ServiceDouble service(DoubleOptions("moov_first.mp4"));
    const std::string json = WalkRoad(service);
    ASSERT_FALSE(json.empty());
    EXPECT_NE(json.find("\"service_step\":\"played\""), std::string::npos) << json;
    EXPECT_EQ(JsonNumber(json, "service_list_items"), 1) << json;
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_FALSE(TimedOut(json)) << json;
    ExpectAPlayWithPicturesAndSound(json, kProgressiveSeconds * 25 * 9 / 10, kProgressiveSeconds * 0.95);

    EXPECT_EQ(service.Log("STRAVO_QUERY_HOT").size(), 1u);
    EXPECT_TRUE(service.Violations().empty());
    // The seed file is kept as the service sent it, and the catalogue is cached for the next run.
    const auto seeds = SeedFiles();
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(testsupport::ReadText(seeds.front()), service.SeedFile("moov_first.mp4"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "cache" / "tovalu" / "kxRecmdItems.dat"));
}

TEST_F(ServiceRoadTest, ALiveProgrammePlaysFromSegmentToSegment)
{
    ServiceDoubleOptions options = DoubleOptions("live.mp4", true);
    options.hotList = std::vector<std::string>{"live"};
    ServiceDouble service(options);
    const std::string json = WalkRoad(service, {"--segments", "3"});
    ASSERT_FALSE(json.empty());
    EXPECT_NE(json.find("\"service_step\":\"played\""), std::string::npos) << json;
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_GE(JsonNumber(json, "players_ended"), 3) << json;
    ExpectAPlayWithPicturesAndSound(json, 3 * 50 * 9 / 10, 3 * 2 * 0.9);
    EXPECT_EQ(service.Log("STRAVO_START").size(), 1u);
    EXPECT_TRUE(service.Violations().empty());
}

struct RoadFaultCase {
    const char* name;
    ServiceFault fault;
    const char* failedStep;
};

class ServiceRoadFaultTest : public ServiceRoadTest, public ::testing::WithParamInterface<RoadFaultCase> {};

// A fault on the way ends the walk at that step, with no play and no seed file left half written.
TEST_P(ServiceRoadFaultTest, EndsAtTheStepThatFailed)
{
    ServiceDouble service(DoubleOptions("moov_first.mp4"));
    service.AddFault(GetParam().fault);
    const std::string json = WalkRoad(service, {}, false);
    ASSERT_FALSE(json.empty()) << "no report: the walk crashed or hung";
    EXPECT_NE(json.find(std::string("\"service_step\":\"") + GetParam().failedStep + "\""), std::string::npos)
        << json;
    EXPECT_EQ(JsonNumber(json, "end_code"), 1) << json;
    if (std::string(GetParam().failedStep) != "seed open") {
        EXPECT_TRUE(SeedFiles().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceRoadFaultTest,
    ::testing::Values(
        RoadFaultCase{"ListBadMagic", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::BadMagic), "hot list"},
        RoadFaultCase{"ListHugeXmlLength", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::XmlLengthHuge), "hot list"},
        RoadFaultCase{"ListEmpty", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::NumZero), "hot list"},
        RoadFaultCase{"ListLargerThanItsBuffer", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::Oversize), "hot list"},
        RoadFaultCase{"ListServerError", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::Status, 500), "hot list"},
        RoadFaultCase{"ListReset", Fault("STRAVO_QUERY_HOT", 0, ServiceFaultKind::Reset, 10), "hot list"},
        // The transport tries a range again after a failure: these faults last.
        RoadFaultCase{"SeedMissing", Fault("GET /seed", 0, ServiceFaultKind::Status, 404, 1000), "seed file"},
        RoadFaultCase{"SeedReset", Fault("GET /seed", 0, ServiceFaultKind::Reset, 10, 1000), "seed file"},
        RoadFaultCase{"SeedGarbage", Fault("GET /seed", 0, ServiceFaultKind::Garbage), "seed open"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
