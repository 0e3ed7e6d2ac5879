#include "app/online/service_texts.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "app/product_version.h"
#include "platform/system.h"
#include "platform/text.h"
#include "port/shell/shell_places.h"
#include "port/shell/url_opener.h"

namespace {

constexpr const char* kPlatformCode = "703";
constexpr const char* kBuildDate = "10072022";
constexpr const wchar_t* kTrafficUnit = L"M \n";
constexpr const char* kSearchQuery = "/s?e=v&q=";
constexpr const char* kHelpPage = "tovalu/help/index.html";

std::wstring Widen(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// RFC 3986 unreserved characters stay, every other byte becomes %XX. Unlike UrlEncode (form style,
// '+' for a space, escapes the byte after any high byte) the result reads the same to every
// decoder, and a path keeps its slashes when asked.
std::string PercentEncode(std::string_view bytes, bool keepSlash)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || (keepSlash && byte == '/');
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Two decimals, always with a point: the user interface's locale must not turn 1.50 into 1,50.
std::wstring TrafficLine(const wchar_t* label, std::uint64_t bytes)
{
    const float megabytes = static_cast<float>(bytes) * (1.0f / 1048576.0f);
    char number[64];
    const auto [end, error] =
        std::to_chars(number, number + sizeof number, static_cast<double>(megabytes), std::chars_format::fixed, 2);
    const std::string_view text = error == std::errc() ? std::string_view(number, end - number) : "0.00";
    return label + Widen(text) + L" " + kTrafficUnit;
}

bool IsBlank(const std::wstring& text)
{
    for (const wchar_t c : text) {
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n' && c != L'\u3000' && c != L'\u00A0')
            return false;
    }
    return true;
}

// An http(s) address with a host, without query, fragment, blanks or control characters; the
// trailing slashes are dropped so the search path is not doubled.
std::optional<std::string> SearchBase(const std::string& endpoint)
{
    const std::size_t schemeLength = port::shell::WebSchemeLength(endpoint);
    if (schemeLength == 0)
        return std::nullopt;
    for (const char c : endpoint) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#')
            return std::nullopt;
    }
    std::string base = endpoint;
    while (base.size() > schemeLength && base.back() == '/')
        base.pop_back();
    if (base.size() == schemeLength || base[schemeLength] == '/')
        return std::nullopt;
    return base;
}

}  // namespace

std::wstring TrafficStatsText(std::uint64_t dayBytes, std::uint64_t monthBytes, std::uint64_t totalBytes)
{
    return TrafficLine(L"今日流量：", dayBytes) + TrafficLine(L"本月流量：", monthBytes) +
           TrafficLine(L"累计流量：", totalBytes);
}

std::wstring FriendSmsText(const std::wstring& downloadPage)
{
    return L"嗨，我在用Tovalu，在线看电影、视频、听mp3，推荐你也用一下。下载地址" + downloadPage;
}

std::wstring AboutBodyText()
{
    return L"ORVENTAL  V" + Widen(kPlayerVersionText) + L"  WINMOBILE \r\npf" + Widen(kPlatformCode) + L"(CN) (Build " +
           Widen(kBuildDate) + L")\r\n" +
           L"本软件按“现状”提供，不附带任何明示或暗示的担保。\r\n"
           L"在线节目的版权归各自的权利人所有，仅供个人观看。\r\n";
}

std::optional<std::string> SearchUrl(const std::string& endpoint, const std::wstring& keyword)
{
    const std::optional<std::string> base = SearchBase(endpoint);
    if (!base || IsBlank(keyword))
        return std::nullopt;
    // Wide characters are whole code points here, so the cut never splits a character, and it
    // comes before the encoding, so it never splits an escape either.
    const std::wstring bounded = keyword.substr(0, kSearchKeywordMaxChars);
    const std::string utf8 = WideToUtf8(bounded);
    if (utf8.empty())
        return std::nullopt;
    return *base + kSearchQuery + PercentEncode(utf8, false);
}

std::string FileUrlOf(const std::filesystem::path& file)
{
    if (file.empty())
        return {};
    std::error_code error;
    std::filesystem::path absolute = file.is_absolute() ? file : std::filesystem::absolute(file, error);
    if (error)
        return {};
    return "file://" + PercentEncode(absolute.lexically_normal().native(), true);
}

std::vector<std::filesystem::path> HelpDataDirs()
{
    const port::shell::ShellPlaces places = port::shell::ShellPlaces::FromEnvironment();
    std::vector<std::filesystem::path> dirs;
    if (!places.dataHome.empty())
        dirs.push_back(places.dataHome);
    dirs.insert(dirs.end(), places.dataDirs.begin(), places.dataDirs.end());
    if (const std::filesystem::path programDir = GetModuleDir(); !programDir.empty())
        dirs.push_back((programDir / ".." / "share").lexically_normal());
    return dirs;
}

std::optional<std::string> HelpPageUrlIn(const std::vector<std::filesystem::path>& dataDirs)
{
    for (const std::filesystem::path& dir : dataDirs) {
        const std::filesystem::path page = dir / kHelpPage;
        std::error_code error;
        if (std::filesystem::is_regular_file(page, error))
            return FileUrlOf(page);
    }
    return std::nullopt;
}

std::optional<std::string> HelpPageUrl()
{
    return HelpPageUrlIn(HelpDataDirs());
}
