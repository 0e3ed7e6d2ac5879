#pragma once
// File names beyond plain ASCII, as Linux keeps them (bytes), for the tests that play a media
// fixture copied under such a name.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/media/media_fixtures.h"

namespace mediatest {

struct FileNameCase {
    const char* label;         // letters and digits: a test name
    std::string relativePath;  // bytes, under the test's folder
};

// Test output names the case instead of dumping its bytes.
inline void PrintTo(const FileNameCase& name, std::ostream* out)
{
    *out << name.label;
}

inline std::vector<FileNameCase> FileNameCases()
{
    std::string longName;
    while (longName.size() + 3 + 4 <= 255)  // NAME_MAX bytes, with ".mp4"
        longName += "\xE9\x95\xBF";         // U+957F, three bytes
    return {
        {"Accents", "caf\xC3\xA9.mp4"},
        {"CjkAndSpace", "\xE5\x81\x87\xE6\x9C\x9F caf\xC3\xA9.mp4"},
        {"Emoji", "\xF0\x9F\x8E\xAC clip.mp4"},
        {"Spaces", "my holiday clip.mp4"},
        {"Latin1NotUtf8", "caf\xE9.mp4"},
        {"NearNameMax", longName + ".mp4"},
        {"AccentedFolder", "Vid\xC3\xA9os/clip.mp4"},
    };
}

// Copies the fixture to `folder / name.relativePath`, making the folders; the copy.
inline std::filesystem::path CopyFixtureAs(Fixture fixture, const std::filesystem::path& folder,
                                           const FileNameCase& name)
{
    const std::filesystem::path copy = folder / name.relativePath;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(FixturePath(fixture), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

}  // namespace mediatest
