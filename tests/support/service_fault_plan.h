#pragma once
// Faults the service double puts into its replies, chosen by route and request number.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

enum class ServiceFaultKind {
    // Framed replies (the POST routes; BadMagic and RootNotStravo also seed files):
    Result,             // RESULT = value; a segment or list reply then carries no payload (a list's
                        // DATALEN says 0)
    BadMagic,           // the 6-byte magic is wrong
    Garbage,            // the whole body is bytes that mean nothing (also any GET)
    XmlLengthHuge,      // the long reply's length field says 0xFFFFFFFF
    XmlLengthTooLarge,  // ... says value, or (0) one more than the bytes that follow it
    RootNotStravo,      // the XML root has another name
    FewerSegmentBytes,  // value fewer segment bytes than asked (0: half of them); the HTTP reply is whole
    MoreSegmentBytes,   // value more (0: 4,096): the segment's next bytes, then filler
    NumZero,            // a list reply says NUM 0 and DATALEN 0 and carries no payload
    Oversize,           // a list reply's payload gets value filler bytes (0: 30,000) after the zlib
                        // stream, DATALEN counting them
    // Transport, on any route:
    Truncate,       // close after value body bytes (0: half the body)
    Reset,          // the same, closing with RST
    Drip,           // the whole reply in pieces of value bytes, `duration` apart
    HeaderDrip,     // the HTTP head and the framed header in 1-byte writes (`duration` apart, 0: 1 ms)
    Status,         // an empty reply with status value (404, 500, ...)
    Redirect,       // status value (0: 302) to the same URL
    RedirectLoop,   // the same, for every request from nth on, whatever the count
    WrongRangeStart,  // GET: Content-Range and bytes start 4 bytes after the asked start
    IgnoreRange,      // GET: 200 and the whole file for a ranged request
    Range416,         // 416 with Content-Range: bytes */size
    UnknownTotal,     // GET: a 206 says "/*" for the total, a range past the end gets a 416
                      // naming none
    Chunked,          // Transfer-Encoding: chunked
    ChunkedWithLength,  // chunked, and a Content-Length of the unchunked body besides
    NoLength,         // no Content-Length; the server closes after the body
    Silent,           // no answer at all
    Twice,            // the whole reply written twice, then the connection closes
};

struct ServiceFault {
    // "STRAVO_START", "STRAVO_DOWNLOAD", "STRAVO_QUERY_HOT" (any POST command), or a method and
    // path prefix: "GET /media", "GET /seed", "GET /pkg", "POST /live", "POST /" (the bare
    // server address), or a whole path "GET /media/NAME".
    std::string route;
    int nth = -1;  // 0-based request number on that route; -1: every request
    ServiceFaultKind kind = ServiceFaultKind::Status;
    int value = 0;  // RESULT code, status, piece size, byte count, ...
    int count = 1;  // how many consecutive requests from nth get it
    // When set, every request from nth on gets it until this long after the first one did
    // (instead of `count`).
    std::chrono::milliseconds duration{0};
};

// Counts requests per route and hands out the faults each one gets. Thread-safe.
class ServiceFaultPlan {
public:
    void Add(ServiceFault fault);
    void Clear();
    // Counts one request on each of the routes it belongs to; the faults it gets, in the order
    // they were added.
    std::vector<ServiceFault> Next(const std::vector<std::string>& routes);

private:
    struct Entry {
        ServiceFault fault;
        std::optional<std::chrono::steady_clock::time_point> firstUse;
    };
    bool Applies(Entry& entry, int number, std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::map<std::string, int> m_counts;
};

}  // namespace testsupport
