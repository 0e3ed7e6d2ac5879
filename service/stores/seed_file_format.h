#pragma once
// The seed file (.kxs): the service magic, then UTF-8 XML scrambled with the service key from
// byte 6 on. The root (morva or MORVA) holds document fields and media elements; each media
// element becomes one MediaItem and sees only the fields written before it.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/session/media_item.h"

// Whole file, magic included.
inline constexpr std::size_t kSeedFileMinBytes = 6;
inline constexpr std::size_t kSeedFileMaxBytes = 102400;

// Display texts are cut to these sizes less one character; the URL and the source path never are.
inline constexpr std::size_t kMediaShortTextSize = 256;
inline constexpr std::size_t kMediaLongTextSize = 512;

// The root's children that are not media elements: name as written -> text; the first of two
// equal names wins.
using SeedFields = std::map<std::string, std::string>;

// True for a file image of an allowed size that opens with the service magic.
bool IsSeedFileImage(std::string_view image);

// The XML text of a checked image: the bytes after the magic, descrambled.
std::string SeedBodyText(std::string_view image);

// Replaces `items` and `fields` with what the XML text holds; every item's sourcePath is `source`.
// False when the text is nested too deeply, does not parse, or has neither a morva nor a MORVA
// root. A document without media elements is fine.
bool ParseSeedBody(std::string_view xml, const std::wstring& source, std::vector<MediaItem>& items,
                   SeedFields& fields);
