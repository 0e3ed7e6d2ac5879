// Live channels through the main frame, its main timer, the play session and the live download,
// against the service double on 127.0.0.1: a channel of any bitrate starts by itself and plays on
// from segment to segment at any buffer setting, with nothing touched after it was opened; a
// channel whose server has nothing newer for a while says it waits and then goes on by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "port/ui/testing.h"
#include "port/waveout/control.h"
#include "service/session/play_session.h"
#include "service/stores/store_paths.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/support/service_double.h"

namespace apptest {
namespace {

using testsupport::ServiceDouble;
using testsupport::ServiceDoubleOptions;
using testsupport::ServiceFault;
using testsupport::ServiceFaultKind;

constexpr int kSegmentMs = 2000;
constexpr int kClipSeconds = 12;  // six segments, looped by the channel
constexpr wchar_t kTapToPlay[] = L"点击屏幕播放/暂停";
constexpr wchar_t kBuffering[] = L"缓冲数据...";

// A channel's clip of about `kbps` kbit/s in all: H.264 Baseline held to its rate with filler,
// and AAC, a key frame on every segment's start.
std::filesystem::path ChannelClip(int kbps)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<ClipMadeOnce>> clips;
    ClipMadeOnce* clip = nullptr;
    {
        std::lock_guard lock(mutex);
        auto& made = clips[kbps];
        if (!made) {
            const int audioKbps = kbps < 60 ? 16 : kbps < 200 ? 32 : 48;
            const std::string video = std::to_string(kbps - audioKbps) + "k";
            const std::string size = kbps < 200 ? "176x144" : "320x240";
            const std::string seconds = std::to_string(kClipSeconds);
            made = std::make_unique<ClipMadeOnce>("channel.mp4", [=](const std::string& out) {
                return std::vector<std::string>{
                    "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + seconds + ",noise=alls=30:allf=t",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" + seconds,
                    "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "50",
                    "-keyint_min", "50", "-sc_threshold", "0", "-b:v", video, "-maxrate", video, "-bufsize", video,
                    "-x264-params", "nal-hrd=cbr", "-c:a", "aac", "-b:a", std::to_string(audioKbps) + "k", "-ac",
                    "1", "-movflags", "+faststart", out};
            });
        }
        clip = made.get();
    }
    return clip->Path();
}

struct LiveCase {
    const char* name;
    int kbps;
    int bufferKB;
    const char* segmentFormat;
};

void PrintTo(const LiveCase& c, std::ostream* out)
{
    *out << c.name;
}

// What the window showed while a live play was watched.
struct Watched {
    int startPosition = -1;  // the position shown when the play first played
    int lastPosition = 0;
    std::set<std::uint64_t> pictures;  // the video area's pictures, by their hash
    bool offeredTap = false;           // the status line offered to tap to play
    bool saidBuffering = false;
};

class LiveFlowTest : public FrameTest {
protected:
    LiveFlowTest() : audio(port::WaveBackendKind::Null) {}

    // The double serves the clip as the channel "channel"; the buffer setting is `bufferKB`.
    void StartChannel(int kbps, int bufferKB, const std::string& segmentFormat = "flv")
    {
        const auto folder = temp / "served";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(ChannelClip(kbps), folder / "channel.mp4");
        ServiceDoubleOptions options;
        options.folder = folder;
        options.liveFrom = {"channel.mp4"};
        options.liveSegmentLimit = 1000;  // a live channel never ends
        options.segmentFormat = segmentFormat;
        service = std::make_unique<ServiceDouble>(options);
        CConfigKey().WriteDword(L"buffersize", static_cast<DWORD>(bufferKB));
    }

    // Opens the channel's seed file as a start with it on the command line does; nothing more is
    // touched.
    void OpenChannel()
    {
        ASSERT_NE(CreateFrame(), nullptr);
        const auto seed = store::SeedFolder() / "channel.kxs";
        std::filesystem::create_directories(seed.parent_path());
        std::ofstream(seed, std::ios::binary) << service->SeedFile("channel");
        frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, 1);
    }

    // The picture in the view's video area, by a hash of its pixels.
    std::uint64_t PictureHash() const
    {
        RECT view{};
        frame->View().GetWindowRect(&view);
        RECT area = frame->View().VideoRect();
        OffsetRect(&area, view.left, view.top);
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        std::uint64_t hash = 1469598103934665603ull;
        for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, height); ++y)
            for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, width); ++x)
                hash = (hash ^ pixels[static_cast<std::size_t>(y) * width + x]) * 1099511628211ull;
        return hash;
    }

    void Look(Watched& watched) const
    {
        const std::wstring& status = frame->View().StatusText();
        watched.offeredTap |= status == kTapToPlay;
        watched.saidBuffering |= status == kBuffering;
        if (SessionState() != PlaySessionState::Playing)
            return;
        const int position = frame->State().m_nPosition;
        if (watched.startPosition < 0)
            watched.startPosition = position;
        watched.lastPosition = position;
        watched.pictures.insert(PictureHash());
    }

    // Runs the window until the play has gone `segments` segments past where it first played, or
    // the bound passes; what it showed on the way is in `watched`.
    bool PlaysOnFor(int segments, Watched& watched, int timeoutMs)
    {
        return RunUntil(
            [&] {
                Look(watched);
                return watched.startPosition >= 0 &&
                       watched.lastPosition >= watched.startPosition + segments * kSegmentMs &&
                       SessionState() == PlaySessionState::Playing;
            },
            timeoutMs);
    }

    port::ScopedWaveBackend audio;
    std::unique_ptr<ServiceDouble> service;
};

class LiveChannelTest : public LiveFlowTest, public ::testing::WithParamInterface<LiveCase> {};

// Any channel bitrate at any buffer setting: it starts without a tap, and pictures keep coming
// across at least four segment switches (five segments' time from where it first played).
TEST_P(LiveChannelTest, StartsByItselfAndPlaysFromSegmentToSegment)
{
    const LiveCase& c = GetParam();
    StartChannel(c.kbps, c.bufferKB, c.segmentFormat);
    OpenChannel();
    Watched watched;
    ASSERT_TRUE(RunUntil([&] {
        Look(watched);
        return watched.startPosition >= 0;
    })) << "no start; status " << WideToUtf8(frame->View().StatusText()) << ", state "
        << static_cast<int>(SessionState());
    EXPECT_TRUE(PlaysOnFor(5, watched, 60000))
        << "stood at " << watched.lastPosition << " ms, from " << watched.startPosition << "; status "
        << WideToUtf8(frame->View().StatusText()) << ", state " << static_cast<int>(SessionState());
    EXPECT_FALSE(watched.offeredTap) << "a live play never waits for a tap";
    // A still picture under moving time would give one hash; a picture a segment gives five.
    EXPECT_GE(watched.pictures.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveChannelTest,
    ::testing::Values(LiveCase{"Kbps30Buffer400", 30, 400, "flv"}, LiveCase{"Kbps30Buffer1200", 30, 1200, "flv"},
                      LiveCase{"Kbps100Buffer400", 100, 400, "flv"}, LiveCase{"Kbps100Buffer1200", 100, 1200, "flv"},
                      LiveCase{"Kbps250Buffer400", 250, 400, "flv"}, LiveCase{"Kbps250Buffer1200", 250, 1200, "flv"},
                      LiveCase{"Kbps600Buffer400", 600, 400, "flv"}, LiveCase{"Kbps600Buffer1200", 600, 1200, "flv"},
                      // A hand-edited setting past the largest the player takes, and MP4 segments.
                      LiveCase{"Kbps30Buffer100000", 30, 100000, "flv"},
                      LiveCase{"Kbps100Buffer400Mp4Segments", 100, 400, "mp4"}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// The server has nothing newer for 16 s (it answers "temporarily unavailable" from the fourth
// segment asked for): the play uses up its three segments, says it waits, and goes on by itself
// once the server does.
TEST_F(LiveFlowTest, AChannelWhoseServerWaitsSaysSoAndGoesOnByItself)
{
    StartChannel(100, 800);
    service->AddFault(ServiceFault{"STRAVO_DOWNLOAD", 3, ServiceFaultKind::Result, 10, 1, std::chrono::seconds(16)});
    OpenChannel();
    Watched watched;
    EXPECT_TRUE(PlaysOnFor(3 + 5, watched, 90000))
        << "stood at " << watched.lastPosition << " ms, from " << watched.startPosition << "; status "
        << WideToUtf8(frame->View().StatusText()) << ", state " << static_cast<int>(SessionState());
    EXPECT_TRUE(watched.saidBuffering);
    EXPECT_FALSE(watched.offeredTap);
    EXPECT_EQ(frame->State().m_nErrorState, 0) << "waiting for the server is no failure";
}

}  // namespace
}  // namespace apptest
