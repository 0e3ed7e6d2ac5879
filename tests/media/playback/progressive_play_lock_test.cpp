// Progressive plays of a moov-last MP4 through the player, its memory stream and a feeder thread,
// with a listener that locks the way the play session does. Under TSan this is the case that
// shows a lock-order cycle between the stream, the player and the media source; without TSan it
// still checks that such plays end normally.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "media/playback/av_player.h"
#include "media/playback/av_sync_interface.h"
#include "media/input/mem_stream.h"
#include "media/playback/window_messages.h"
#include "platform/locks.h"
#include "platform/msg_listener.h"
#include "port/win32/messages.h"
#include "tests/media/media_fixtures.h"

using namespace std::chrono_literals;
using mediatest::Fixture;

namespace {

// Takes everything at once; counts what it gets.
class CCountingSync : public IAVSync {
public:
    void OnEvent(int, std::intptr_t) override {}
    void QueueAudio(AudioBlock* block) override
    {
        if (block)
            audioBytes += block->nBytes;
    }
    int QueueVideoFrame(VideoFrame*) override
    {
        ++pictures;
        return 1;
    }
    int PresentVideo(bool, bool) override { return 1; }
    void Redraw() override {}
    void CalcDisplayRect(int, int, DisplaySettings*, int* fullScreen, int* x, int* y, int* width,
                         int* height) override
    {
        *fullScreen = *x = *y = *width = *height = 0;
    }
    int GetAudioPosition() override { return 0; }
    int GetAudioQueuedCount() override { return 0; }
    std::optional<int> GetPlayedPosition() override { return std::nullopt; }

    std::atomic<long long> audioBytes{0};
    std::atomic<int> pictures{0};
};

// The download side of a progressive play: pushes the next chunk only when the stream asks for
// data (so the reader starves again and again), and restarts at the target of every seek the
// stream could not serve. Its underrun handling takes a session-like lock to find the player and
// then calls into the player, as the play session's does.
class CDemandFeeder : public CMsgListener {
public:
    CDemandFeeder(const std::string& bytes, unsigned seed) : m_bytes(bytes), m_random(seed) {}

    int OnMessage(int message, void*, int, int, void* info) override
    {
        if (message == MSG_MEMSTREAM_SEEK) {
            const auto* notice = static_cast<const MemStreamNotice*>(info);
            if (notice->nCode != MEMSTREAM_SEEK_MISS)
                return -32;
            ++seekMisses;
            m_restartAt = notice->nPos;
            m_wanted.Set();
            return static_cast<int>(notice->nPos);
        }
        if (message == MSG_MEMSTREAM_STARVED) {
            ++starved;
            CAVPlayer* player;
            {
                std::lock_guard guard(m_sessionLock);
                player = m_player;
            }
            if (player)
                player->IsOpened();  // takes the player's lock
            m_wanted.Set();
        }
        return 0;
    }

    void SetPlayer(CAVPlayer* player)
    {
        std::lock_guard guard(m_sessionLock);
        m_player = player;
    }

    // Holds the stream only while pushing, so the media source may drop the last reference.
    void Run(std::weak_ptr<CMemStream> target)
    {
        std::uniform_int_distribution<int> chunkSize(2000, 12000);
        const auto total = static_cast<std::int64_t>(m_bytes.size());
        std::int64_t offset = 0;
        bool endPushed = false;
        for (;;) {
            m_wanted.Wait();
            if (m_done)
                return;
            std::shared_ptr<CMemStream> stream = target.lock();
            if (!stream)
                return;
            const std::int64_t restart = m_restartAt.exchange(-1);
            if (restart >= 0) {
                offset = restart;
                endPushed = false;
            }
            if (offset < total) {
                const auto size = static_cast<std::size_t>(
                    std::min<std::int64_t>(total - offset, chunkSize(m_random)));
                void* block = std::malloc(size);
                std::memcpy(block, m_bytes.data() + offset, size);
                stream->Push(offset, block, static_cast<int>(size));
                offset += static_cast<std::int64_t>(size);
            } else if (!endPushed) {
                stream->Push(offset, nullptr, 0);
                endPushed = true;
            }
        }
    }
    void Finish()
    {
        m_done = true;
        m_wanted.Set();
    }

    std::atomic<int> starved{0};
    std::atomic<int> seekMisses{0};

private:
    const std::string& m_bytes;
    std::mt19937 m_random;
    std::mutex m_sessionLock;
    CAVPlayer* m_player = nullptr;
    CAutoEvent m_wanted;
    std::atomic<std::int64_t> m_restartAt{-1};
    std::atomic<bool> m_done{false};
};

class ProgressivePlayLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window = port::RegisterWindow([this](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
            if (message == WM_PLAYER_STREAMINFO) {
                *reinterpret_cast<IAVSync**>(lParam) = &sync;
                return 1;
            }
            if (message == WM_PLAYER_END) {
                m_ended = true;
                return 1;
            }
            return 0;
        });
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override { DestroyWindow(m_window); }

    // Plays the bytes through a fresh player and stream; true when the play ended by itself.
    bool PlayOnce(const std::string& bytes, unsigned seed, CDemandFeeder*& feederOut)
    {
        m_ended = false;
        m_feeder = std::make_unique<CDemandFeeder>(bytes, seed);
        feederOut = m_feeder.get();
        CAVPlayer player(m_window, m_feeder.get());
        m_feeder->SetPlayer(&player);
        std::thread feeding;
        {
            // Only the player and the source keep the stream: the last reference goes on the
            // source's thread.
            auto stream = std::make_shared<CMemStream>(true, 64, m_feeder.get());
            stream->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
            feeding = std::thread(&CDemandFeeder::Run, m_feeder.get(), std::weak_ptr(stream));
            MediaOpenParams params;
            params.nSourceType = 1;
            params.pStream = std::move(stream);
            if (!player.Open(&params) || player.OpenMemStream() != 1) {
                m_feeder->Finish();
                feeding.join();
                return false;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!m_ended && std::chrono::steady_clock::now() < deadline)
            m_loop.WaitAndPump(50ms);
        const bool endedByItself = m_ended;
        if (!endedByItself)
            player.Stop();
        // The player must outlive its source.
        while (!m_ended)
            m_loop.WaitAndPump(50ms);
        m_feeder->SetPlayer(nullptr);
        m_feeder->Finish();
        feeding.join();
        return endedByItself;
    }

    CCountingSync sync;

private:
    port::MessageLoop m_loop;
    HWND m_window = nullptr;
    bool m_ended = false;
    std::unique_ptr<CDemandFeeder> m_feeder;
};

TEST_F(ProgressivePlayLockTest, MoovLastPlaysEndWhileTheReaderStarvesAndSeeksMiss)
{
    const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(Fixture::Mp4MoovLast));
    ASSERT_FALSE(bytes.empty());
    constexpr int kPlays = 4;
    for (int play = 0; play < kPlays; ++play) {
        const long long audioBefore = sync.audioBytes;
        const int picturesBefore = sync.pictures;
        CDemandFeeder* feeder = nullptr;
        ASSERT_TRUE(PlayOnce(bytes, 100u + static_cast<unsigned>(play), feeder)) << play;
        EXPECT_GT(feeder->starved.load(), 0) << play;
        EXPECT_GT(feeder->seekMisses.load(), 0) << play;  // the jump to the moov at the end
        EXPECT_GT(sync.audioBytes - audioBefore, 0) << play;
        EXPECT_GE(sync.pictures - picturesBefore, 25) << play;
    }
}

}  // namespace
