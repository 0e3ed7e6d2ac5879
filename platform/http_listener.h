#pragma once
// The contract between the HTTP transport and its users: the event codes a connection or a job
// reports, the size record of a response, a chunk of body bytes and the listener interface.
#include <cstdint>

enum HttpEvent : int {
    HTTPEVT_CHECKNET = 1,
    HTTPEVT_CHECKNET_FAILED = 2,
    HTTPEVT_NETREADY = 3,
    HTTPEVT_CONNECTING = 4,
    HTTPEVT_CONNECTED = 5,
    HTTPEVT_CONNECT_FAILED = 6,
    HTTPEVT_SENDING = 7,
    HTTPEVT_SENT = 8,
    HTTPEVT_SEND_FAILED = 9,
    HTTPEVT_WAITRESPONSE = 10,  // internal state, never reported
    HTTPEVT_RECEIVING = 11,
    HTTPEVT_RANGE_DONE = 12,
    HTTPEVT_RECV_FAILED = 13,
    HTTPEVT_CANCELLED = 14,
    HTTPEVT_JOB_HELD = 15,
    HTTPEVT_SEGMENT_RESTART = 16,  // used by the live segment session only
    HTTPEVT_JOB_DONE = 17,
    HTTPEVT_FAILED_18 = 18,  // sent by nothing; treated like 13
    HTTPEVT_NONE_19 = 19,    // sent by nothing; ignored
    HTTPEVT_FAILED_20 = 20,  // sent by nothing; treated like 13
};

// True for the codes a listener treats as a failed transfer.
inline bool IsHttpFailure(int code)
{
    return code == HTTPEVT_CHECKNET_FAILED || code == HTTPEVT_CONNECT_FAILED || code == HTTPEVT_SEND_FAILED ||
           code == HTTPEVT_RECV_FAILED || code == HTTPEVT_FAILED_18 || code == HTTPEVT_FAILED_20;
}

// A failure or a cancel: the transfer will deliver nothing more.
inline bool IsHttpFailureOrCancel(int code)
{
    return IsHttpFailure(code) || code == HTTPEVT_CANCELLED;
}

// Sizes carried by HTTPEVT_RECEIVING: this response's Content-Length and the resource's total
// (0 while not known).
struct HttpSizeInfo {
    int contentLength = 0;
    int totalLength = 0;
    // Set by a connection whose ranged GET from offset 0 got the whole body (a server that ignores
    // Range). The listener sets `wholeBodyTaken` during the report to have the connection read
    // that body to its end instead of stopping at the range.
    bool wholeBodyOffered = false;
    bool wholeBodyTaken = false;
    // The server answered a ranged GET with 200: it ignores Range, so every request to it gets
    // the resource from its first byte, whatever range it asks for.
    bool rangeIgnored = false;
};

// Body bytes of a connection: valid only during the call that passes them.
struct DataChunk {
    char* data = nullptr;
    int length = 0;
};

class CHttpListener {
public:
    virtual ~CHttpListener() = default;

    // sender: the connection, or the job for its own reports (null for the job's code 12).
    virtual int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra)
    {
        (void)sender, (void)id, (void)rangeStart, (void)rangeEnd, (void)code, (void)info, (void)extra;
        return 0;
    }
    // Unordered body bytes; `remaining` counts the range's bytes not yet delivered before this chunk.
    virtual int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining)
    {
        (void)sender, (void)id, (void)rangeStart, (void)offset, (void)chunk, (void)remaining;
        return 0;
    }
    // Ordered bytes in a malloc'd block. Non-zero: the receiver took the block and frees it with
    // free(); 0: not taken, the job keeps it and offers it again. *hold = true asks the job to
    // start no further range. `bytesAfter`: the resource's bytes after the block, -1 while its
    // length is not known.
    virtual int OnHttpOrderedData(void* sender, int id, void* bytes, int length, int offset, int bytesAfter,
                                  bool* hold)
    {
        (void)sender, (void)id, (void)bytes, (void)length, (void)offset, (void)bytesAfter, (void)hold;
        return 0;
    }
};
