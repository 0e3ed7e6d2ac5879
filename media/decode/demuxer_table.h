#pragma once
// The six demuxers of this build, in probe order, with probes of the program's own. An input is
// always opened with the format chosen here: downloaded bytes are never offered to all of
// FFmpeg's demuxers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace decoding {

inline constexpr int kProbeScoreMax = 100;
// Bytes the probes look at.
inline constexpr std::size_t kProbeSize = 4096;

struct DemuxerEntry {
    const char* name;          // the demuxer's name as FFmpeg lists it
    const char* ffmpegFormat;  // the short name to find it by
    int (*probe)(const std::uint8_t* data, std::size_t size);
};

void register_demuxers();
void release_demuxers();
// The registered demuxers in probe order (empty before registration).
std::vector<DemuxerEntry> RegisteredDemuxers();

// The demuxer with the highest score for these first bytes; on equal scores the earlier one.
// Null when none recognises them. Works from the built-in order when nothing is registered.
const DemuxerEntry* ProbeDemuxer(const std::uint8_t* data, std::size_t size);

// The individual probes, 0 to 100.
int mov_probe(const std::uint8_t* data, std::size_t size);
int avi_probe(const std::uint8_t* data, std::size_t size);
int asf_probe(const std::uint8_t* data, std::size_t size);
int flv_probe(const std::uint8_t* data, std::size_t size);
int matroska_probe(const std::uint8_t* data, std::size_t size);
int mp3_probe(const std::uint8_t* data, std::size_t size);

}  // namespace decoding
