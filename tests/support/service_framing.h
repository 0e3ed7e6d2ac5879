#pragma once
// The service's message framing as a peer speaks it, written apart from the program's own
// document code so that a fault there is not mirrored here: the 6-byte magic, the XML text
// scrambled with the shared key from its first byte, and for long replies a 4-byte big-endian
// length of the XML text before it and a plain payload after it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr std::string_view kFramingMagic{"MORVA\x01", 6};

// XOR with the key, restarting at key byte 0 at the first byte given.
std::string ScrambleText(std::string_view text);

// "<?xml ...?><STRAVO><NAME>text</NAME>...</STRAVO>" from the pairs, in order.
std::string StravoXml(const std::vector<std::pair<std::string, std::string>>& elements);

// Magic + scrambled XML.
std::string ShortReply(std::string_view xml);
// Magic + length of the XML (big-endian) + scrambled XML + payload.
std::string LongReply(std::string_view xml, std::string_view payload = {});
// A long reply whose length field says `declaredLength` whatever the XML's size.
std::string LongReplyWithLength(std::uint32_t declaredLength, std::string_view xml, std::string_view payload = {});

// A request body as the service reads it: the command and every child of the root, in order
// (names may repeat; nested elements such as MEDIA keep their children's text as one string, and
// their children one by one in `children`).
struct DecodedRequest {
    std::string command;
    std::vector<std::pair<std::string, std::string>> elements;
    // The child elements of elements[i], name and text, in order; empty for a plain element.
    std::vector<std::vector<std::pair<std::string, std::string>>> children;
    // The first element of that name, if any.
    std::optional<std::string> Value(std::string_view name) const;
    std::vector<std::string> Values(std::string_view name) const;
};
// Nothing when the magic is missing, the XML does not parse or its root is not STRAVO.
std::optional<DecodedRequest> DecodeRequest(std::string_view body);

// A STRAVO_DOWNLOAD reply read back: nothing unless the magic, the length and the XML hold.
struct DecodedLongReply {
    std::map<std::string, std::string> values;
    std::string payload;
};
std::optional<DecodedLongReply> DecodeLongReply(std::string_view reply);

}  // namespace testsupport
