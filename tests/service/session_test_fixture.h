#pragma once
// A play session over fakes, with a headless main window on a message loop and a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/playback/window_messages.h"
#include "platform/range_download.h"
#include "port/win32/clock.h"
#include "port/win32/messages.h"
#include "service/headless_main_window.h"
#include "service/session/play_session.h"
#include "service/net/segment_data_info.h"
#include "service/session/session_messages.h"
#include "tests/service/session_fakes.h"

namespace sessiontest {

// A posted message as the main window received it.
struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A malloc block of `size` bytes whose byte i is the low byte of (offset + i).
inline void* PatternBlock(std::int64_t offset, int size)
{
    auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((offset + i) & 0xFF);
    return data;
}

class SessionTest : public ::testing::Test {
protected:
    static constexpr int kItemSize = 5000000;

    SessionTest()
    {
        session = std::make_unique<CPlaySession>(
            &hub, window.Handle(), SessionParams{}, &media,
            [this](CMsgListener*, const SessionParams&) { return std::make_unique<FakeTask>(task); });
        window.Attach(session.get());
        streamInfo.fFrameRate = 25.0f;
        streamInfo.bHasVideo = 1;
        streamInfo.nDuration = 10000;
        streamInfo.nSampleRate = 44100;
        streamInfo.nChannels = 2;
        streamInfo.nBitsPerSample = 16;
        hub.item.url = L"http://127.0.0.1:9/clip.mp4";
        hub.item.filename = L"clip.mp4";
        hub.item.size = kItemSize;
        hub.item.duration = 10;
        loop.SetPostedFilter([this](HWND&, UINT& message, WPARAM& wParam, LPARAM& lParam) {
            posted.push_back({message, wParam, lParam});
            return false;
        });
    }

    ~SessionTest() override
    {
        task->JoinCallBacks();
        // The owner ends a play before it drops the session.
        if (session->IsActive() || session->GetState() == PlaySessionState::Stopping) {
            session->Stop();
            for (std::size_t i = 0; i < media.players.size(); ++i)
                if (media.players[i]->hasSource)
                    EndSource(static_cast<int>(i), AVSRC_OK);
        }
        loop.Pump();
        loop.SetPostedFilter(nullptr);
    }

    bool OpenLocal() { return window.StartPlay(L"/media/clip.mp4", OPEN_LOCAL_FILE); }
    bool OpenOnline(int mode)
    {
        hub.item.mode = mode;
        return window.StartPlay(L"/seeds/item.kxs", OPEN_SEED_FILE);
    }

    void DeliverStreamInfo()
    {
        IAVSync* sync = nullptr;
        SendMessageW(window.Handle(), WM_PLAYER_STREAMINFO, reinterpret_cast<WPARAM>(&streamInfo),
                     reinterpret_cast<LPARAM>(&sync));
        lastSync = sync;
        loop.Pump();
    }

    // The source of player `index` ends, as its thread reports it.
    void EndSource(int index, int endCode, int positionMs = 0)
    {
        media.players[index]->hasSource = false;
        PlayEndInfo end{positionMs, 0, endCode};
        g_insideEndHandler = true;
        SendMessageW(window.Handle(), WM_PLAYER_END, reinterpret_cast<WPARAM>(&end), 0);
        g_insideEndHandler = false;
        loop.Pump();
    }

    int PushContinuation(int bytes, std::int64_t offset, RangeDataInfo* info = nullptr)
    {
        RangeDataInfo local{CRangeDownload::kModeContinuation, 0, kItemSize, false};
        RangeDataInfo* used = info ? info : &local;
        void* block = std::malloc(static_cast<std::size_t>(bytes));
        std::memset(block, 0, static_cast<std::size_t>(bytes));
        const int taken = session->OnMessage(MSG_STREAM_DATA, block, bytes, static_cast<int>(offset), used);
        if (!taken)
            std::free(block);
        return taken;
    }

    int PushSegment(int slot, int state, int bytes, int offset, SegmentDataInfo* out = nullptr)
    {
        SegmentDataInfo local{state, slot, 100000, 0};
        SegmentDataInfo* used = out ? out : &local;
        used->nState = state;
        used->nSlot = slot;
        void* block = nullptr;
        if (bytes > 0) {
            block = std::malloc(static_cast<std::size_t>(bytes));
            std::memset(block, 0, static_cast<std::size_t>(bytes));
        }
        const int taken = session->OnMessage(MSG_SEGMENT_DATA, block, bytes, offset, used);
        if (!taken)
            std::free(block);
        return taken;
    }

    // Completes live segments of `bytes` each on alternate slots, the queued slot first: each
    // queues a new stream until more than four are queued; the fifth suspends the download.
    void CompleteSegments(int count, int bytes = 0)
    {
        for (int i = 0; i < count; ++i) {
            const int slot = nextCompleteSlot;
            nextCompleteSlot = 1 - nextCompleteSlot;
            if (bytes > 0) {
                ASSERT_EQ(PushSegment(slot, SegmentDataInfo::Data, bytes, 0), 1);
            }
            ASSERT_EQ(PushSegment(slot, SegmentDataInfo::Complete, 0, bytes), 1);
        }
    }
    // The active player's live segment ends; the other player takes the oldest queued stream.
    // Each end is a call of the resume rule (reason 2).
    void EndSegments(int count)
    {
        for (int i = 0; i < count; ++i) {
            EndSource(activeLivePlayer, AVSRC_OK);
            activeLivePlayer = 1 - activeLivePlayer;
        }
    }
    // Stops the play and ends its players' sources, so that the test may open another play.
    void StopAndRelease()
    {
        session->Stop();
        for (std::size_t i = 0; i < media.players.size(); ++i)
            if (media.players[i]->hasSource)
                EndSource(static_cast<int>(i), AVSRC_OK);
        ASSERT_TRUE(window.HasResult());
        media.players.clear();
        task = std::make_shared<TaskLog>();
        nextCompleteSlot = 1;
        activeLivePlayer = 0;
    }
    // Main-timer polls of the buffer; each is a call of the resume rule (reason 3).
    void Poll(int times)
    {
        float percent = 0;
        for (int i = 0; i < times; ++i)
            session->GetBufferPercent(819200, &percent);
    }
    // The live service is temporarily unavailable; each is a call of the resume rule (reason 1).
    void Unavailable(int times)
    {
        for (int i = 0; i < times; ++i) {
            SegmentDataInfo info{SegmentDataInfo::Error, 0, 0, 0};
            session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 10, &info);
        }
    }

    // Posted messages of one kind, in order.
    std::vector<PostedMessage> Posted(UINT message) const
    {
        std::vector<PostedMessage> found;
        for (const PostedMessage& item : posted)
            if (item.message == message)
                found.push_back(item);
        return found;
    }

    int Count(UINT message) const
    {
        const auto& list = window.Messages();
        return static_cast<int>(std::count(list.begin(), list.end(), message));
    }

    port::FakeTickSource clock{1000};
    port::ScopedTickSource tickScope{clock};
    port::MessageLoop loop;
    CHeadlessMainWindow window;
    FakeMedia media;
    FakeHub hub;
    std::shared_ptr<TaskLog> task = std::make_shared<TaskLog>();
    std::unique_ptr<CPlaySession> session;
    StreamInfo streamInfo;
    IAVSync* lastSync = nullptr;
    std::vector<PostedMessage> posted;
    int nextCompleteSlot = 1;
    int activeLivePlayer = 0;
};

}  // namespace sessiontest
