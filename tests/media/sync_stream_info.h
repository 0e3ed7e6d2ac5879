#pragma once
// The stream of the synchroniser tests: 25 pictures a second and 8 kHz mono 16-bit sound, steered
// through the given flow flags.
#include <atomic>
#include <cstdint>

#include "media/playback/player_types.h"

namespace mediatest {

inline StreamInfo SyncTestStreamInfo(std::atomic<std::int32_t>* flowFlags)
{
    StreamInfo info;
    info.fFrameRate = 25.0f;
    info.bHasVideo = 1;
    info.nSampleRate = 8000;
    info.nChannels = 1;
    info.nBitsPerSample = 16;
    info.pFlowFlags = flowFlags;
    return info;
}

}  // namespace mediatest
