/*
 * Tells video files by name and builds the title and play time texts of playlist entries.
 */
#include "app/dialogs/video_file_name.h"

#include <cstdio>
#include <ctime>

#include "port/win32/file_names.h"

bool IsVideoFileName(std::wstring_view name)
{
    std::wstring upper(name);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* extension : {L".FLV", L".AVI", L".3GP", L".3GPP", L".MP4", L".MKV", L".WMV", L".F4V"})
        if (upper.find(extension) != std::wstring::npos)
            return true;
    return false;
}

std::wstring PlaylistTitleOf(const std::filesystem::path& path)
{
    // A path ending in a separator has an empty file name.
    const std::filesystem::path name = path.filename();
    return port::WideFromPath(name.empty() ? path : name);
}

std::wstring PlayTimeText(int month, int day, int hour, int minute)
{
    wchar_t text[64];
    // March 7, 9:05 gives "3-7 09:05". Even four ints of 11 characters fit the buffer.
    std::swprintf(text, sizeof text / sizeof text[0], L"%d-%d %02d:%02d", month, day, hour, minute);
    return text;
}

std::wstring PlayTimeTextNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0, PlayTimeText wants January as 1.
    return PlayTimeText(local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}
