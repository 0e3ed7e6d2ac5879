#pragma once
// One programme or episode of a seed file, copied by value between the seed-file store, the play
// session and the user interface.
#include <cstdint>
#include <string>

struct MediaItem {
    std::int32_t duration = 0;  // seconds
    std::int32_t mode = 1;      // 1 progressive, 2 live, 3 not playable
    std::int32_t save = 0;
    std::int32_t size = 0;  // bytes of the media file
    std::int32_t type = 1;  // 1 video, 2 sound only, 3 other
    std::int32_t ver = 0;
    std::wstring author;
    std::wstring comment;
    std::wstring copyright;
    std::wstring ctime;
    std::wstring filename;
    std::wstring key;
    std::wstring srckey;
    std::wstring title;
    std::wstring url;  // url_ext when the seed file has one, else url
    std::wstring sourcePath;
};
