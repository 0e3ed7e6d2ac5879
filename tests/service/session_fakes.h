#pragma once
// Stand-ins for what the play session drives: players, outputs, the download task and the hub.
// Each fake records into a shared log that outlives it, so tests can look after the session has
// dropped the object.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/playback/audio_output.h"
#include "media/playback/video_output.h"
#include "service/net/download_task_interface.h"
#include "service/service_hub_interface.h"
#include "service/session/session_player.h"

namespace sessiontest {

struct PlayerLog {
    int opens = 0;
    int starts = 0;
    int stops = 0;
    std::vector<bool> pauses;
    std::vector<int> seeks;
    std::wstring file;
    bool hasSource = false;
    bool opened = false;
    bool memStream = false;
    int position = 0;
    int waitForData = -1;
    IAVSync* sync = nullptr;
    std::shared_ptr<CMemStream> stream;
    std::shared_ptr<CMemStream> switchedTo;
    std::atomic<bool> destroyed{false};
    bool destroyedInsideEnd = false;
};

// Set by tests around the delivery of WM_PLAYER_END.
extern std::atomic<bool> g_insideEndHandler;

class FakePlayer : public ISessionPlayer {
public:
    FakePlayer(std::shared_ptr<PlayerLog> log, bool startsOk) : m_log(std::move(log)), m_startsOk(startsOk) {}
    ~FakePlayer() override
    {
        m_log->destroyedInsideEnd = g_insideEndHandler.load();
        m_log->destroyed = true;
    }
    bool Open(const MediaOpenParams* params) override
    {
        ++m_log->opens;
        m_log->opened = true;
        if (params)
            m_log->stream = params->pStream;
        return true;
    }
    int OpenFile(const std::wstring& path) override
    {
        m_log->file = path;
        return Start(false);
    }
    int OpenMemStream() override { return Start(true); }
    int SwitchMemStream(std::shared_ptr<CMemStream> stream) override
    {
        m_log->switchedTo = std::move(stream);
        return 1;
    }
    void Stop() override { ++m_log->stops; }
    void Pause(bool pause) override { m_log->pauses.push_back(pause); }
    bool SeekTo(int ms) override
    {
        m_log->seeks.push_back(ms);
        return true;
    }
    void SetPosition(int ms) override { m_log->position = ms; }
    int GetPosition() override { return m_log->position; }
    void OnSeekDone(int) override {}
    bool HasSource() override { return m_log->hasSource; }
    bool IsOpened() override { return m_log->opened; }
    bool IsMemStreamSource() override { return m_log->memStream; }
    void SetWaitForData(int value) override { m_log->waitForData = value; }
    void SetVideoVisible(bool) override {}
    void Redraw() override {}
    void SetVolumeBoost(int) override {}
    void CalcDisplayRect(DisplaySettings*, int* fullScreen, int* x, int* y, int* width, int* height) override
    {
        *fullScreen = 0, *x = 0, *y = 0, *width = 176, *height = 144;
    }
    void FeedAudio(AudioBlock*) override {}
    void OnTimer() override {}
    void SetSync(IAVSync* sync) override { m_log->sync = sync; }

private:
    int Start(bool memStream)
    {
        if (!m_startsOk)
            return 0;
        ++m_log->starts;
        m_log->hasSource = true;
        m_log->opened = false;
        m_log->memStream = memStream;
        return 1;
    }

    std::shared_ptr<PlayerLog> m_log;
    bool m_startsOk;
};

class FakeAudioOutput : public CAudioOutput {
public:
    void Close() override { ++closes; }
    bool Open(int, int, int, double, int) override
    {
        ++opens;
        return true;
    }
    int GetQueuedCount() override { return 0; }
    bool Write(PcmBuffer, int) override { return true; }
    void Reclaim() override {}
    int GetPosition() override { return 0; }
    std::optional<int> GetPlayedPosition() override { return std::nullopt; }
    void Pause() override {}
    void Resume() override {}
    void Flush() override {}
    void StartPrebuffered() override {}
    void HoldClockAtSoundEnd() override {}
    int opens = 0;
    int closes = 0;
};

class FakeVideoOutput : public CVideoOutput {
public:
    FakeVideoOutput() : CVideoOutput(nullptr) {}
    bool SetOutputType(int) override { return false; }
    bool DrawPlanes(const PlaneView&) override { return true; }
    bool Open(int, int, int) override
    {
        ++opens;
        return true;
    }
    void Close() override { ++closes; }
    bool Configure(int, int, int, int, int) override { return true; }
    int opens = 0;
    int closes = 0;
};

class FakeMedia : public ISessionMedia {
public:
    std::unique_ptr<ISessionPlayer> CreatePlayer(HWND, CMsgListener*) override
    {
        players.push_back(std::make_shared<PlayerLog>());
        return std::make_unique<FakePlayer>(players.back(), playersStart);
    }
    std::unique_ptr<CAudioOutput> CreateAudioOutput(HWND, CMsgListener*) override
    {
        auto output = std::make_unique<FakeAudioOutput>();
        audio = output.get();
        return output;
    }
    std::unique_ptr<CVideoOutput> CreateVideoOutput(HWND) override
    {
        auto output = std::make_unique<FakeVideoOutput>();
        video = output.get();
        return output;
    }

    std::vector<std::shared_ptr<PlayerLog>> players;
    bool playersStart = true;
    FakeAudioOutput* audio = nullptr;
    FakeVideoOutput* video = nullptr;
};

// Generous: only a fault makes a test wait this long.
inline constexpr auto kThreadBound = std::chrono::seconds(20);

// What a download thread holds while it delivers into the session (the HTTP job's lock): held by
// one thread at a time, which may also wait for it (the real lock is recursive).
class DeliveryGate {
public:
    void Enter()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return !m_held; });
        m_held = true;
        m_holder = std::this_thread::get_id();
    }
    void Leave()
    {
        {
            std::lock_guard guard(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Waits until no other thread is inside a delivery; false when the bound passed first.
    bool WaitFree()
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kThreadBound,
                                  [this] { return !m_held || m_holder == std::this_thread::get_id(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::thread::id m_holder;
};

struct TaskLog {
    int creates = 0;
    std::wstring url;
    int mode = 0;
    int starts = 0;
    std::atomic<int> stops{0};
    std::atomic<int> resumes{0};
    std::atomic<int> firstBlocks{0};
    std::atomic<std::int64_t> firstBlockHeaderEnd{-1};  // as the last StartFirstBlock named it
    std::vector<std::int64_t> restarts;
    std::atomic<int> restartTag{0};  // as the last RestartAt named it
    std::atomic<bool> destroyed{false};

    // The task's Stop and destructor wait for it, as the real ones wait for a delivery in progress.
    DeliveryGate delivery;
    std::atomic<bool> waitedForDelivery{false};  // a Stop or the destructor timed out on it

    // Run once, on a thread of its own, from inside the next Stop, Resume, RestartAt or
    // StartFirstBlock, which waits for it: a task whose workers call back into the session while
    // the task is inside a call from it.
    void CallBackOnNextCall(std::function<void()> callBack)
    {
        std::lock_guard guard(callBackLock);
        pendingCallBack = std::move(callBack);
    }
    void RunPendingCallBack()
    {
        std::function<void()> callBack;
        {
            std::lock_guard guard(callBackLock);
            callBack.swap(pendingCallBack);
        }
        if (!callBack)
            return;
        std::packaged_task<void()> job(std::move(callBack));
        std::future<void> done = job.get_future();
        std::thread worker(std::move(job));
        if (done.wait_for(kThreadBound) != std::future_status::ready)
            callBackStuck = true;
        std::lock_guard guard(callBackLock);
        callBackThreads.push_back(std::move(worker));
    }
    // Joins the call-back threads; a stuck one goes on once its caller has returned.
    void JoinCallBacks()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(callBackLock);
            threads.swap(callBackThreads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    std::atomic<bool> callBackStuck{false};

private:
    std::mutex callBackLock;
    std::function<void()> pendingCallBack;
    std::vector<std::thread> callBackThreads;
};

class FakeTask : public IDownloadTask {
public:
    explicit FakeTask(std::shared_ptr<TaskLog> log) : m_log(std::move(log)) { ++m_log->creates; }
    ~FakeTask() override
    {
        WaitForDelivery();
        m_log->destroyed = true;
    }
    bool Start(const std::wstring& url, int mode) override
    {
        m_log->url = url;
        m_log->mode = mode;
        ++m_log->starts;
        return true;
    }
    void Stop() override
    {
        ++m_log->stops;
        m_log->RunPendingCallBack();
        WaitForDelivery();
    }
    void Resume() override
    {
        ++m_log->resumes;
        m_log->RunPendingCallBack();
    }
    void RestartAt(std::int64_t offset, int tag) override
    {
        m_log->restarts.push_back(offset);
        m_log->restartTag = tag;
        m_log->RunPendingCallBack();
    }
    void StartFirstBlock(std::int64_t headerEnd) override
    {
        m_log->firstBlockHeaderEnd = headerEnd;
        ++m_log->firstBlocks;
        m_log->RunPendingCallBack();
    }
    std::int64_t GetBlockLength() override { return 0; }

private:
    void WaitForDelivery()
    {
        if (!m_log->delivery.WaitFree())
            m_log->waitedForDelivery = true;
    }

    std::shared_ptr<TaskLog> m_log;
};

// Runs `deliver` on a thread of its own that holds the task's delivery lock throughout, as an
// HTTP thread delivers into the session.
class DownloadThread {
public:
    DownloadThread(std::shared_ptr<TaskLog> log, std::function<void()> deliver)
    {
        auto holding = std::make_shared<std::promise<void>>();
        std::future<void> held = holding->get_future();
        std::packaged_task<void()> job([log, holding, deliver = std::move(deliver)] {
            log->delivery.Enter();
            holding->set_value();
            deliver();
            log->delivery.Leave();
        });
        m_done = job.get_future();
        m_thread = std::thread(std::move(job));
        held.wait();
    }
    ~DownloadThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    DownloadThread(const DownloadThread&) = delete;
    DownloadThread& operator=(const DownloadThread&) = delete;

    // True once `deliver` has returned.
    bool WaitDone() { return m_done.wait_for(kThreadBound) == std::future_status::ready; }
    // For a failed test only: lets go of a thread that nothing can wake any more, so that the
    // test ends and reports instead of hanging.
    void Abandon() { m_thread.detach(); }

private:
    std::future<void> m_done;
    std::thread m_thread;
};

class FakeHub : public ISessionHub {
public:
    bool OpenSeedFile(const std::wstring& path) override
    {
        openedSeed = path;
        return seedOk;
    }
    bool GetCurrentMedia(MediaItem* out) override
    {
        if (!hasItem)
            return false;
        *out = item;
        return true;
    }
    LRESULT SendNotify(UINT, WPARAM, LPARAM) override { return 1; }
    void AddPlayStat(const PlayStatRecord& record) override { stats.push_back(record); }

    bool seedOk = true;
    bool hasItem = true;
    MediaItem item;
    std::wstring openedSeed;
    std::vector<PlayStatRecord> stats;
};

}  // namespace sessiontest
