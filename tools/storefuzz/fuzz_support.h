#pragma once
// What the store fuzz targets share: a private folder for the stores, scrambling, and the check
// that the nesting scan run before parsing never lets a deeper document through.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class TiXmlDocument;

namespace storefuzz {

// A folder of its own for this process, removed at exit; the data and cache folders point at it.
const std::filesystem::path& StoreFolder();

// Empties StoreFolder(), keeping the folder.
void EmptyStoreFolder();

// The text XOR-ed with the service key (its own inverse).
std::string Scrambled(std::string_view text);

// Depth of the deepest element (the root is 1).
int ElementDepth(const TiXmlDocument& document);

// Traps when the scan passes `text` at `maxDepth` but the parser builds a deeper tree.
void CheckDepthScan(const std::string& text, int maxDepth);

void WriteFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace storefuzz
