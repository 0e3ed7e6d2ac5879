#pragma once
// Local video files: the name test shared by the file picker and the file search, and the texts the
// local playlist keeps for a file.
#include <filesystem>
#include <string>
#include <string_view>

// True when the name, with ASCII letters in capitals, contains ".FLV", ".AVI", ".3GP", ".3GPP",
// ".MP4", ".MKV", ".WMV" or ".F4V" anywhere (so "clip.mp4.bak" passes). Letters outside ASCII are
// left as they are.
bool IsVideoFileName(std::wstring_view name);
// The title of a playlist entry: the path's file name (a path that has none gives the whole path).
std::wstring PlaylistTitleOf(const std::filesystem::path& path);
// The play time text "%d-%d %02d:%02d" (month, day, hour, minute) of a local time.
std::wstring PlayTimeText(int month, int day, int hour, int minute);
// The same, of the local time now.
std::wstring PlayTimeTextNow();
