#pragma once
// The base of every service request and download: a job queue whose owner is this object, the
// request's document, a request buffer and a response buffer.
//
// Teardown: a derived class calls ShutdownJobs() first in its destructor, so that no callback of
// a job reaches its overrides while they are being destroyed.
#include <memory>
#include <vector>

#include "platform/http_job.h"
#include "platform/http_listener.h"
#include "platform/locks.h"

// The document a request fills, writes into its request buffer and reads its reply into.
class CRequestDocument {
public:
    virtual ~CRequestDocument() = default;
    virtual void Clear() = 0;
    // On entry `length` is the buffer's capacity; on success the length written.
    virtual bool Serialize(unsigned char* buffer, unsigned& length) = 0;
    // Reads `length` bytes of a reply (they may be changed in place).
    virtual bool Parse(char* bytes, int length) = 0;
};

class CRequestBase : public CHttpListener {
public:
    static constexpr int kMinRequestCapacity = 256;
    static constexpr int kMinResponseCapacity = 1024;

    // Buffers smaller than the minimums are not made; `document` may be null (downloads).
    CRequestBase(int requestCapacity, int responseCapacity, std::unique_ptr<CRequestDocument> document = nullptr);
    ~CRequestBase() override;
    CRequestBase(const CRequestBase&) = delete;
    CRequestBase& operator=(const CRequestBase&) = delete;

    virtual int BuildRequest();  // Reset, then 1
    virtual int Send() { return 0; }
    virtual int Cancel() { return 0; }
    virtual void Reset();

    // Appends a piece of the reply: the count copied, 0 for nothing to copy or no buffer, -1 when
    // it does not fit (nothing is copied, and the reply counts as overflowed until Reset).
    int AppendResponse(const char* bytes, int length);
    bool ResponseOverflowed() const;
    // Lets the document write the request into the request buffer.
    int SerializeRequest();
    int ParseResponse(char* bytes, int length);

    CRequestDocument* Document() const { return m_document.get(); }
    CHttpJobQueue& Jobs() { return *m_jobQueue; }

protected:
    // The shared "append response" handling of body data: a piece that does not fit cancels the
    // job and reports HTTPEVT_RECV_FAILED to this object instead of cutting the reply.
    int AppendResponseChunk(int id, const DataChunk* chunk);
    // Stops every job and waits until none is inside a callback of this object.
    void ShutdownJobs();

    std::unique_ptr<CHttpJobQueue> m_jobQueue;
    std::unique_ptr<CRequestDocument> m_document;
    std::vector<char> m_request;
    int m_requestLength = 0;
    std::vector<char> m_response;
    int m_responseLength = 0;
    bool m_responseOverflow = false;
    mutable CCritSecLock m_lock;
};
