#pragma once
// Texts and addresses of the main frame's service features: the traffic box, the friend SMS, the
// about box, the search page, the file URL of a local play and the help page. Pure functions, so
// the rules are tested without a window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The traffic box: three lines "今日流量：", "本月流量：", "累计流量：", each the count in MB
// (bytes × 2^-20, single precision) with two decimals and the unit "M \n".
std::wstring TrafficStatsText(std::uint64_t dayBytes, std::uint64_t monthBytes, std::uint64_t totalBytes);

// The recommendation text for the SMS composer, ending with the download page's address.
std::wstring FriendSmsText(const std::wstring& downloadPage);

// The about box's body: version lines and a short notice.
std::wstring AboutBodyText();

// The longest keyword a search sends, in characters (counted before encoding).
inline constexpr std::size_t kSearchKeywordMaxChars = 64;

// endpoint + "/s?e=v&q=" + the keyword, UTF-8 and percent-encoded, cut to kSearchKeywordMaxChars
// characters first. Empty for a blank keyword, for one that is not valid text, and for an endpoint
// that is not an http(s) address without query or fragment.
std::optional<std::string> SearchUrl(const std::string& endpoint, const std::wstring& keyword);

// "file://" + the absolute path, every byte percent-encoded except letters, digits, "-._~" and '/'.
// The path's bytes are taken as they are (Linux names need not be UTF-8).
std::string FileUrlOf(const std::filesystem::path& file);

// Where the help page is looked for, in order: $XDG_DATA_HOME, each of $XDG_DATA_DIRS, then the
// program's folder/../share (a build tree).
std::vector<std::filesystem::path> HelpDataDirs();
// The file URL of <dir>/tovalu/help/index.html in the first of `dataDirs` that has it as a file.
std::optional<std::string> HelpPageUrlIn(const std::vector<std::filesystem::path>& dataDirs);
std::optional<std::string> HelpPageUrl();
