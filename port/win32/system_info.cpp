/*
 * Answers questions about the platform, the running program and the machine, and writes debug
 * lines to stderr. The platform type and version are constants; the rest is read from Linux's
 * /proc and /sys and from the environment, and a failed read gives an empty result.
 */
#include "port/win32/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace port {

std::optional<std::wstring> QueryPlatformType()
{
    return std::wstring(L"PocketPC");
}

std::optional<unsigned> QueryOsMajorVersion()
{
    return 5u;
}

std::filesystem::path ExecutablePath()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string MachineProductName()
{
    constexpr std::size_t kLongestName = 127;
    std::ifstream file("/sys/class/dmi/id/product_name", std::ios::binary);
    std::string name;
    if (!file || !std::getline(file, name))
        return {};
    const std::size_t first = name.find_first_not_of(" \t\r");
    const std::size_t last = name.find_last_not_of(" \t\r");
    // A blank line has no first character to find; 127 characters still pass, 128 do not.
    if (first == std::string::npos || last - first + 1 > kLongestName)
        return {};
    name = name.substr(first, last - first + 1);
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    for (const char c : name)
        if (c < 0x20 || c > 0x7E)
            return {};
    return name;
}

bool DebugTraceEnabled()
{
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("TOVALU_DEBUG_TRACE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void OutputDebugText(std::string_view line)
{
    if (!DebugTraceEnabled())
        return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace port
