#pragma once
// Opening a web page or a local page with the desktop's URL opener (xdg-open). The URL goes to the
// opener as its one argument, never through a shell or a command line; only http://, https:// and
// file:// URLs are handed over, so nothing else can reach the opener (no options, no other schemes).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "port/win32/process.h"

namespace port::shell {

// Whether the opener would take this URL: the scheme http, https or file (any case) followed by
// "://" and something more, and no control characters anywhere.
bool IsOpenableUrl(const std::string& url);
// The length of the URL's "http://" or "https://" (any case); 0 for any other start.
std::size_t WebSchemeLength(std::string_view url);

// The opener program: TOVALU_URL_OPENER from the environment when set, else the program given to
// SetUrlOpener (tests install a recording script), else "xdg-open". A name without a slash is
// looked up on PATH. Empty when the program is not found or is not an executable file.
std::filesystem::path UrlOpenerProgram();
bool UrlOpenerAvailable();

// An empty path removes the override.
void SetUrlOpener(const std::filesystem::path& program);

// Starts the opener with the URL; the child's process id, or empty when the URL is refused or the
// opener could not be started. What the opener says goes where port::HelperOutput sends it, never
// into the player's stderr. `onEnd` hears of the opener's end (see port::StartProcess); an opener
// that ends with a failure did not open the page.
std::optional<pid_t> StartUrlOpener(const std::string& url, ProcessEndHandler onEnd = {});
// True only when the opener process started.
bool OpenUrl(const std::string& url);

}  // namespace port::shell
