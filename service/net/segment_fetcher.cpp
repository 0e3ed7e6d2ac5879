/*
 * Fetches live segments by letting two sessions take turns. SetPlayUrl starts session 0, the
 * sessions report through OnHttpEvent and OnHttpOrderedData, and a finished job reaches
 * OnActiveComplete, which tells the owner and starts the other session with the segment number
 * taken from the last header. The turn, the busy marks, the session id and the next number are
 * shared under m_mutex; each step decides under that lock, marks a session busy there, and calls
 * the session or owner after releasing it.
 */
#include "service/net/segment_fetcher.h"

#include "platform/msg_listener.h"
#include "service/net/live_events.h"
#include "service/net/live_session.h"
#include "service/protocol/protocol_doc.h"
#include "service/net/segment_data_info.h"

namespace {

// The live errors the owner hears of; any other leaves the play waiting for the user.
bool IsReportedLiveError(int code)
{
    // Codes 7 and 9, for example, are not in the set: OnLiveError then only clears the busy mark
    // and sends no message.
    return (code >= 1 && code <= 6) || code == 8 || (code >= 10 && code <= 14);
}

}  // namespace

CSegmentFetcher::CSegmentFetcher(CMsgListener* owner, int rangeBytes) : m_owner(owner)
{
    for (auto& session : m_sessions)
        session = std::make_unique<CLiveSession>(this, rangeBytes);
}

CSegmentFetcher::~CSegmentFetcher()
{
    // Stop must come before Close: a report may be waiting inside OnOtherComplete, and Stop's
    // wake-up is what lets it leave, so that Close does not wait for it forever.
    Stop();
    m_reports.Close();
    for (auto& session : m_sessions)
        session.reset();
}

void CSegmentFetcher::SetDebugLog(CSessionDebugLog* log)
{
    for (auto& session : m_sessions)
        session->SetDebugLog(log);
}

void CSegmentFetcher::SetPlayUrl(const std::wstring& url)
{
    // Both sessions need the URL, because either may be the next to open a request.
    for (auto& session : m_sessions)
        session->SetPlayUrl(url);
    int index = 0;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped.load())
            return;
        m_active = 0;
        // -1 together with the empty session id makes the first request open a new live session
        // instead of continuing the previous channel's.
        m_nextSegment = -1;
        m_sessionId.clear();
        m_held = false;
        m_restartFlag = false;
        m_busy[index] = true;
    }
    StartSession(index, std::wstring(), -1);
}

void CSegmentFetcher::Stop()
{
    {
        std::lock_guard guard(m_mutex);
        // The flag changes under the mutex so that a thread in OnOtherComplete cannot test it,
        // miss the change and then sleep through the notification. The exchange makes a second
        // Stop return at once.
        if (m_stopped.exchange(true))
            return;
    }
    m_activeCompleted.notify_all();
    for (auto& session : m_sessions)
        session->Stop();
}

void CSegmentFetcher::Restart()
{
    int index = 0;
    std::wstring sessionId;
    int segment = -1;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped.load())
            return;
        if (m_busy[0] || m_busy[1]) {
            // A segment is on its way: its completion starts the next one.
            m_held = false;
            return;
        }
        // The flag is used up by one restart: m_active stays as the error left it, so the same
        // session tries again.
        if (m_restartFlag) {
            m_restartFlag = false;
        } else {
            // After a hold the turn returns to session 0 whichever session finished last;
            // m_nextSegment is kept, so the play goes on where it paused.
            m_active = 0;
            m_held = false;
        }
        index = m_active;
        m_busy[index] = true;
        sessionId = m_sessionId;
        segment = m_nextSegment;
    }
    StartSession(index, sessionId, segment);
}

void CSegmentFetcher::StartSession(int index, const std::wstring& sessionId, int segment)
{
    if (m_stopped.load())
        return;
    // The id is set before Start, since the request Start makes belongs to that live session.
    m_sessions[index]->SetSessionId(sessionId);
    m_sessions[index]->Start(segment);
}

int CSegmentFetcher::IndexOf(const void* session) const
{
    for (int i = 0; i < 2; ++i)
        if (m_sessions[i].get() == session)
            return i;
    // An unknown sender gives -1, and both report handlers drop such a report.
    return -1;
}

int CSegmentFetcher::SendToOwner(int message, void* data, int length, int code, void* info)
{
    return m_owner ? m_owner->OnMessage(message, data, length, code, info) : 0;
}

int CSegmentFetcher::OnHttpOrderedData(void* sender, int, void* bytes, int length, int offset, int bytesAfter, bool*)
{
    // The call object lives until the return, so the destructor cannot delete the sessions while
    // the owner is still using these bytes.
    CListenerGate::Call call(m_reports);
    const int index = IndexOf(sender);
    if (!call.Owner() || m_stopped.load() || index < 0)
        return 0;
    // The whole size is what lies before, in and after this block: offset 4096, length 1024 and
    // 2880 bytes after give 8000. The offset itself travels in the message's code argument.
    SegmentDataInfo info{SegmentDataInfo::Data, index, offset + length + bytesAfter, 0};
    return SendToOwner(MSG_SEGMENT_DATA, bytes, length, offset, &info);
}

int CSegmentFetcher::OnHttpEvent(void* sender, int, int rangeStart, int, int code, void* info, int extra)
{
    CListenerGate::Call call(m_reports);
    const int index = IndexOf(sender);
    if (!call.Owner() || index < 0)
        return 0;
    switch (code) {
    // This event and the header event only update what the next request needs; they return here
    // and are not passed to the owner.
    case LIVEEVT_SESSION_OPENED:
        if (const auto* id = static_cast<const std::wstring*>(info)) {
            std::lock_guard guard(m_mutex);
            m_sessionId = *id;
        }
        return 0;
    case LIVEEVT_SEGMENT_HEADER:
        if (const auto* header = static_cast<const LiveSegmentHeader*>(info)) {
            std::lock_guard guard(m_mutex);
            m_nextSegment = header->segmentNumber;
        }
        return 0;
    case LIVEEVT_LIVE_ERROR:
        // The error code comes through `info` when there is one, otherwise in `extra`.
        OnLiveError(index, info ? *static_cast<const int*>(info) : extra);
        return 0;
    case HTTPEVT_JOB_DONE: {
        bool active = false;
        {
            std::lock_guard guard(m_mutex);
            active = index == m_active;
        }
        if (active)
            OnActiveComplete(index, rangeStart);
        else
            OnOtherComplete(index);
        break;
    }
    default:
        if (IsHttpFailureOrCancel(code)) {
            {
                std::lock_guard guard(m_mutex);
                m_busy[index] = false;
            }
            // A failed or cancelled transfer ends the whole fetcher, not just this session. The
            // owner can still get the event below, because this report is already running.
            Stop();
        }
        break;
    }
    if (code > 0 && code < 22)
        SendToOwner(MSG_NET_EVENT, nullptr, extra, code, info);
    return 0;
}

void CSegmentFetcher::OnActiveComplete(int index, int rangeStart)
{
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped.load())
            return;
        // Cleared before the owner is told, so that a Restart from inside its message does not
        // take this finished session for one still fetching.
        m_busy[index] = false;
    }
    m_sessions[index]->Reset();
    SegmentDataInfo info{SegmentDataInfo::Complete, index, 0, 0};
    SendToOwner(MSG_SEGMENT_DATA, nullptr, 0, rangeStart, &info);

    const int other = 1 - index;
    bool start = false;
    std::wstring sessionId;
    int segment = -1;
    {
        std::lock_guard guard(m_mutex);
        ++m_completions;
        // The other session may already be busy here, for example when session 1 completed and the
        // owner called Restart from the message above, which started session 0. It is not started
        // twice then.
        m_active = other;
        // The hold asked for now takes effect after the segment started here.
        start = !m_held && !m_stopped.load() && !m_busy[other];
        if (start) {
            m_busy[other] = true;
            sessionId = m_sessionId;
            segment = m_nextSegment;
        }
        // Say session 0 completes and the owner sets bSuspend: session 1 was already chosen to
        // start and fetches one more segment. When it completes, m_held stops the handover, and
        // nothing runs until Restart.
        if (info.bSuspend)
            m_held = true;
    }
    // Wakes an OnOtherComplete that waits for its session to become the active one.
    m_activeCompleted.notify_all();
    if (start)
        StartSession(other, sessionId, segment);
}

void CSegmentFetcher::OnOtherComplete(int index)
{
    {
        // The active session's segment comes first in play order: wait until it is complete.
        std::unique_lock guard(m_mutex);
        // If session 1 finishes while session 0 is still busy, its report sleeps here. Session 0's
        // completion makes 1 active but does not start it, as it is still marked busy; this thread
        // then wakes and reports slot 1 after slot 0. A stop also ends the wait, without any
        // message.
        m_activeCompleted.wait(guard, [&] { return m_stopped.load() || !m_busy[m_active] || m_active == index; });
        if (m_stopped.load())
            return;
        m_busy[index] = false;
    }
    m_sessions[index]->Reset();
    SegmentDataInfo info{SegmentDataInfo::Complete, index, 0, 0};
    SendToOwner(MSG_SEGMENT_DATA, nullptr, 0, 0, &info);
    // With neither session busy this starts the next segment; if one is already running, Restart
    // leaves it alone.
    Restart();
}

void CSegmentFetcher::OnLiveError(int index, int code)
{
    {
        std::lock_guard guard(m_mutex);
        m_busy[index] = false;
        // Remembered for the owner's later Restart, which then keeps the current turn instead of
        // going back to session 0.
        if (code == KXRESULTERR_UNAVAILABLE)
            m_restartFlag = true;
    }
    if (!IsReportedLiveError(code))
        return;
    // A discarded segment is reset before the owner hears of it, since its slot will not be
    // completed. For the other reported errors nothing is restarted here; the owner has to call
    // Restart.
    if (code == KXRESULTERR_PACKAGEDISCARD)
        m_sessions[index]->Reset();
    SegmentDataInfo info{SegmentDataInfo::Error, index, 0, 0};
    SendToOwner(MSG_LIVE_ERROR, nullptr, 0, code, &info);
    if (code != KXRESULTERR_PACKAGEDISCARD)
        return;
    // The service dropped the segment: a new live session on the other index goes on.
    const int other = 1 - index;
    std::wstring sessionId;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped.load())
            return;
        // The number from the last header no longer applies, so the next request goes out with -1.
        // With the error on session 0, session 1 becomes active and starts, unless it is already
        // fetching and simply carries on.
        m_nextSegment = -1;
        m_active = other;
        if (m_busy[other])
            return;
        m_busy[other] = true;
        sessionId = m_sessionId;
    }
    StartSession(other, sessionId, -1);
}
