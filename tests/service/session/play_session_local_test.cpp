// Local files played from Open to WM_PLAYBACK_RESULT through the real player and outputs, with
// the headless main window polling as the main timer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "media/playback/window_messages.h"
#include "platform/range_download.h"
#include "port/framework/framework.h"
#include "port/waveout/control.h"
#include "port/win32/messages.h"
#include "service/headless_main_window.h"
#include "service/session/media_engine.h"
#include "service/session/play_session.h"
#include "service/session/session_messages.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using mediatest::Fixture;

// Bounds the waits for a play's result. The plays run in real time, so this must stay longer than
// the longest fixture; a play that never ends then fails its test instead of hanging the run.
constexpr auto kPlayLimit = 30s;

// Holds one session wired to the headless window. The window comes first because the session needs
// its handle, and Attach then gives the window its session, so the two are linked in both
// directions before the timer starts polling.
class LocalPlayTest : public ::testing::Test {
protected:
    LocalPlayTest()
    {
        // Chosen before anything can open an output, so the plays need no sound device.
        port::SetWaveBackend(port::WaveBackendKind::Null);
        Context_Init("service_tests", "1", 0, "", 0);
        // No hub and an empty task factory: the tests on this fixture open local files only, which
        // need neither a current item nor a download.
        session = std::make_unique<CPlaySession>(nullptr, window.Handle(), SessionParams{}, &engine,
                                                 DownloadTaskFactory{});
        window.Attach(session.get());
        window.StartTimer();
    }

    ~LocalPlayTest() override
    {
        // A play ends through messages that this thread must pump, so a test that failed in the
        // middle of one stops it and pumps here, while window and loop still exist. Only then are
        // the session and after it the context torn down.
        if (session->IsActive()) {
            session->Stop();
            WaitForResult();
        }
        session.reset();
        Context_Done();
    }

    // Pumps until the play's result arrived; false on time-out.
    bool WaitForResult()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPlayLimit;
        while (!window.HasResult() && std::chrono::steady_clock::now() < deadline)
            loop.WaitAndPump(20ms);
        // One more pump after the loop handles messages that were queued behind the result, so the
        // checks on counts see them too.
        loop.Pump();
        return window.HasResult();
    }

    int Count(UINT message) const
    {
        int n = 0;
        for (UINT m : window.Messages())
            n += m == message;
        // The comparison adds 0 or 1 for each recorded message.
        return n;
    }

    // Members are destroyed in reverse order: the session goes before the engine and window it
    // points to, and the loop goes last.
    port::MessageLoop loop;
    CHeadlessMainWindow window;
    CMediaEngine engine;
    std::unique_ptr<CPlaySession> session;
};

struct LocalCase {
    Fixture fixture;
    PlayResult result;
    // Looked at only when the expected result is zero. A case that expects an error returns before
    // the size checks, so the value of Mp4VideoOnly has no effect.
    bool hasVideo;
};

void PrintTo(const LocalCase& c, std::ostream* out)
{
    *out << mediatest::FixtureName(c.fixture);
}

class LocalContainerTest : public LocalPlayTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalContainerTest, PlaysFromOpenToResult)
{
    const LocalCase& c = GetParam();
    const auto path = mediatest::FixturePath(c.fixture);
    ASSERT_TRUE(window.StartPlay(path.wstring(), OPEN_LOCAL_FILE));
    ASSERT_TRUE(WaitForResult()) << "no WM_PLAYBACK_RESULT";
    EXPECT_EQ(*window.Result(), c.result);
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    // One file means one source, so one end is expected even when the open failed.
    EXPECT_EQ(window.PlayerEndCount(), 1);
    // The checks below need a stream that opened and played to its end; the failing fixtures are
    // done here.
    if (c.result.nType != 0)
        return;
    EXPECT_EQ(window.StreamInfoCount(), 1);
    ASSERT_TRUE(window.OpenedStream().has_value());
    EXPECT_GT(window.OpenedDurationMs(), 1000);
    EXPECT_EQ(window.OpenedStream()->nSampleRate, 44100);
    EXPECT_EQ(Count(WM_PLAYER_PLAYING), 1);
    if (c.hasVideo) {
        EXPECT_EQ(window.VideoWidth(), 176);
        EXPECT_EQ(window.VideoHeight(), 144);
    }
    const PlayStatRecord stat = session->GetPlayStat();
    EXPECT_EQ(stat.MODE, 2);
    EXPECT_EQ(stat.STOP, STOP_SOURCE_ENDED);
    EXPECT_EQ(stat.PLAYURL, path.wstring());
    EXPECT_GE(stat.DURATION, 1);

    // The next play opens at once.
    const auto before = std::chrono::steady_clock::now();
    // Opened right after the result arrived: a session still waiting for the old play to finish
    // would refuse this or exceed the second. The Stop below then ends the play without sitting
    // through the file again.
    EXPECT_TRUE(window.StartPlay(path.wstring(), OPEN_LOCAL_FILE));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    session->Stop();
    ASSERT_TRUE(WaitForResult());
}

INSTANTIATE_TEST_SUITE_P(
    Containers, LocalContainerTest,
    ::testing::Values(LocalCase{Fixture::Mp4MoovFirst, {0, 0, 0}, true},
                      LocalCase{Fixture::Mp4MoovLast, {0, 0, 0}, true},
                      LocalCase{Fixture::AviMpeg4Mp3, {0, 0, 0}, true},
                      LocalCase{Fixture::FlvKeyframes, {0, 0, 0}, true},
                      LocalCase{Fixture::AsfWmv, {0, 0, 0}, true},
                      LocalCase{Fixture::MkvMpeg4Mp3, {0, 0, 0}, true},
                      LocalCase{Fixture::M4aAudioOnly, {0, 0, 0}, false},
                      LocalCase{Fixture::Mp3AudioOnly, {0, 0, 0}, false},
                      LocalCase{Fixture::Mp4TruncatedNoMoov, {AVSRC_ERR_OPEN, 0, 0}, false},
                      LocalCase{Fixture::Mp4VideoOnly, {AVSRC_ERR_NOAUDIO, 0, 0}, true}),
    [](const ::testing::TestParamInfo<LocalCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so a name such
        // as clip.mp4 becomes clip_mp4. The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name = mediatest::FixtureName(info.param.fixture);
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The open itself succeeds, because the missing file is noticed later by the source and reported
// as its end code. The second round shows that this failure leaves the session free for another
// play.
TEST_F(LocalPlayTest, AMissingFileEndsWithTheOpenErrorAndNoHang)
{
    testsupport::ScopedTempDir dir;
    ASSERT_TRUE(window.StartPlay((dir / "absent.mp4").wstring(), OPEN_LOCAL_FILE));
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(window.Result()->nType, AVSRC_ERR_OPEN);
    EXPECT_TRUE(window.StartPlay((dir / "absent.mp4").wstring(), OPEN_LOCAL_FILE));
    ASSERT_TRUE(WaitForResult());
}

TEST_F(LocalPlayTest, StopDuringThePlayEndsWithZero)
{
    const auto path = mediatest::FixturePath(Fixture::FlvKeyframes);
    ASSERT_TRUE(window.StartPlay(path.wstring(), OPEN_LOCAL_FILE));
    // The second condition ends the loop when the play finishes or fails before Playing is seen.
    while (session->GetState() != PlaySessionState::Playing && !window.HasResult())
        loop.WaitAndPump(20ms);
    session->Stop();
    ASSERT_TRUE(WaitForResult());
    // A stop by the user gives the same zero result as a natural end; the STOP field of the record
    // is what tells them apart.
    EXPECT_EQ(*window.Result(), (PlayResult{0, 0, 0}));
    EXPECT_EQ(session->GetPlayStat().STOP, STOP_BY_USER);
}

}  // namespace

namespace {

// Hands out one prepared item and keeps the play records, so the test can read them after the
// session is gone.
class NullHub : public ISessionHub {
public:
    bool OpenSeedFile(const std::wstring&) override { return true; }
    bool GetCurrentMedia(MediaItem* out) override
    {
        *out = item;
        return true;
    }
    LRESULT SendNotify(UINT, WPARAM, LPARAM) override { return 1; }
    void AddPlayStat(const PlayStatRecord& record) override { stats.push_back(record); }
    MediaItem item;
    std::vector<PlayStatRecord> stats;
};

// A download that starts but delivers nothing. It drops restart requests as well, so the play has
// to manage with the bytes the test pushes in one pass from offset 0.
class IdleTask : public IDownloadTask {
public:
    bool Start(const std::wstring&, int) override { return true; }
    void Stop() override {}
    void Resume() override {}
    void RestartAt(std::int64_t, int) override {}
    void StartFirstBlock(std::int64_t) override {}
    std::int64_t GetBlockLength() override { return 0; }
};

// A progressive item whose bytes the test hands over as the range download would.
TEST(ProgressivePlayTest, PlaysDownloadedBytesThroughAMemoryStream)
{
    port::SetWaveBackend(port::WaveBackendKind::Null);
    port::MessageLoop loop;
    Context_Init("service_tests", "1", 0, "", 0);
    CHeadlessMainWindow window;
    CMediaEngine engine;
    NullHub hub;
    const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(Fixture::Mp4MoovFirst));
    hub.item.mode = MEDIA_MODE_PROGRESSIVE;
    hub.item.size = static_cast<std::int32_t>(bytes.size());
    // Never fetched, because IdleTask opens no connection; it serves as the value expected in
    // PLAYURL.
    hub.item.url = L"http://127.0.0.1:9/clip.mp4";
    {
        // Lives in a scope of its own so that it is destroyed before Context_Done.
        CPlaySession session(&hub, window.Handle(), SessionParams{}, &engine,
                             [](CMsgListener*, const SessionParams&) { return std::make_unique<IdleTask>(); });
        window.Attach(&session);
        window.StartTimer();
        ASSERT_TRUE(window.StartPlay(L"", OPEN_CURRENT_ITEM));
        constexpr std::size_t kBlock = 16 * 1024;
        for (std::size_t offset = 0; offset < bytes.size(); offset += kBlock) {
            // The last block is shorter: 40,000 bytes would go out as 16,384, 16,384 and 7,232.
            const std::size_t length = std::min(kBlock, bytes.size() - offset);
            // Allocated with malloc because an answer of 1 means the session has taken the block
            // over; the test must not free it after that.
            void* block = std::malloc(length);
            std::memcpy(block, bytes.data() + offset, length);
            RangeDataInfo info{CRangeDownload::kModeContinuation, 0, static_cast<int>(bytes.size()), false};
            ASSERT_EQ(session.OnMessage(MSG_STREAM_DATA, block, static_cast<int>(length),
                                        static_cast<int>(offset), &info), 1);
        }
        // A null block with 1 in the second field marks the end of the data; without it the source
        // would wait for more bytes at the end of the file.
        RangeDataInfo done{CRangeDownload::kModeContinuation, 1, 0, false};
        session.OnMessage(MSG_STREAM_DATA, nullptr, 0, static_cast<int>(bytes.size()), &done);
        session.OnMessage(MSG_NET_EVENT, nullptr, 0, 17, nullptr);

        const auto deadline = std::chrono::steady_clock::now() + kPlayLimit;
        while (!window.HasResult() && std::chrono::steady_clock::now() < deadline)
            loop.WaitAndPump(20ms);
        ASSERT_TRUE(window.HasResult());
        EXPECT_EQ(*window.Result(), (PlayResult{0, 0, 0}));
        EXPECT_EQ(window.Traffic(), static_cast<std::int64_t>(bytes.size()));
        ASSERT_EQ(hub.stats.size(), 1u);
        EXPECT_EQ(hub.stats[0].MODE, 0);
        EXPECT_EQ(hub.stats[0].STOP, STOP_SOURCE_ENDED);
        EXPECT_EQ(hub.stats[0].PLAYURL, hub.item.url);
        // The window outlives the session, so it must drop its pointer before this scope ends.
        window.Attach(nullptr);
    }
    Context_Done();
}

}  // namespace
