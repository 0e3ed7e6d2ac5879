// The media source's life: its start on a file or a memory stream, the controls other threads
// call (next stream, stop, pause, seek), and its end, after which it deletes itself.
#include "media/playback/media_source.h"

#include "media/playback/media_sink.h"
#include "media/input/mem_stream.h"
#include "media/input/mem_stream_table.h"

CMediaSource::CMediaSource(CMediaSink* sink) : m_sink(sink) {}

CMediaSource::~CMediaSource() = default;

std::string CMediaSource::Url() const
{
    std::lock_guard guard(m_streamMutex);
    return m_url;
}

int CMediaSource::Start(std::string url)
{
    {
        std::lock_guard guard(m_streamMutex);
        m_url = std::move(url);
    }
    m_running = true;
    if (!CThreadBase::Start()) {
        m_running = false;
        return 0;
    }
    return 1;
}

int CMediaSource::OpenFile(const std::string& path)
{
    return Start("file:" + path);
}

int CMediaSource::OpenMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix,
                                int waitForData)
{
    if (!stream)
        return 0;
    memstream_table::Register(stream);
    const std::string url = MakeMemFileUrl(stream->Id(), suffix);
    {
        // A replaced stream goes after the unlock: its destructor takes its own lock.
        std::lock_guard guard(m_streamMutex);
        m_stream.swap(stream);
    }
    stream.reset();
    m_waitForData = waitForData;
    return Start(url);
}

int CMediaSource::SetNextMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix)
{
    const CCallsInside::Scope inside(m_calls);
    if (!stream)
        return 0;
    memstream_table::Register(stream);
    {
        std::lock_guard guard(m_streamMutex);
        m_nextUrl = MakeMemFileUrl(stream->Id(), suffix);
        m_nextStream.swap(stream);
    }
    stream.reset();  // a replaced next stream, let go outside the lock
    m_waitForData = 0;
    m_switchPending = true;
    m_wake.Control();
    return 1;
}

void CMediaSource::Stop()
{
    const CCallsInside::Scope inside(m_calls);
    m_running = false;
    // The stream played and the one whose head is being read: a read blocked in either returns.
    std::shared_ptr<CMemStream> streams[2];
    {
        std::lock_guard guard(m_streamMutex);
        streams[0] = m_stream;
        streams[1] = m_headStream;
    }
    for (const std::shared_ptr<CMemStream>& stream : streams)
        if (stream)
            stream->Stop();
    m_wake.Control();
}

bool CMediaSource::Pause(bool pause)
{
    const CCallsInside::Scope inside(m_calls);
    m_paused = pause;
    m_sink->OnSourceEvent(AVEVT_PAUSE, pause ? 1 : 0);
    m_wake.Control();
    return pause;
}

bool CMediaSource::RequestSeek(int ms)
{
    const CCallsInside::Scope inside(m_calls);
    if (ms < 0 || ms >= m_duration)
        return false;
    m_sink->OnSourceEvent(AVEVT_SEEK, 1);
    m_pendingSeek = ms;
    m_wake.Control();
    return true;
}

int CMediaSource::Interrupted(void* opaque)
{
    return static_cast<CMediaSource*>(opaque)->m_running ? 0 : 1;
}

void CMediaSource::Run()
{
    const int endCode = DecodeLoop();
    CloseAll();
    m_sink->OnSourceEnd(this, endCode);
    // Moved out under the lock and let go after it: the last reference destroys a stream, which
    // takes the stream's own lock.
    std::shared_ptr<CMemStream> streams[2];
    {
        std::lock_guard guard(m_streamMutex);
        streams[0] = std::move(m_stream);
        streams[1] = std::move(m_nextStream);
    }
    for (std::shared_ptr<CMemStream>& stream : streams)
        if (stream)
            memstream_table::Unregister(stream->Id());
    // A stop seen by the loop may not have returned yet.
    m_calls.WaitUntilNone();
    delete this;
}
