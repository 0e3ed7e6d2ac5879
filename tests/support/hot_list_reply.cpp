/*
 * Builds a reply from the inside out: item XML is framed as a record, and the joined records are
 * compressed and wrapped with their header fields.
 */
#include "tests/support/hot_list_reply.h"

#include <zlib.h>

#include "tests/support/service_framing.h"

namespace testsupport {

std::string BigEndian32(std::uint32_t value)
{
    // Each cast keeps the low eight bits, so 0x01020304 gives the bytes 01 02 03 04.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string HotListRecord(const std::string& xml, std::optional<std::uint32_t> body,
                          std::optional<std::uint32_t> xmlLength)
{
    // The body length counts the type byte, the four-byte XML length and the XML: 20 bytes of XML
    // give 25.
    return BigEndian32(body.value_or(static_cast<std::uint32_t>(xml.size() + 5))) + '\x07' +
           BigEndian32(xmlLength.value_or(static_cast<std::uint32_t>(xml.size()))) + xml;
}

std::string HotListItemXml(const std::string& title, const std::string& cls, const std::string& dur,
                           const std::string& degree)
{
    std::string xml = "<MORVA><TITLE>" + title + "</TITLE>";
    if (!cls.empty())
        xml += "<CLASS>" + cls + "</CLASS>";
    xml += "<KXS>http://127.0.0.1/" + title + ".kxs</KXS>";
    if (!dur.empty())
        xml += "<DUR>" + dur + "</DUR>";
    if (!degree.empty())
        xml += "<DEGREE>" + degree + "</DEGREE>";
    return xml + "</MORVA>";
}

std::string Deflate(const std::string& data)
{
    // compressBound gives the worst case; compress then puts the real length into size, and the
    // resize cuts the rest off.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

std::string HotListReply(const std::string& records, int stamp)
{
    // Compressed first because DATALEN is the compressed size.
    const std::string payload = Deflate(records);
    return LongReply(StravoXml({{"NUM", "1"},
                                {"DATALEN", std::to_string(payload.size())},
                                {"ZIP", "1"},
                                {"UPDSTAMP", std::to_string(stamp)}}),
                     payload);
}

}  // namespace testsupport
