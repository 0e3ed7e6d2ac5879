/*
 * Decodes a binary service reply into an update stamp and a list of items. ParseReply checks the
 * header, parses the XML part in place and inflates the payload behind it; ReadRecords walks the
 * length-prefixed records of the result and ItemFromXml turns each record's XML into an item.
 * Lengths taken from the reply are checked against the bytes present before they are used.
 */
#include "service/stores/recmd_reply.h"

#include <cstring>
#include <string>

#include <tinyxml.h>
#include <zlib.h>

#include "platform/text.h"
#include "service/stores/store_file.h"

namespace recmd {
namespace {

// Item XML is a flat list of attributes; anything deeper is refused before the parser recurses.
constexpr int kMaxItemDepth = 8;

// Reads the most significant byte first: 00 00 01 02 gives 258. The caller must have checked that
// four bytes are there.
std::uint64_t BigEndian32(const unsigned char* bytes)
{
    return (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) | (std::uint64_t{bytes[2]} << 8) |
           std::uint64_t{bytes[3]};
}

std::int32_t ValueInt(CProtocolDoc& doc, const wchar_t* name)
{
    std::wstring text;
    doc.GetValue(name, text);
    return store::SaturatedInt32(WideToUtf8(text).c_str());
}

}  // namespace

// Text after the first NUL is ignored. Null means the record is not a usable item, and ReadRecords
// skips it and goes on.
std::unique_ptr<CRecmdItem> ItemFromXml(std::string_view xml)
{
    const std::string text(xml.substr(0, xml.find('\0')));
    if (!XmlDepthWithin(text, kMaxItemDepth))
        return nullptr;
    TiXmlDocument document;
    if (!store::ParseXml(text, document))
        return nullptr;
    const TiXmlElement* root = document.RootElement();
    if (!root || std::strcmp(root->Value(), "MORVA") != 0 || !root->FirstChildElement())
        return nullptr;
    auto item = std::make_unique<CRecmdItem>();
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string value;
        // An element without leading text still becomes an attribute, with an empty value, so
        // GetAttr can tell it from an absent one.
        if (const TiXmlNode* first = child->FirstChild(); first && first->ToText())
            value = first->Value();
        item->AddAttr(Utf8ToWide(child->Value()), Utf8ToWide(value));
    }
    int number = 0;
    std::wstring attr;
    if (item->GetAttrInt(L"PIC_FMT", number)) {
        item->GetAttr(L"PIC_URL", attr);
        item->SetPicture(number, attr);
    }
    if (item->GetAttr(L"KXS", attr))
        item->SetSeedUrl(attr);
    return item;
}

// A record is a 4-byte body length and the body: one byte that is skipped, a 4-byte XML length,
// then the XML at offset 9. A length that overruns its bounds ends the walk, but items read so far
// are kept.
std::vector<std::unique_ptr<CRecmdItem>> ReadRecords(const unsigned char* data, std::size_t length)
{
    std::vector<std::unique_ptr<CRecmdItem>> items;
    if (!data || length <= 4)
        return items;
    // 64-bit offsets: a body length near 4 GB must not wrap back onto the same record.
    const std::uint64_t end = length;
    std::uint64_t at = 0;
    while (at + 4 <= end) {
        const std::uint64_t body = BigEndian32(data + at);
        if (at + 4 + body > end)
            break;
        // A body of at least 5 bytes is needed to hold the XML length. Shorter ones are stepped
        // over, and `at` still advances by 4 or more, so the loop ends.
        if (body > 4) {
            const std::uint64_t xmlLength = BigEndian32(data + at + 5);
            if (5 + xmlLength > body)
                break;
            const std::string_view xml(reinterpret_cast<const char*>(data + at + 9), xmlLength);
            if (auto item = ItemFromXml(xml))
                items.push_back(std::move(item));
        }
        // Stops unless more than 4 bytes follow this record. With `at` 0 and a body of 20 the next
        // record starts at 24, so `end` must be above 28.
        if (at + body + 8 >= end)
            break;
        at += body + 4;
    }
    return items;
}

// Clears `content` first, so a failure leaves no items from an earlier call. `reply` is altered by
// the parser and should not be parsed again.
bool ParseReply(std::vector<unsigned char>& reply, ReplyContent& content)
{
    content = {};
    const std::size_t length = reply.size();
    if (length < kLongReplyXmlOffset || std::memcmp(reply.data(), kServiceMagic, kServiceMagicSize) != 0)
        return false;
    // The XML length comes from the wire: it must lie inside what was stored, as Parse writes there.
    const std::uint64_t xmlLength = LongReplyXmlLength(reply.data(), length);
    const std::uint64_t available = length - kLongReplyXmlOffset;
    if (xmlLength == 0 || xmlLength > available || xmlLength > static_cast<std::uint64_t>(INT32_MAX))
        return false;
    CProtocolDoc doc;
    if (!doc.Parse(reinterpret_cast<char*>(reply.data() + kLongReplyXmlOffset), static_cast<int>(xmlLength)))
        return false;
    const std::int32_t dataLength = ValueInt(doc, L"DATALEN");
    const std::int32_t zip = ValueInt(doc, L"ZIP");
    const std::int32_t stamp = ValueInt(doc, L"UPDSTAMP");
    // Without a compressed payload the reply carries only a stamp and succeeds with no items.
    if (zip == 0) {
        content.updStamp = stamp;
        return true;
    }
    // The subtraction cannot wrap, because xmlLength was checked against `available` above.
    if (dataLength <= 0 || static_cast<std::uint64_t>(dataLength) > available - xmlLength)
        return false;
    std::vector<unsigned char> inflated(kInflateBufferSize, 0);
    // Holds the buffer's capacity going in and the inflated size coming out; ReadRecords gets that
    // size, not the whole buffer.
    uLongf inflatedLength = kInflateBufferSize;
    // One call: a payload that does not fit the buffer whole is not read.
    if (uncompress(inflated.data(), &inflatedLength, reply.data() + kLongReplyXmlOffset + xmlLength,
                   static_cast<uLong>(dataLength)) != Z_OK)
        return false;
    content.items = ReadRecords(inflated.data(), inflatedLength);
    content.updStamp = stamp;
    return true;
}

}  // namespace recmd
