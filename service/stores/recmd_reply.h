#pragma once
// Reading a hot-list or seed-statistics reply into recommendation items: the reply's XML values,
// then the zlib payload behind it, a run of records each holding one item's XML.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "service/stores/recmd_item.h"

namespace recmd {

// The payload is inflated in one step into a buffer of this fixed size.
inline constexpr std::size_t kInflateBufferSize = 51200;

struct ReplyContent {
    std::int32_t updStamp = 0;  // 0: the reply carried none
    std::vector<std::unique_ptr<CRecmdItem>> items;
};

// Reads a stored long reply; the XML text is descrambled in place. False (and `content` empty)
// when the framing, the XML or the payload cannot be read. A reply with ZIP 0 is read, with no
// items.
bool ParseReply(std::vector<unsigned char>& reply, ReplyContent& content);

// The items of an inflated payload, in order; a malformed record ends the run.
std::vector<std::unique_ptr<CRecmdItem>> ReadRecords(const unsigned char* data, std::size_t length);

// One item from its XML (root MORVA, each child one attribute); null when it is not one.
std::unique_ptr<CRecmdItem> ItemFromXml(std::string_view xml);

}  // namespace recmd
