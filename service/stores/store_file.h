#pragma once
// Reading and writing the service's stores: XML documents kept scrambled with the service key.
// A file is read whole and bounded, descrambled and checked before the parser sees it; a file
// that cannot be used is kept aside, never overwritten; a save replaces the file atomically and
// begins with the stores' own declaration.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/protocol/xml_text.h"

class TiXmlDocument;

namespace store {

enum class LoadOutcome {
    Missing,     // no file: start from the default
    Loaded,      // read, descrambled and parsed
    MovedAside,  // too large, too deep or not XML: kept as <file>.corrupt; start from the default
    Unreadable,  // could not be read or moved aside: start from the default, never save over it
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::Missing;
    std::string text;     // the document text (Loaded), line ends made LF
    std::string problem;  // what went wrong (MovedAside, Unreadable)
};

// Nesting deeper than this is refused before parsing: the parser recurses.
inline constexpr int kMaxStoreDepth = 32;

// What every store file begins with. The parser prints a declaration's values as it decoded them
// (a version of "1.0&gt;" comes out as "1.0>"), so the one a document was read with is never
// written back.
inline constexpr std::string_view kStoreXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

LoadResult LoadScrambledXml(const std::filesystem::path& file, std::size_t maxBytes, int maxDepth = kMaxStoreDepth);
// Parses text that LoadScrambledXml checked, or a built-in document.
bool ParseXml(const std::string& text, TiXmlDocument& document);
// Checks the nesting, then parses. False, with `problem` saying why, for text nested deeper than
// maxDepth, that the parser refuses (its error, line and column) or that holds no root element.
bool ParseCheckedXml(const std::string& text, int maxDepth, TiXmlDocument& document, std::string& problem);
// kStoreXmlDeclaration, then the document without indentation and without declaration nodes.
std::string PrintedXml(const TiXmlDocument& document);
// Prints the document (PrintedXml), scrambles it and replaces the file atomically (mode 0600, its
// folder created 0700).
bool SaveScrambledXml(const std::filesystem::path& file, const TiXmlDocument& document, std::string& error);
bool SaveScrambledText(const std::filesystem::path& file, std::string_view text, std::string& error);

// Removes a file (or a link, never what it points at) that an earlier version kept under a name
// of its own; a folder or anything else of that name stays.
void RemoveEarlierVersionFile(const std::filesystem::path& file);

// CR LF and a lone CR made LF, as the parser would otherwise keep them in texts.
std::string WithLfLineEnds(std::string_view text);
// Leading decimal digits (optional sign and white space first) as int32, saturating at its ends;
// 0 for text without digits.
std::int32_t SaturatedInt32(const char* text);

}  // namespace store
