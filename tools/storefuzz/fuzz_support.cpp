/*
 * Gives the store fuzz targets a scratch folder and the means to fill it with scrambled files, and
 * checks the XML depth scan against the parsed tree. The first call of StoreFolder creates the
 * folder and points the program's data and cache folders at it, so it has to come before a store
 * that relies on those is opened. The folder then serves every input of the process, and
 * EmptyStoreFolder clears it between inputs.
 */
#include "tools/storefuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <tinyxml.h>

#include "platform/text.h"
#include "port/win32/folders.h"
#include "service/protocol/service_config.h"
#include "service/stores/store_file.h"

namespace storefuzz {

namespace {

std::filesystem::path MakeStoreFolder()
{
    // mkdtemp overwrites the X's in place, so the string holds the real folder name only after the
    // call.
    std::string pattern = (std::filesystem::temp_directory_path() / "storefuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    const std::filesystem::path folder = pattern;
    port::SetProgramFolder(port::FolderKind::Data, folder);
    port::SetProgramFolder(port::FolderKind::Cache, folder);
    // Removed through a copy that is never destroyed: the static in StoreFolder() is destroyed
    // before this handler runs.
    static const std::filesystem::path* const removed = new std::filesystem::path(folder);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(*removed, error);
    });
    return folder;
}

// Counts by recursion: for <a><b><c/></b></a>, called on a with level 1, it returns 3.
int Depth(const TiXmlElement* element, int level)
{
    int deepest = level;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        deepest = std::max(deepest, Depth(child, level + 1));
    return deepest;
}

}  // namespace

const std::filesystem::path& StoreFolder()
{
    static const std::filesystem::path folder = MakeStoreFolder();
    return folder;
}

void EmptyStoreFolder()
{
    std::error_code error;
    // If the folder cannot be opened, the iterator equals the end and nothing is removed. A
    // symbolic link is removed itself, not what it points to.
    for (const auto& entry : std::filesystem::directory_iterator(StoreFolder(), error))
        std::filesystem::remove_all(entry.path(), error);
}

std::string Scrambled(std::string_view text)
{
    std::string bytes(text);
    const std::string key = ServiceScrambleKey();
    XorScramble(bytes.data(), bytes.size(), key.c_str());
    return bytes;
}

int ElementDepth(const TiXmlDocument& document)
{
    // Stays 0 for a document without elements; with several top-level elements the deepest one
    // counts.
    int deepest = 0;
    for (const TiXmlElement* element = document.FirstChildElement(); element; element = element->NextSiblingElement())
        deepest = std::max(deepest, Depth(element, 1));
    return deepest;
}

void CheckDepthScan(const std::string& text, int maxDepth)
{
    // The check runs one way only: text the scan turns down is not parsed, even if its tree would
    // be shallow enough.
    if (!XmlDepthWithin(text, maxDepth))
        return;
    TiXmlDocument document;
    if (store::ParseXml(text, document) && ElementDepth(document) > maxDepth)
        __builtin_trap();
}

void WriteFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace storefuzz
