#pragma once
// The table of live memory streams that "memfile:" URLs name by identity. A URL never carries an
// address: an identity that is not (or no longer) in the table simply fails to open.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CMemStream;

namespace memstream_table {

// Makes the stream reachable by its identity until it is removed or destroyed.
void Register(const std::shared_ptr<CMemStream>& stream);
void Unregister(std::uint32_t id);
// The live stream with that identity, or null.
std::shared_ptr<CMemStream> Find(std::uint32_t id);

}  // namespace memstream_table

// "memfile:" + the identity as ten decimal digits + suffix (".mp4" from the player).
std::string MakeMemFileUrl(std::uint32_t id, std::string_view suffix);
