#pragma once
// What the service requests share about their jobs: the ids they submit under, and the URLs they
// will fetch.
#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "port/win32/clock.h"

// How every service request submits its job: ranges of this size, at most this many connections.
inline constexpr int kRequestChunkSize = 102400;
inline constexpr int kRequestMaxConnections = 2;

// The tick count, as the service's requests have always used, but never the same twice in a
// row, so a late report of a cancelled job is told apart from the job that replaced it. 0 means
// "no job"; the caller's lock guards `last`.
inline int NextRequestJobId(int last)
{
    const int tick = static_cast<int>(GetTickCount() & 0x7FFFFFFFu);
    int id = last < INT_MAX ? std::max(tick, last + 1) : tick;
    if (id <= 0 || id == last)
        id = last == 1 ? 2 : 1;
    return id;
}

// Only plain http:// URLs with something after the scheme are fetched (ASCII case ignored).
inline bool IsFetchableHttpUrl(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}
