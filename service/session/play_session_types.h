#pragma once
// The records the play session shares with the main window and the service manager.
#include <cstdint>

enum class PlaySessionState : std::int32_t {
    Idle = 0,
    Opening = 1,
    Opened = 2,
    Buffering = 3,
    Ready = 4,
    Paused = 5,
    Playing = 6,
    Stopping = 7,
    Stopped = 8,
};

// {type, kind, code}: type 0 a normal end, an AVSRC_* end code, or 13 for a network or service
// failure (kind = the HTTP event or 21 for a service result, code = its value).
struct PlayResult {
    std::int32_t nType = 0;
    std::int32_t nKind = 0;
    std::int32_t nCode = 0;
    friend bool operator==(const PlayResult&, const PlayResult&) = default;
};

inline constexpr std::int32_t kResultNetworkFailure = 13;
inline constexpr std::int32_t kResultKindService = 21;
// Service result used when the live service stayed unavailable too long.
inline constexpr std::int32_t kServiceUnavailable = 10;

struct MediaInfo {
    std::uint16_t nSampleRate = 0;
    std::int32_t nFrameRate = 0;  // integer part
    std::int32_t nChannels = 0;
    std::int32_t nVideoWidth = 0;
    std::int32_t nVideoHeight = 0;
};

// Kept for the next download task.
struct SessionParams {
    std::int32_t nMaxConnections = 2;
    std::int32_t nRangeBytes = 300 * 1024;
};

// Open types.
enum : int { OPEN_SEED_FILE = 1, OPEN_LOCAL_FILE = 2, OPEN_CURRENT_ITEM = 3 };
// Media modes of an online item.
enum : int { MEDIA_MODE_PROGRESSIVE = 1, MEDIA_MODE_LIVE = 2, MEDIA_MODE_UNSUPPORTED = 3 };
// Statistics STOP values.
enum : int { STOP_SOURCE_ENDED = 1, STOP_BY_USER = 2, STOP_NETWORK_FAILURE = 4 };
