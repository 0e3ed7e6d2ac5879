/*
 * Appends pictures, sound blocks and events to lists under one mutex, and hands out copies under
 * the same mutex, so a test can look while the play is still running. The end of the source sets a
 * flag and wakes WaitForEnd. A finished seek notes how long the lists were at that moment, which
 * lets a test split them into before and after. The audio clock's answers are scripted through
 * atomics that stay outside the mutex.
 */
#pragma once
// A media-source sink that records what the source hands it, for tests. Calls arrive on the
// media-source thread; the test thread reads through the accessors.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "media/playback/media_sink.h"

namespace mediatest {

class CRecordingSink : public CMediaSink {
public:
    struct Picture {
        int time;
        int width;
        int height;
        bool key;  // unused by the source; kept for readability of failures
    };
    struct Event {
        int event;
        std::intptr_t value;
    };

    // Runs on the source thread at the first audio block (e.g. to request a seek).
    std::function<void()> onFirstAudio;

    void OnStreamInfo(StreamInfo* info, IAVSync**) override
    {
        std::lock_guard guard(m_mutex);
        m_info = *info;
        // The flags belong to someone else and may be gone before the test reads its copy, so the
        // pointer is not kept.
        m_info.pFlowFlags = nullptr;
        m_haveInfo = true;
    }
    void OnVideoFrame(VideoFrame* frame) override
    {
        std::lock_guard guard(m_mutex);
        m_pictures.push_back({frame->nTime, frame->nWidth, frame->nHeight, false});
    }
    void OnAudioData(AudioBlock* block) override
    {
        bool first;
        {
            std::lock_guard guard(m_mutex);
            first = m_audioBlocks.empty();
            m_audioBlocks.push_back({block->nTime, block->nBytes});
            m_audioBytes += block->nBytes;
        }
        // Runs after the lock is released, so the callback may use the accessors, which take the
        // same non-recursive mutex. The block is already recorded by then.
        if (first && onFirstAudio)
            onFirstAudio();
    }
    void OnVideoTick() override {}
    void OnIdle() override {}
    void OnSourceEnd(CMediaSource*, int endCode) override
    {
        std::lock_guard guard(m_mutex);
        m_endCode = endCode;
        m_ended = true;
        m_endSignal.notify_all();
    }
    void OnSourceEvent(int event, std::intptr_t value) override
    {
        std::lock_guard guard(m_mutex);
        // A last-frame event is recorded with 1 whatever value came with it; other events keep
        // theirs.
        m_events.push_back({event, event == AVEVT_LASTFRAME ? 1 : value});
        // A seek event with value 0 counts as the seek being done. If three blocks came before it,
        // the count is 3 and AudioBlocks()[3] is the first one after the seek. A later seek
        // overwrites both counts.
        if (event == AVEVT_SEEK && value == 0)
            m_audioBlocksBeforeSeekDone = static_cast<int>(m_audioBlocks.size());
        if (event == AVEVT_SEEK && value == 0)
            m_picturesBeforeSeekDone = static_cast<int>(m_pictures.size());
    }
    // Reports one queued audio buffer for this many calls, then none.
    std::atomic<int> queuedReports{0};
    std::atomic<int> clockCalls{0};
    int GetAudioClock(int*, int* queued) override
    {
        // Calls without a place for the queue count are not counted in clockCalls. Once
        // queuedReports is used up, *queued is left as the caller set it.
        if (!queued)
            return 0;
        ++clockCalls;
        if (queuedReports > 0) {
            --queuedReports;
            *queued = 1;
        }
        return 0;
    }

    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock guard(m_mutex);
        // The flag is checked before waiting, so an end that came earlier returns at once; false
        // means the timeout passed first.
        return m_endSignal.wait_for(guard, timeout, [this] { return m_ended; });
    }

    int EndCode()
    {
        std::lock_guard guard(m_mutex);
        return m_endCode;
    }
    bool HaveInfo()
    {
        std::lock_guard guard(m_mutex);
        return m_haveInfo;
    }
    StreamInfo Info()
    {
        std::lock_guard guard(m_mutex);
        return m_info;
    }
    std::vector<Picture> Pictures()
    {
        std::lock_guard guard(m_mutex);
        return m_pictures;
    }
    std::vector<std::pair<int, int>> AudioBlocks()
    {
        std::lock_guard guard(m_mutex);
        return m_audioBlocks;
    }
    long long AudioBytes()
    {
        std::lock_guard guard(m_mutex);
        return m_audioBytes;
    }
    std::vector<Event> Events()
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    int AudioBlocksBeforeSeekDone()
    {
        std::lock_guard guard(m_mutex);
        return m_audioBlocksBeforeSeekDone;
    }
    int PicturesBeforeSeekDone()
    {
        std::lock_guard guard(m_mutex);
        return m_picturesBeforeSeekDone;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_endSignal;
    bool m_ended = false;
    int m_endCode = -1;
    bool m_haveInfo = false;
    StreamInfo m_info;
    std::vector<Picture> m_pictures;
    std::vector<std::pair<int, int>> m_audioBlocks;  // time, bytes
    long long m_audioBytes = 0;
    std::vector<Event> m_events;
    // -1 means no seek has finished, which differs from 0, a seek that finished before any sound.
    int m_audioBlocksBeforeSeekDone = -1;
    int m_picturesBeforeSeekDone = -1;
};

}  // namespace mediatest
