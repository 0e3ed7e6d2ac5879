/*
 * Builds and reads the framed messages. On the way out, pairs become XML, which is scrambled and
 * put behind the magic, with a length in front and a payload behind it for long replies. On the
 * way in, the magic is checked first, then the text is unscrambled and parsed, and any failure
 * gives an empty optional instead of an exception.
 */
#include "tests/support/service_framing.h"

#include <cstdint>

#include <tinyxml.h>

#include "service/protocol/service_config.h"

namespace testsupport {

// XOR undoes itself, so the same call scrambles and unscrambles. An empty key returns the text
// unchanged, which also keeps the modulo below from dividing by zero.
std::string ScrambleText(std::string_view text)
{
    const std::string key = ServiceScrambleKey();
    std::string out(text);
    if (key.empty())
        return out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string StravoXml(const std::vector<std::pair<std::string, std::string>>& elements)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO>";
    // Text goes in as it stands, so a caller must escape markup characters beforehand.
    for (const auto& [name, text] : elements)
        xml += "<" + name + ">" + text + "</" + name + ">";
    return xml + "</STRAVO>";
}

std::string ShortReply(std::string_view xml)
{
    return std::string(kFramingMagic) + ScrambleText(xml);
}

std::string LongReplyWithLength(std::uint32_t declaredLength, std::string_view xml, std::string_view payload)
{
    std::string out(kFramingMagic);
    // Highest byte first: a length of 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((declaredLength >> shift) & 0xFF);
    out += ScrambleText(xml);
    out += payload;
    return out;
}

std::string LongReply(std::string_view xml, std::string_view payload)
{
    return LongReplyWithLength(static_cast<std::uint32_t>(xml.size()), xml, payload);
}

std::optional<std::string> DecodedRequest::Value(std::string_view name) const
{
    for (const auto& [key, text] : elements)
        if (key == name)
            return text;
    return std::nullopt;
}

std::vector<std::string> DecodedRequest::Values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const auto& [key, text] : elements)
        if (key == name)
            found.push_back(text);
    return found;
}

namespace {

// The text of an element and of all its descendants, in document order.
void CollectText(const TiXmlNode* node, std::string& out)
{
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        // Nodes that are neither text nor elements, such as comments, add nothing. An element
        // holding <A>x</A><B>y</B> gives "xy".
        if (child->ToText())
            out += child->Value();
        else if (child->ToElement())
            CollectText(child, out);
    }
}

// The returned root belongs to the document, so the caller must keep the document alive while
// walking the tree.
const TiXmlElement* ParseStravo(TiXmlDocument& document, const std::string& xml)
{
    document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return nullptr;
    const TiXmlElement* root = document.RootElement();
    return root && std::string_view(root->Value()) == "STRAVO" ? root : nullptr;
}

}  // namespace

std::optional<DecodedRequest> DecodeRequest(std::string_view body)
{
    // The magic alone is refused too, as there would be no XML behind it.
    if (body.size() <= kFramingMagic.size() || body.substr(0, kFramingMagic.size()) != kFramingMagic)
        return std::nullopt;
    const std::string xml = ScrambleText(body.substr(kFramingMagic.size()));
    TiXmlDocument document;
    const TiXmlElement* root = ParseStravo(document, xml);
    if (!root)
        return std::nullopt;
    DecodedRequest request;
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string text;
        CollectText(child, text);
        request.elements.emplace_back(child->Value(), text);
        // Added for plain elements as well, so that children[i] always belongs to elements[i].
        auto& nested = request.children.emplace_back();
        for (const TiXmlElement* inner = child->FirstChildElement(); inner; inner = inner->NextSiblingElement()) {
            std::string innerText;
            CollectText(inner, innerText);
            nested.emplace_back(inner->Value(), innerText);
        }
    }
    // A request without CMD still decodes, with an empty command.
    request.command = request.Value("CMD").value_or("");
    return request;
}

std::optional<DecodedLongReply> DecodeLongReply(std::string_view reply)
{
    // The 6 magic bytes plus the 4 length bytes.
    constexpr std::size_t kHead = 10;
    if (reply.size() < kHead || reply.substr(0, kFramingMagic.size()) != kFramingMagic)
        return std::nullopt;
    std::uint32_t length = 0;
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite the
    // higher bytes of the length.
    for (std::size_t i = 6; i < kHead; ++i)
        length = (length << 8) | static_cast<unsigned char>(reply[i]);
    // The size check above keeps this subtraction from wrapping. A 25-byte reply may declare at
    // most 15; whatever the XML leaves over is payload.
    if (length > reply.size() - kHead)
        return std::nullopt;
    const std::string xml = ScrambleText(reply.substr(kHead, length));
    TiXmlDocument document;
    const TiXmlElement* root = ParseStravo(document, xml);
    if (!root)
        return std::nullopt;
    DecodedLongReply decoded;
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string text;
        CollectText(child, text);
        // A repeated name keeps its last text here, whereas DecodedRequest::Value returns the
        // first.
        decoded.values[child->Value()] = text;
    }
    decoded.payload = std::string(reply.substr(kHead + length));
    return decoded;
}

}  // namespace testsupport
