/*
 * Builds the text of a desktop entry and finds installed desktop files by their id.
 * FormatDesktopEntry takes its Exec value from ExecForOneFile and gives nothing when that refuses
 * the path. FindInstalledDesktopFile passes the id through IsValidDesktopId before it touches the
 * disk, so no slash from an id reaches a path.
 */
#include "port/shell/desktop_entry.h"

#include <system_error>

namespace fs = std::filesystem;

namespace port::shell {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

bool IsRegularFile(const fs::path& path)
{
    // With the error_code overload a path that cannot be examined gives false instead of an
    // exception.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

bool IsValidDesktopId(std::string_view desktopId)
{
    // The <= also refuses the bare suffix ".desktop", which has no name in front.
    if (desktopId.size() <= kDesktopSuffix.size() || desktopId.size() > 255 ||
        !desktopId.ends_with(kDesktopSuffix) || desktopId.front() == '.' || desktopId.front() == '-')
        return false;
    for (const char c : desktopId) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<std::string> ExecForOneFile(const fs::path& executable)
{
    // Inside the quotes ", `, $ and \ take a backslash; then the value's own escaping doubles
    // every backslash, and a literal % is written %%.
    std::string quoted = "\"";
    for (const char c : executable.native()) {
        switch (c) {
        case '\n':
        case '\r':
        case '\0':
            return std::nullopt;
        case '"':
        case '`':
        case '$':
            // The literal is two backslashes, so $ is written as \\$. Reading the value halves
            // them to \$, and removing the quoting leaves $.
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            // One backslash in the path becomes four: reading the value leaves two, and removing
            // the quoting leaves one.
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    // The field code stays outside the quotes, because the format does not allow field codes
    // inside a quoted argument.
    quoted += "\" %f";
    return quoted;
}

std::optional<std::string> FormatDesktopEntry(const DesktopEntry& entry)
{
    const auto exec = ExecForOneFile(entry.executable);
    if (!exec)
        return std::nullopt;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + entry.name + "\nExec=" + *exec +
                       "\nTerminal=false\nCategories=AudioVideo;Video;Player;\nMimeType=";
    for (const std::string& type : entry.mimeTypes)
        text += type + ';';
    text += '\n';
    return text;
}

std::optional<fs::path> FindInstalledDesktopFile(const ShellPlaces& places, std::string_view desktopId)
{
    if (!IsValidDesktopId(desktopId))
        return std::nullopt;
    // The user's folder comes first, so an entry there hides a system entry with the same id.
    std::vector<fs::path> folders;
    if (!places.dataHome.empty())
        folders.push_back(places.UserApplications());
    for (const fs::path& dir : places.dataDirs)
        folders.push_back(dir / "applications");
    const std::string id(desktopId);
    for (const fs::path& folder : folders) {
        if (IsRegularFile(folder / id))
            return folder / id;
        // A file in a subfolder has the folder's name and a dash in front of its id.
        for (std::size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
            // Each dash is tried as the one split: "a-b-c.desktop" is looked up as
            // "a/b-c.desktop", then as "a-b/c.desktop".
            const fs::path nested = folder / id.substr(0, dash) / id.substr(dash + 1);
            if (IsRegularFile(nested))
                return nested;
        }
    }
    return std::nullopt;
}

}  // namespace port::shell
