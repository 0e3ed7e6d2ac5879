#include "service/protocol/long_reply_reading.h"

#include <cstring>
#include <vector>

#include "service/protocol/protocol_doc.h"
#include "service/stores/store_file.h"

LongReplyHead ReadLongReplyHead(CProtocolDoc& doc, const char* reply, int length)
{
    LongReplyHead head;
    if (!reply || length < static_cast<int>(kLongReplyXmlOffset) ||
        std::memcmp(reply, kServiceMagic, kServiceMagicSize) != 0)
        return head;
    // The length comes from the wire: it is checked against what arrived before anything is
    // allocated for it.
    const std::uint32_t xmlLength =
        LongReplyXmlLength(reinterpret_cast<const unsigned char*>(reply), static_cast<std::size_t>(length));
    const std::uint32_t available = static_cast<std::uint32_t>(length) - kLongReplyXmlOffset;
    if (xmlLength == 0 || xmlLength == 0xFFFFFFFFu || xmlLength > available)
        return head;
    // Parse descrambles in place; the copy ends in a NUL.
    std::vector<char> text(reply + kLongReplyXmlOffset, reply + kLongReplyXmlOffset + xmlLength);
    text.push_back('\0');
    if (!doc.Parse(text.data(), static_cast<int>(xmlLength)))
        return head;
    head.usable = true;
    head.num = ReplyValueInt(doc, L"NUM");
    return head;
}

std::int32_t ReplyValueInt(CProtocolDoc& doc, const std::wstring& key)
{
    std::wstring value;
    if (!doc.GetValue(key, value))
        return 0;
    // Digits are ASCII in any code page; anything else ends the number.
    std::string narrow;
    for (const wchar_t c : value)
        narrow.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
    return store::SaturatedInt32(narrow.c_str());
}
