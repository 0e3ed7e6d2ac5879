// Feeds arbitrary bytes to the reader of a live segment reply's head. The first byte is a control
// byte: bit 0 chooses the key (clear: the XML as it stands, so the fuzzer reaches the XML reader
// directly; set: the service's key), the other bits where a reply that reads whole is cut, to
// check that a part of it only ever reads as incomplete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/net/live_reply.h"
#include "service/protocol/service_config.h"

namespace {

LiveReplyHead Read(const std::uint8_t* bytes, std::size_t length, const std::string& key)
{
    // An exactly sized copy, so that a read past the given length shows under ASan.
    const std::vector<unsigned char> copy(bytes, bytes + length);
    return ParseLiveReplyHead(copy.data(), copy.size(), key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const std::string key = (control & 1) ? ServiceScrambleKeyDefault() : std::string();
    const std::uint8_t* reply = data + 1;
    const std::size_t length = size - 1;

    const LiveReplyHead head = Read(reply, length, key);
    if (head.status != LiveReplyStatus::Ok) {
        if (head.consumed != 0)
            __builtin_trap();
        return 0;
    }
    if (head.consumed <= kLiveHeadFixedBytes || head.consumed > length ||
        head.consumed > kLiveHeadBufferSize)
        __builtin_trap();
    if (head.header.result == 0 && (head.header.size <= 0 || head.header.size > kLiveMaxSegmentSize))
        __builtin_trap();

    const std::size_t cut = (control >> 1) % head.consumed;
    if (Read(reply, cut, key).status != LiveReplyStatus::Incomplete)
        __builtin_trap();
    const LiveReplyHead exact = Read(reply, head.consumed, key);
    if (exact.status != LiveReplyStatus::Ok || exact.consumed != head.consumed ||
        exact.header.size != head.header.size || exact.header.result != head.header.result)
        __builtin_trap();
    return 0;
}
