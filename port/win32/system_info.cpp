#include "port/win32/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void OutputDebugText(std::string_view line)
{
    static const bool enabled = [] {
        const char* value = std::getenv("TOVALU_DEBUG_TRACE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    if (!enabled)
        return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace port
