#pragma once
// Runs every playback, one play at a time: a local file through one player, a progressive online
// item through one player fed by a range download, or a live item through two players that
// alternate over numbered segments. The user interface calls the control operations on its
// thread and learns the outcome from posted window messages (service/session/session_messages.h) and by
// polling the state and percentages.
//
// Opening never waits: Open is refused while a play is active or stopping; the main window opens
// the next play after WM_PLAYBACK_RESULT. Every end of a play posts that message and signals the
// idle event. Players are deleted only after their WM_PLAYER_END handler has returned.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/playback/display_settings.h"
#include "media/decode/ff_globals.h"
#include "media/playback/player_types.h"
#include "platform/locks.h"
#include "platform/msg_listener.h"
#include "port/win32/types.h"
#include "service/net/download_task_interface.h"
#include "service/session/media_item.h"
#include "service/session/play_session_types.h"
#include "service/service_hub_interface.h"
#include "service/service_records.h"
#include "service/session/session_data_host.h"
#include "service/session/session_data_path.h"
#include "service/session/session_debug_log.h"
#include "service/session/session_player.h"
#include "service/session/session_streams.h"

class CAudioOutput;
class CAVSync;
class CMemStream;
class CVideoOutput;
class IAVSync;

// The data path (session_data_path.h) moves the download's bytes and asks the session through
// ISessionDataHost; the session drives it and ends the play on what it reports.
class CPlaySession : public CMsgListener, private ISessionDataHost {
public:
    static constexpr int kSeekMinStepMs = 500;
    static constexpr float kReadyPercent = 3.0f;
    static constexpr int kRateMinIntervalMs = 100;
    static constexpr std::int64_t kHoldQueuedBytes = CSessionDataPath::kHoldQueuedBytes;
    static constexpr std::int64_t kResumeQueuedBytes = CSessionDataPath::kResumeQueuedBytes;
    static constexpr int kFirstBlockAfterMs = CSessionDataPath::kFirstBlockAfterMs;
    static constexpr std::int64_t kKeepPlayingBytes = 2048;
    static constexpr std::int64_t kDrainedBytes = 1024;
    static constexpr std::int64_t kShortSegmentBytes = 30720;
    static constexpr int kMaxQueuedLiveStreams = CSessionDataPath::kMaxQueuedLiveStreams;
    static constexpr int kLiveUnavailableLimitMs = CSessionDataPath::kLiveUnavailableLimitMs;
    static constexpr int kMemStreamChunks = 1024;

    // The calling thread is the user-interface thread.
    CPlaySession(ISessionHub* hub, HWND notifyWindow, const SessionParams& params,
                 ISessionMedia* media, DownloadTaskFactory taskFactory);
    ~CPlaySession() override;
    CPlaySession(const CPlaySession&) = delete;
    CPlaySession& operator=(const CPlaySession&) = delete;

    // type: OPEN_SEED_FILE, OPEN_LOCAL_FILE or OPEN_CURRENT_ITEM. Refused (false, nothing
    // changes) unless the state is Idle or Stopped.
    bool Open(const std::wstring& path, int type, bool startFlag, int startMs);
    void Stop();
    void Play();
    void Pause();
    bool SeekTo(int ms);

    PlaySessionState GetState() const { return m_state.load(); }
    bool IsActive() const override;
    bool IsDownloadSuspended() const { return m_data.IsDownloadSuspended(); }
    // The play holds data and all it will queue for now (its download held with the queue full,
    // waiting for the server's next live segment, or finished): the buffer is as full as it
    // gets, so the play may start or go on whatever the buffer setting.
    bool IsBufferFull();
    // MEDIA_MODE_PROGRESSIVE or MEDIA_MODE_LIVE for an online play, else 0.
    int GetMediaMode() const { return m_sourceKind == kSourceOnline ? m_mediaMode.load() : 0; }
    bool CanSeekAnywhere() const;
    void SetVideoVisible(bool visible);
    bool IsVideoVisible() const { return m_videoVisible.load(); }
    // The media source waits for the file head that a progressive play fetches on its own.
    bool WaitsForFirstBlock() const { return m_sourceWaiting.load() == 1 && m_data.DownloadState() == 1; }
    void SetSoftGain(int gain);
    void SetDrawMode(int mode);
    void SetVideoLayout(const DisplaySettings* settings);
    void Redraw();
    bool GetMediaInfo(MediaInfo* out);
    void SetBufferParams(const SessionParams& params);
    const SessionParams& GetBufferParams() const { return m_params; }
    void SetNodeDecoding(int value) { m_nodeDecoding = value; }

    // The main timer's polls; bufferBytes is the buffer setting in bytes.
    float GetDownloadRate();
    bool GetBufferPercent(std::int64_t bufferBytes, float* percent);
    bool GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* active);
    int UpdatePosition();
    // The position of what is heard and seen now, between the main tick's polls; nothing else
    // changes.
    int CurrentPosition();

    void OnAudioBufferDone();
    void RenderNextFrame();

    // The main window's handlers of WM_PLAYER_STREAMINFO and WM_PLAYER_END.
    IAVSync* OnStreamOpened(const StreamInfo* info, IAVSync** syncOut);
    void OnPlayerStopped(const PlayEndInfo* info);

    int OnMessage(int message, void* data, int length, int code, void* info) override;

    PlayResult GetResult();
    PlayStatRecord GetPlayStat();
    int GetBreakCount() const { return m_breakCount.load(); }
    int GetBreakDurationMs() const { return static_cast<int>(m_breakDurationMs.load()); }
    int GetQueueCount() { return m_streams.GetQueueCount(); }
    std::int64_t GetQueuedBytes() { return m_streams.GetQueuedBytes(); }
    CSessionDebugLog& DebugLog() { return m_log; }

private:
    using PlayerPtr = std::shared_ptr<ISessionPlayer>;
    using StreamPtr = std::shared_ptr<CMemStream>;

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }
    bool IsLive() const override
    {
        return m_sourceKind == kSourceOnline && m_mediaMode == MEDIA_MODE_LIVE;
    }
    bool IsProgressive() const override
    {
        return m_sourceKind == kSourceOnline && m_mediaMode == MEDIA_MODE_PROGRESSIVE;
    }
    // The rest of what the data path asks (ISessionDataHost).
    bool IsStreamOpened() const override { return m_streamOpened.load(); }
    int PlayerCount() const override { return m_playerCount.load(); }
    int LastSeekTarget() const override { return m_lastSeekTarget.load(); }
    std::int32_t ItemSize() override;
    void SetItemSize(std::int32_t size) override;
    void SetState(PlaySessionState state) { m_state = state; }
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    bool OpenOnline(const std::wstring& path, int type, bool startFlag);
    bool OpenLocal(const std::wstring& path);
    void FailOpen();
    void Reset();
    bool CreatePlayers();
    PlayerPtr ActivePlayer() override;
    PlayerPtr PlayerAt(int index);
    bool StartSource(const PlayerPtr& player, bool memStream, const std::wstring& path);
    void FreeRetiredPlayers();

    // Sets Stopping and stops the sources, the streams and the download, in that order; the play
    // ends when the sources have.
    bool BeginStop(int stopReason);
    // Ends a stopping play whose sources have all ended (UI thread).
    void EndIfNoSource();
    void CloseOutputs();
    void OnPlayerClosed(int endCode);
    void EndPlay(int endCode);
    // Starts the active player on the next segment; false when nothing was started.
    bool SwitchToNextSegment();

    // Listener messages the data path does not take.
    void OnNetEvent(int code, void* info, int value);
    void OnVideoSize(int pitch, const std::int32_t* size);
    void OnUnderrun();
    void FailWithResult(int code);
    bool QueryBuffered(std::int64_t* bytes);
    // What an opened online play holds for its players; nothing for a local play.
    std::optional<std::int64_t> BufferedBytes();
    // `buffered` bytes are all the play will queue for now.
    bool HoldsAllItWillQueue(std::int64_t buffered);

    static constexpr int kSourceOnline = 1;
    static constexpr int kSourceLocal = 2;

    ISessionHub* const m_hub;
    const HWND m_hNotifyWnd;
    ISessionMedia* const m_media;
    const DownloadTaskFactory m_taskFactory;
    const std::thread::id m_uiThread;
    CSessionDebugLog m_log;

    std::unique_ptr<decoding::FFGlobals> m_globals;
    std::unique_ptr<CVideoOutput> m_video;
    std::unique_ptr<CAudioOutput> m_audio;
    std::unique_ptr<CAVSync> m_sync;

    // The play's memory streams, and the data path that fills them and owns the download task.
    CSessionStreams m_streams;
    CSessionDataPath m_data;

    std::atomic<PlaySessionState> m_state{PlaySessionState::Idle};
    CAutoEvent m_evtIdle;

    std::atomic<bool> m_videoVisible{true};
    std::atomic<bool> m_streamOpened{false};
    std::atomic<int> m_nodeDecoding{0};
    std::atomic<int> m_position{0};
    std::atomic<int> m_sourceWaiting{0};
    std::atomic<int> m_videoWidth{0};
    std::atomic<int> m_videoHeight{0};
    std::atomic<int> m_videoPitch{0};
    std::atomic<int> m_breakCount{0};
    std::atomic<std::int64_t> m_breakDurationMs{0};
    std::atomic<int> m_duration{0};
    std::atomic<int> m_startPosition{0};
    std::atomic<int> m_lastSeekTarget{0};
    std::atomic<int> m_mediaMode{0};
    std::atomic<int> m_sourceKind{0};
    std::atomic<int> m_activePlayer{0};
    std::atomic<int> m_playerCount{1};
    // Sources started and not yet reported ended by WM_PLAYER_END.
    std::atomic<int> m_sourcesRunning{0};

    // Players: the array is guarded by m_playerLock only while pointers are copied.
    std::mutex m_playerLock;
    PlayerPtr m_players[2];
    // Players of ended plays, deleted on a later call once no source runs.
    std::vector<PlayerPtr> m_retiredPlayers;
    CCritSecLock m_switchLock;

    MediaOpenParams m_openParams;
    SessionParams m_params;

    // Result, statistics and the item, under m_recordLock.
    std::mutex m_recordLock;
    PlayResult m_stResult;
    PlayStatRecord m_stPlayStat;
    MediaItem m_stMedia;
    MediaInfo m_mediaInfo;
    DisplaySettings m_displaySettings;

    // Rate estimator (UI thread), over the data path's 64-bit byte count.
    std::uint64_t m_rateTick = 0;
    std::int64_t m_rateBytes = 0;
    double m_rate = 0.0;
    double m_averageRate = 0.0;
};
