#pragma once
// Fetches a live channel segment after segment over two live sessions, one after the other: the
// session that completes a segment hands over to the other, which asks for the number the
// service named in the last header. The bytes go to the owner as MSG_SEGMENT_DATA in the slot of
// the session that fetched them; the owner may ask to hold after a segment and resumes later.
//
// Threads: the sessions report on their HTTP threads; Stop and Restart come from any thread,
// including from inside a report. No lock is held across a call into the owner or a session.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http_listener.h"
#include "platform/listener_gate.h"

class CLiveSession;
class CMsgListener;
class CSessionDebugLog;

class CSegmentFetcher : public CHttpListener {
public:
    CSegmentFetcher(CMsgListener* owner, int rangeBytes);
    // Stops, waits until no report of a session is inside the fetcher, then deletes the sessions.
    ~CSegmentFetcher() override;
    CSegmentFetcher(const CSegmentFetcher&) = delete;
    CSegmentFetcher& operator=(const CSegmentFetcher&) = delete;

    // Opens a new live session on the play URL and fetches from the segment the service chooses.
    void SetPlayUrl(const std::wstring& url);
    // For good: no request and no message to the owner after it (but for one already running).
    void Stop();
    // Goes on after a hold or a live error: the active session (session 0 after a hold) asks for
    // the next segment. A session still fetching is never restarted; the hold is lifted instead,
    // so that its completion starts the next one.
    void Restart();
    bool IsStopped() const { return m_stopped.load(); }
    // Both sessions write their segment lines to `log` (null: none); set before SetPlayUrl.
    void SetDebugLog(CSessionDebugLog* log);

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpOrderedData(void* sender, int id, void* bytes, int length, int offset, int bytesAfter,
                          bool* hold) override;

private:
    int IndexOf(const void* session) const;
    void OnActiveComplete(int index, int rangeStart);
    void OnOtherComplete(int index);
    void OnLiveError(int index, int code);
    // Starts a session the caller marked busy; a no-op once stopped.
    void StartSession(int index, const std::wstring& sessionId, int segment);
    // The owner's answer; the suspend flag comes back through `info`.
    int SendToOwner(int message, void* data, int length, int code, void* info);

    CMsgListener* const m_owner;
    std::array<std::unique_ptr<CLiveSession>, 2> m_sessions;
    CListenerGate m_reports{this};  // reports of the sessions pass here; closed by the destructor
    std::atomic<bool> m_stopped{false};

    std::mutex m_mutex;
    std::condition_variable m_activeCompleted;
    int m_active = 0;
    int m_nextSegment = -1;  // -1: open a new live session
    std::wstring m_sessionId;
    bool m_held = false;
    bool m_restartFlag = false;    // after live error 10 the restart keeps the active session
    std::array<bool, 2> m_busy{};  // started and not yet complete or failed
    std::uint64_t m_completions = 0;
};
