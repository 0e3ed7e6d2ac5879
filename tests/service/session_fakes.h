#pragma once
// Stand-ins for what the play session drives: players, outputs, the download task and the hub.
// Each fake records into a shared log that outlives it, so tests can look after the session has
// dropped the object.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_output.h"
#include "media/video_output.h"
#include "service/download_task_interface.h"
#include "service/service_hub_interface.h"
#include "service/session_player.h"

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
    void Pause() override {}
    void Resume() override {}
    void Flush() override {}
    void StartPrebuffered() override {}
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

struct TaskLog {
    int creates = 0;
    std::wstring url;
    int mode = 0;
    int starts = 0;
    int stops = 0;
    int resumes = 0;
    int firstBlocks = 0;
    std::vector<std::int64_t> restarts;
    bool destroyed = false;
};

class FakeTask : public IDownloadTask {
public:
    explicit FakeTask(std::shared_ptr<TaskLog> log) : m_log(std::move(log)) { ++m_log->creates; }
    ~FakeTask() override { m_log->destroyed = true; }
    bool Start(const std::wstring& url, int mode) override
    {
        m_log->url = url;
        m_log->mode = mode;
        ++m_log->starts;
        return true;
    }
    void Stop() override { ++m_log->stops; }
    void Resume() override { ++m_log->resumes; }
    void RestartAt(std::int64_t offset) override { m_log->restarts.push_back(offset); }
    void StartFirstBlock() override { ++m_log->firstBlocks; }
    std::int64_t GetBlockLength() override { return 0; }

private:
    std::shared_ptr<TaskLog> m_log;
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
