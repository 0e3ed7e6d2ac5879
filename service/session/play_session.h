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
#include "service/session/session_debug_log.h"
#include "service/session/session_player.h"

class CAudioOutput;
class CAVSync;
class CMemStream;
class CVideoOutput;
class IAVSync;
struct MemStreamNotice;

class CPlaySession : public CMsgListener {
public:
    static constexpr int kSeekMinStepMs = 500;
    static constexpr float kReadyPercent = 3.0f;
    static constexpr int kRateMinIntervalMs = 100;
    static constexpr std::int64_t kHoldQueuedBytes = 1277952;
    static constexpr std::int64_t kResumeQueuedBytes = 819200;
    static constexpr int kFirstBlockAfterMs = 180000;
    static constexpr std::int64_t kKeepPlayingBytes = 2048;
    static constexpr std::int64_t kDrainedBytes = 1024;
    static constexpr std::int64_t kShortSegmentBytes = 30720;
    static constexpr int kMaxQueuedLiveStreams = 4;
    static constexpr int kLiveUnavailableLimitMs = 300000;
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
    bool IsActive() const;
    bool IsDownloadSuspended() const { return m_downloadSuspended.load(); }
    bool CanSeekAnywhere() const;
    void SetVideoVisible(bool visible);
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
    int GetQueueCount();
    std::int64_t GetQueuedBytes();
    CSessionDebugLog& DebugLog() { return m_log; }

private:
    using PlayerPtr = std::shared_ptr<ISessionPlayer>;
    using StreamPtr = std::shared_ptr<CMemStream>;

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }
    bool IsLive() const { return m_sourceKind == kSourceOnline && m_mediaMode == MEDIA_MODE_LIVE; }
    bool IsProgressive() const
    {
        return m_sourceKind == kSourceOnline && m_mediaMode == MEDIA_MODE_PROGRESSIVE;
    }
    void SetState(PlaySessionState state) { m_state = state; }
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    bool OpenOnline(const std::wstring& path, int type, bool startFlag);
    bool OpenLocal(const std::wstring& path);
    void FailOpen();
    void Reset();
    bool CreatePlayers();
    StreamPtr NewMemStream();
    PlayerPtr ActivePlayer();
    PlayerPtr PlayerAt(int index);
    bool StartSource(const PlayerPtr& player, bool memStream, const std::wstring& path);
    void FreeRetiredPlayers();

    // Sets Stopping and stops the sources, the streams and the download, in that order; the play
    // ends when the sources have.
    bool BeginStop(int stopReason);
    // The download task, or null; read by download and media threads too. The task is never
    // called with a session lock held: it may call back into the session from its own threads.
    IDownloadTask* Task();
    void DropTask();
    // Ends a stopping play whose sources have all ended (UI thread).
    void EndIfNoSource();
    void CloseOutputs();
    void OnPlayerClosed(int endCode);
    void EndPlay(int endCode);
    void SwitchToNextSegment();

    // Listener messages.
    int OnStreamData(void* data, int length, std::int64_t offset, void* info);
    int OnSegmentData(void* data, int length, std::int64_t offset, void* info);
    int OnMemStreamControl(const MemStreamNotice* notice);
    void OnNetEvent(int code, void* info, int value);
    void OnLiveError(int code, void* info);
    void OnVideoSize(int pitch, const std::int32_t* size);
    void OnUnderrun();
    void FailWithResult(int code);
    bool QueryBuffered(std::int64_t* bytes);
    void UpdateDownloadSuspension(int position);
    bool CheckResumeDownload(int reason);

    StreamPtr PopMemStream();
    // Stops and forgets every stream of the play (queued, in a slot, current) and lets no new one
    // in until the next open, so no download thread stays blocked in a push or blocks again.
    void ClearMemStreams();
    // Gives an empty slot a new stream at the back of the queue; a slot still holding a stream
    // keeps it. False when the slot was not empty or the streams are closed.
    bool FillSlot(int slot);
    // Makes the stream the one the active player reads; refused (and the stream stopped) once the
    // streams are closed.
    bool MakeCurrent(const StreamPtr& stream);
    StreamPtr SlotStream(int slot);
    // The stream the active player reads cut a sample table while its header was read.
    bool CurrentStreamIndexCut();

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

    std::atomic<PlaySessionState> m_state{PlaySessionState::Idle};
    CAutoEvent m_evtIdle;

    std::atomic<bool> m_holdAfterNetError{false};
    std::atomic<bool> m_videoVisible{true};
    std::atomic<bool> m_downloadFinished{false};
    std::atomic<bool> m_downloadSuspended{false};
    std::atomic<bool> m_liveResumePending{false};
    std::atomic<bool> m_streamOpened{false};
    std::atomic<std::uint64_t> m_firstLiveErrorTick{0};
    std::atomic<int> m_nodeDecoding{0};
    std::atomic<int> m_networkStatus{0};
    std::atomic<int> m_position{0};
    std::atomic<std::int64_t> m_traffic{0};
    std::atomic<int> m_splitRange{0};
    std::atomic<int> m_downloadState{0};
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

    // Memory streams: queue, slots and the current stream, under m_queueLock.
    CCritSecLock m_queueLock;
    std::vector<StreamPtr> m_queue;
    StreamPtr m_slots[2];
    StreamPtr m_currentStream;
    bool m_streamsClosed = false;

    MediaOpenParams m_openParams;
    SessionParams m_params;
    // Guards the pointer only; held for no call into the task.
    std::mutex m_taskLock;
    std::unique_ptr<IDownloadTask> m_task;

    // Result, statistics and the item, under m_recordLock.
    std::mutex m_recordLock;
    PlayResult m_stResult;
    PlayStatRecord m_stPlayStat;
    MediaItem m_stMedia;
    MediaInfo m_mediaInfo;
    DisplaySettings m_displaySettings;

    // Rate estimator (UI thread), with 64-bit byte counts.
    std::atomic<std::int64_t> m_bytesReceived{0};
    std::uint64_t m_rateTick = 0;
    std::int64_t m_rateBytes = 0;
    double m_rate = 0.0;
    double m_averageRate = 0.0;

    CCritSecLock m_resumeLock;
    std::atomic<int> m_resumeCalls{0};
    std::atomic<int> m_segmentCounter{0};
};
