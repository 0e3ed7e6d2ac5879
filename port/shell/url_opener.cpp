/*
 * Opens web and file URLs with a helper program. OpenUrl goes through StartUrlOpener, which checks
 * the URL, finds the program and starts it with the URL as its single argument. TOVALU_URL_OPENER
 * decides the program when set, then the path given to SetUrlOpener, then the desktop's own
 * opener. The program is looked up anew on each call, so a changed setting counts from the next
 * one; g_mutex guards only the stored path.
 */
#include "port/shell/url_opener.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace port::shell {
namespace {

constexpr const char* kDesktopOpener = "xdg-open";
// Used only when PATH itself is missing, as the shell would.
constexpr std::string_view kFallbackPath = "/usr/local/bin:/usr/bin:/bin";

std::mutex g_mutex;
std::filesystem::path g_opener;

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsExecutableFile(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

std::filesystem::path FindOnPath(const std::string& name)
{
    const char* fromEnvironment = std::getenv("PATH");
    const std::string_view list = fromEnvironment ? std::string_view(fromEnvironment) : kFallbackPath;
    std::size_t start = 0;
    // The <= lets the entry after the last colon have its turn; start then passes the list's size
    // and ends the loop.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string_view folder = list.substr(start, end - start);
        // An empty entry would mean the current folder: never look for the opener there.
        if (!folder.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::filesystem::path Resolve(const std::filesystem::path& program)
{
    if (program.empty())
        return {};
    // As in a shell, a bare name is searched on PATH, while a name with a slash is checked just
    // where it points.
    if (program.native().find('/') == std::string::npos)
        return FindOnPath(program.native());
    return IsExecutableFile(program) ? program : std::filesystem::path();
}

}  // namespace

bool IsOpenableUrl(const std::string& url)
{
    for (const char c : url) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test, so
        // UTF-8 text would be refused without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    for (const std::string_view scheme : {"http://", "https://", "file://"}) {
        if (StartsWithNoCase(url, scheme))
            return url.size() > scheme.size();
    }
    return false;
}

std::size_t WebSchemeLength(std::string_view url)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (StartsWithNoCase(url, scheme))
            return scheme.size();
    }
    return 0;
}

std::filesystem::path UrlOpenerProgram()
{
    std::filesystem::path chosen;
    // An empty variable counts as unset.
    if (const char* fromEnvironment = std::getenv("TOVALU_URL_OPENER"); fromEnvironment && *fromEnvironment) {
        chosen = fromEnvironment;
    } else {
        std::lock_guard guard(g_mutex);
        chosen = g_opener.empty() ? std::filesystem::path(kDesktopOpener) : g_opener;
    }
    // When the chosen program is not found the result is empty; the next choice is not tried in
    // its place.
    return Resolve(chosen);
}

bool UrlOpenerAvailable()
{
    return !UrlOpenerProgram().empty();
}

void SetUrlOpener(const std::filesystem::path& program)
{
    std::lock_guard guard(g_mutex);
    g_opener = program;
}

std::optional<pid_t> StartUrlOpener(const std::string& url, ProcessEndHandler onEnd)
{
    // This also ensures that the argument begins with a scheme, so the helper cannot take it for
    // an option.
    if (!IsOpenableUrl(url))
        return std::nullopt;
    const std::filesystem::path program = UrlOpenerProgram();
    if (program.empty())
        return std::nullopt;
    // A found program always carries a slash, so no second PATH search can pick another one.
    return StartProcess(program.native(), {url}, HelperOutput(), std::move(onEnd));
}

bool OpenUrl(const std::string& url)
{
    // True means only that the helper was started, not that it managed to open the URL.
    return StartUrlOpener(url).has_value();
}

}  // namespace port::shell
