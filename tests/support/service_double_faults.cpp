// How the double's replies are framed and put on the wire, faults included.
#include <algorithm>
#include <cstdint>
#include <sstream>

#include "tests/support/service_double.h"
#include "tests/support/service_double_internal.h"

namespace testsupport {
namespace {

// Turns what the double means to answer into bytes and a ScriptedReply, with the faults asked for
// put in at the right layer. Frame works on the message itself: root name, length field, magic, or
// garbage in place of it all. ToHttp then wraps the finished body: it picks a substitute reply if
// a fault or a planned error calls for one, or else sends the body, and last sets cuts, repeats
// and pacing. Ranged bodies are left for the scripted server to cut, while others are written out
// whole as raw HTTP.
std::string HttpHead(int status, const std::string& reason)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// A whole reply with its length (kept alive), or chunked (with the length too when asked), or
// with no length (closed after).
std::string RawReply(const std::string& body, bool chunked, bool lengthWithChunks, bool noLength)
{
    std::string head = HttpHead(200, "OK") + "Content-Type: application/octet-stream\r\n";
    if (chunked) {
        std::ostringstream size;
        // Chunk sizes are hexadecimal, Content-Length is decimal: a body of 300 bytes is announced
        // as 12c in the one and 300 in the other.
        size << std::hex << body.size() << "\r\n";
        if (lengthWithChunks)
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // The whole body is one chunk, closed by the chunk of size 0. When both are asked for,
        // chunked wins over noLength.
        return head + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + body + "\r\n0\r\n\r\n";
    }
    if (noLength)
        return head + "Connection: close\r\n\r\n" + body;
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The root element gets another name, in its start and its end tag.
void RenameRoot(std::string& xml)
{
    // Steps over the declaration, comments and a doctype, which begin with <? or <!, to reach the
    // root's start tag.
    std::size_t start = xml.find('<');
    while (start != std::string::npos && start + 1 < xml.size() && (xml[start + 1] == '?' || xml[start + 1] == '!'))
        start = xml.find('<', start + 1);
    if (start == std::string::npos)
        return;
    const std::size_t nameEnd = xml.find_first_of(" />", start + 1);
    if (nameEnd == std::string::npos)
        return;
    const std::string name = xml.substr(start + 1, nameEnd - start - 1);
    const std::size_t end = xml.rfind("</" + name + ">");
    // The end tag is changed first: it lies behind the start tag, so nameEnd still points at the
    // right place afterwards. A root without an end tag is renamed in its start tag only.
    if (end != std::string::npos)
        xml.insert(end + 2 + name.size(), "X");
    xml.insert(nameEnd, "X");
}

// How many body bytes a ranged reply carries, as the scripted server will cut them.
std::size_t ServedLength(const ScriptedRequest& request, const ScriptedReply& reply, std::size_t size)
{
    if (!request.range || reply.rangeMode == ScriptedReply::RangeMode::Ignore)
        return size;
    long first = request.range->first;
    // A range past the end is shortened. With 1000 bytes and 900-1999 last becomes 999, which
    // gives 100 bytes, or 96 when WrongStart moves first to 904.
    const long last = std::min(request.range->second, static_cast<long>(size) - 1);
    if (reply.rangeMode == ScriptedReply::RangeMode::WrongStart)
        first += 4;
    // A start past the end gives 0, and so does an empty body, where last is -1.
    return first > last || first >= static_cast<long>(size) ? 0 : static_cast<std::size_t>(last - first + 1);
}

}  // namespace

// The pointer leads into the caller's vector and is good only as long as that vector is unchanged.
// A second fault of the same kind is ignored.
const ServiceFault* FindFault(const std::vector<ServiceFault>& faults, ServiceFaultKind kind)
{
    for (const ServiceFault& fault : faults)
        if (fault.kind == kind)
            return &fault;
    return nullptr;
}

// At least 64 bytes, so garbage in place of a very short reply is longer than that reply. The
// fixed start state makes the bytes repeatable from run to run.
std::string Garbage(std::size_t size)
{
    std::string out(std::max<std::size_t>(size, 64), '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& c : out) {
        // The unsigned arithmetic wraps at 32 bits on purpose. The top byte is taken because the
        // low bits of such a generator repeat after few steps.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    out[0] = '\xFF';  // never the magic's first byte, never '<'
    return out;
}

std::string Frame(FrameParts parts, const std::vector<ServiceFault>& faults, std::size_t* headerBytes)
{
    // This comes before the length is taken, so the length field counts the two added letters and
    // stays right.
    if (Has(faults, ServiceFaultKind::RootNotStravo))
        RenameRoot(parts.xml);
    std::string framed;
    if (parts.isLong) {
        auto length = static_cast<std::uint32_t>(parts.xml.size());
        if (Has(faults, ServiceFaultKind::XmlLengthHuge))
            length = 0xFFFFFFFFu;
        // Looked at after XmlLengthHuge, so it wins when both are set. Without a value the length
        // is one more than XML and payload together: 200 and 1000 bytes give 1201.
        if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::XmlLengthTooLarge))
            length = fault->value > 0 ? static_cast<std::uint32_t>(fault->value)
                                      : static_cast<std::uint32_t>(parts.xml.size() + parts.payload.size() + 1);
        framed = LongReplyWithLength(length, parts.xml, parts.payload);
    } else {
        framed = ShortReply(parts.xml);
    }
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::BadMagic)) {
        // 0: the letters are right and the version byte is not; else the first letter is wrong.
        if (fault->value == 0)
            framed[5] = '\x02';
        else
            framed[0] = 'N';
    }
    // The payload is the tail of the framed bytes, so the rest is the header. A short reply
    // therefore needs an empty parts.payload. Garbage is put in afterwards and does not change
    // this number.
    if (headerBytes)
        *headerBytes = framed.size() - parts.payload.size();
    if (Has(faults, ServiceFaultKind::Garbage))
        framed = Garbage(framed.size());
    return framed;
}

// The first match in the chain below decides the reply, so a fault also overrides a planned error:
// Status with 503 is sent even where the plan says 404.
ScriptedReply ServiceDouble::ToHttp(const ScriptedRequest& request, const Planned& planned,
                                    const std::vector<ServiceFault>& faults) const
{
    const bool lengthWithChunks = Has(faults, ServiceFaultKind::ChunkedWithLength);
    const bool chunked = lengthWithChunks || Has(faults, ServiceFaultKind::Chunked);
    const bool noLength = Has(faults, ServiceFaultKind::NoLength);
    // A request sent through a proxy already has the full address as its target; otherwise the
    // base address goes in front. Either way the redirect leads back to the same resource.
    const std::string target = request.target.rfind("http://", 0) == 0 ? request.target : BaseUrl() + request.target;
    const std::size_t bodySize = planned.body ? planned.body->size() : 0;

    ScriptedReply reply;
    // True when something else is sent in place of the planned body. servedBody then stays 0.
    bool replaced = true;
    if (Has(faults, ServiceFaultKind::Silent)) {
        // Returns at once, so cuts, repeats and pacing do not apply to it.
        return ScriptedHttpServer::Silent();
    } else if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Status)) {
        reply = ScriptedHttpServer::Status(fault->value > 0 ? fault->value : 500);
    } else if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Redirect)) {
        reply = ScriptedHttpServer::Redirect(fault->value > 0 ? fault->value : 302, target);
    } else if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::RedirectLoop)) {
        reply = ScriptedHttpServer::Redirect(fault->value > 0 ? fault->value : 302, target);
    } else if (Has(faults, ServiceFaultKind::Range416)) {
        reply = ScriptedHttpServer::Raw(HttpHead(416, "Range Not Satisfiable") + "Content-Range: bytes */" +
                                        std::to_string(bodySize) + "\r\nContent-Length: 0\r\n\r\n");
    } else if (planned.status != 200) {
        reply = ScriptedHttpServer::Status(planned.status);
    } else {
        replaced = false;
    }

    std::size_t servedBody = 0;
    if (!replaced && planned.ranged) {
        reply.body = planned.body;
        reply.chunked = chunked;
        reply.lengthWithChunks = lengthWithChunks;
        reply.omitContentLength = noLength;
        if (Has(faults, ServiceFaultKind::WrongRangeStart))
            reply.rangeMode = ScriptedReply::RangeMode::WrongStart;
        // Set after WrongRangeStart, so it wins when both are asked for.
        if (Has(faults, ServiceFaultKind::IgnoreRange))
            reply.rangeMode = ScriptedReply::RangeMode::Ignore;
        if (Has(faults, ServiceFaultKind::UnknownTotal))
            reply.unknownTotal = true;
        // Must come after rangeMode is set, because ServedLength reads it.
        servedBody = ServedLength(request, reply, bodySize);
    } else if (!replaced) {
        // A planned status of 200 without a range needs a body, as the pointer is followed without
        // a test.
        reply = ScriptedHttpServer::Raw(RawReply(*planned.body, chunked, lengthWithChunks, noLength));
        servedBody = bodySize;
    }

    // Without a value the cut is in the middle of the bytes really served, not of the whole body:
    // a range of 100 bytes from a large file is cut after 50.
    const auto cutAt = [&](const ServiceFault& fault) {
        return fault.value > 0 ? static_cast<long>(fault.value) : static_cast<long>(servedBody / 2);
    };
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Truncate))
        reply.closeAfterBodyBytes = cutAt(*fault);
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Reset))
        reply.resetAfterBodyBytes = cutAt(*fault);
    if (Has(faults, ServiceFaultKind::Twice))
        reply.repeat = 2;
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Drip)) {
        reply.paceBytes = static_cast<std::size_t>(std::max(fault->value, 1));
        reply.paceDelay = fault->duration;
    } else if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::HeaderDrip)) {
        // Without a gap the pieces of a short head would still arrive in one read.
        reply.paceBytes = 1;
        reply.paceDelay = fault->duration.count() > 0 ? fault->duration : std::chrono::milliseconds(1);
        // The message's own header inside the body is dripped as well, up to where the payload
        // starts. A substitute reply has no such header.
        reply.paceBodyBytes = replaced ? 0 : static_cast<long>(planned.headerBytes);
    } else {
        // The lock keeps the two defaults a matching pair if they are changed while a request is
        // being answered.
        std::lock_guard guard(m_mutex);
        reply.paceBytes = m_paceBytes;
        reply.paceDelay = m_paceDelay;
    }
    return reply;
}

}  // namespace testsupport
