/*
 * Holds what a request and its reply need in common: the request is written by the document into
 * one buffer, and pieces of the reply gather in another. A round starts with Reset, goes on with
 * SerializeRequest, and collects the body through AppendResponse, while ParseResponse reads
 * whatever bytes its caller passes. The buffers, their lengths and the overflow flag are shared
 * under m_lock.
 */
#include "platform/request_base.h"

#include <algorithm>
#include <cstring>

CRequestBase::CRequestBase(int requestCapacity, int responseCapacity, std::unique_ptr<CRequestDocument> document)
    : m_jobQueue(std::make_unique<CHttpJobQueue>(this)), m_document(std::move(document))
{
    if (m_document)
        m_document->Clear();
    // A capacity below the minimum leaves the vector empty, which SerializeRequest and
    // AppendResponse take as "no buffer" and answer with 0.
    if (requestCapacity >= kMinRequestCapacity)
        m_request.assign(static_cast<std::size_t>(requestCapacity), '\0');
    if (responseCapacity >= kMinResponseCapacity)
        m_response.assign(static_cast<std::size_t>(responseCapacity), '\0');
}

CRequestBase::~CRequestBase()
{
    // Runs before the members are destroyed, as a callback could still use them.
    ShutdownJobs();
}

void CRequestBase::ShutdownJobs()
{
    if (m_jobQueue)
        m_jobQueue->DestroyAll();
}

int CRequestBase::BuildRequest()
{
    Reset();
    return 1;
}

void CRequestBase::Reset()
{
    CAutoLock lock(m_lock);
    if (m_document)
        m_document->Clear();
    // Zeroed, not cleared: the vector's size is the capacity.
    std::fill(m_request.begin(), m_request.end(), '\0');
    std::fill(m_response.begin(), m_response.end(), '\0');
    m_requestLength = 0;
    m_responseLength = 0;
    m_responseOverflow = false;
}

int CRequestBase::AppendResponse(const char* bytes, int length)
{
    if (!bytes || length < 1)
        return 0;
    CAutoLock lock(m_lock);
    if (m_response.empty())
        return 0;
    const int room = static_cast<int>(m_response.size()) - m_responseLength;
    // With 1,000 of 1,024 bytes used, 24 more fit and 25 do not. After one refusal shorter pieces
    // are refused too, or the reply would have a gap.
    if (m_responseOverflow || length > room) {
        m_responseOverflow = true;
        return -1;
    }
    std::memcpy(m_response.data() + m_responseLength, bytes, static_cast<std::size_t>(length));
    m_responseLength += length;
    return length;
}

bool CRequestBase::ResponseOverflowed() const
{
    CAutoLock lock(m_lock);
    return m_responseOverflow;
}

int CRequestBase::AppendResponseChunk(int id, const DataChunk* chunk)
{
    if (!chunk || AppendResponse(chunk->data, chunk->length) >= 0)
        return 0;
    // AppendResponse has released m_lock by now, so the event handler is not called under it.
    m_jobQueue->Cancel(id);
    OnHttpEvent(nullptr, id, 0, 0, HTTPEVT_RECV_FAILED, nullptr, 0);
    return 0;
}

int CRequestBase::SerializeRequest()
{
    CAutoLock lock(m_lock);
    if (!m_document || m_request.empty())
        return 0;
    unsigned length = static_cast<unsigned>(m_request.size());
    const bool ok = m_document->Serialize(reinterpret_cast<unsigned char*>(m_request.data()), length);
    m_requestLength = ok ? static_cast<int>(length) : 0;
    return ok ? 1 : 0;
}

int CRequestBase::ParseResponse(char* bytes, int length)
{
    return m_document && m_document->Parse(bytes, length) ? 1 : 0;
}
