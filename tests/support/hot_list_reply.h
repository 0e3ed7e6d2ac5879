#pragma once
// Hot-list and seed-statistics replies as the service builds them: a long reply whose payload is
// a zlib stream of records, each a body length, a type byte, an XML length and one item's XML.
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

std::string BigEndian32(std::uint32_t value);

// One payload record; `body` and `xmlLength` override the true lengths.
std::string HotListRecord(const std::string& xml, std::optional<std::uint32_t> body = {},
                          std::optional<std::uint32_t> xmlLength = {});

// "<MORVA><TITLE>..</TITLE>...</MORVA>" with a KXS on 127.0.0.1; an empty value leaves that
// element out.
std::string HotListItemXml(const std::string& title, const std::string& cls = "", const std::string& dur = "",
                           const std::string& degree = "");

std::string Deflate(const std::string& data);

// A reply carrying `records` compressed, with the given UPDSTAMP.
std::string HotListReply(const std::string& records, int stamp = 0);

}  // namespace testsupport
