#pragma once
// Small media files made at test time with the ffmpeg command-line tool (176x144, a few
// seconds), each made once per test process into a temporary folder of its own.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mediatest {

enum class Fixture {
    Mp4MoovFirst,   // H.264 Baseline + AAC, moov before mdat
    Mp4MoovLast,    // the same with moov at the end
    AviMpeg4Mp3,    // MPEG-4 part 2 + MP3 in AVI
    FlvKeyframes,   // Sorenson H.263 + MP3 in FLV, onMetaData with a keyframe index, 4 s
    M4aAudioOnly,   // AAC only
    M4aMono,        // AAC only, one channel
    Mp4VideoOnly,   // H.264 only
    Mp3AudioOnly,   // MP3 only
    AsfWmv,         // WMV2 + WMA v2 in ASF
    MkvMpeg4Mp3,    // MPEG-4 part 2 + MP3 in Matroska
    Mp4Truncated,   // Mp4MoovFirst cut after 60 % of its bytes
    Mp4TruncatedNoMoov,  // Mp4MoovLast cut before its moov
    Mp4HeadersOnly, // Mp4MoovFirst cut after its mdat header: everything but a single sample
    MkvAc3,         // MPEG-4 part 2 + AC-3, a sound codec this build does not decode
    Mp4TooFast,     // MPEG-4 part 2 at 120 pictures a second + AAC
    FlvTimeJump,    // like FlvKeyframes (2 s), but the pictures jump 1.5 s ahead after the 10th
    FlvSoundJump,   // Sorenson H.263 + MP3 in FLV (2 s), the sound's times jumping days ahead after 20 frames
    Mp4Fragmented,  // H.264 Baseline + AAC in fragments (moof), no duration in its header
};

// The fixture's path; throws when it cannot be made.
std::filesystem::path FixturePath(Fixture fixture);
std::string FixtureName(Fixture fixture);
// Test output names the fixture instead of dumping its bytes.
inline void PrintTo(Fixture fixture, std::ostream* out)
{
    *out << FixtureName(fixture);
}

// Runs the ffmpeg tool quietly with `args` (inputs, codecs, output); throws when it fails.
void RunFfmpegQuietly(const std::vector<std::string>& args);

// Reads a whole file.
std::string ReadFileBytes(const std::filesystem::path& path);

// AMR-NB frames at 12.2 kbit/s (each with its header byte) made with opencore's encoder from a
// 400 Hz tone, 20 ms a frame.
std::vector<std::uint8_t> EncodeAmrNb(int frames);

}  // namespace mediatest
