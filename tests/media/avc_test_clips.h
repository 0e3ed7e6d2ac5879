#pragma once
// H.264 clips for the tests of the program's H.264 decoder: made with the ffmpeg tool and
// libx264 (or remuxed from the conformance streams) once per test process, read back packet by
// packet with libavformat, re-boxed into MP4 files of our own, and decoded through any video
// decoder into picture checksums.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/decode/av_resources.h"
#include "media/decode/decoder.h"

namespace mediatest {

enum class AvcClipKind {
    Base,           // Baseline 176x144, 25 pictures a second, 2 s, a key frame each second
    Crop320x180,    // coded 320x192, shown 320x180
    Crop1920x1080,  // coded 1920x1088, 10 pictures
    Slices4,        // four slices a picture
    Ref4,           // four reference pictures
    Keyint10,       // an IDR picture every 10
    Flv,            // Base in FLV
    Mkv,            // Base in Matroska
    BaseWithSound,  // Base with AAC sound, for the media source
    MainWithSound,  // Main profile with B pictures and AAC
    HighWithSound,  // High profile with AAC
    AviWithSound,   // Baseline in AVI (Annex B, no avcC) with MP3
    ConformanceNonReference,  // BANM_MW_D remuxed into MP4 (needs the conformance folder)
    ConformanceReferences,    // MR1_BT_A remuxed into MP4 (needs the conformance folder)
};

std::string AvcClipName(AvcClipKind kind);
// The clip's file, made on first use; empty when its source is missing (conformance streams in
// a clone without the shared folder). Throws when ffmpeg fails.
std::optional<std::filesystem::path> AvcClipPath(AvcClipKind kind);

// One sample as the demuxer hands it over.
struct AvcSample {
    std::vector<std::uint8_t> bytes;
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t dts = AV_NOPTS_VALUE;
    std::int64_t duration = 0;
    bool key = false;
    // A configuration record the packet carries as new extradata (as a demuxer hands over a
    // mid-stream change); empty for none.
    std::vector<std::uint8_t> newConfig;
};

// The video stream of a file: its parameters (extradata included) and its samples.
struct AvcStreamData {
    decoding::CodecParametersPtr params;
    AVRational timeBase{1, 1};
    std::vector<AvcSample> samples;
};

// Reads the first video stream of a file with libavformat.
AvcStreamData ReadVideoStream(const std::filesystem::path& file);
// The same parameters with other extradata.
decoding::CodecParametersPtr WithExtradata(const AVCodecParameters& params,
                                           const std::vector<std::uint8_t>& extradata);
std::vector<std::uint8_t> ExtradataOf(const AVCodecParameters& params);
// An owned packet of the sample's bytes and times.
decoding::PacketPtr MakePacket(const AvcSample& sample);
decoding::PacketPtr MakePacket(const std::vector<std::uint8_t>& bytes);

// Writes a one-track MP4 (moov first) of the samples with this avcC record; the samples are
// laid out in one chunk in decoding order, with their durations and key flags.
void WriteAvcMp4(const std::filesystem::path& file, const std::vector<std::uint8_t>& avcConfig,
                 int width, int height, AVRational timeBase, const std::vector<AvcSample>& samples);

// The NAL units of a length-prefixed sample, prefixes removed.
std::vector<std::vector<std::uint8_t>> SplitPrefixed(const std::vector<std::uint8_t>& sample,
                                                     int lengthSize);
// NAL units joined with big-endian length prefixes of `lengthSize` bytes.
std::vector<std::uint8_t> JoinPrefixed(const std::vector<std::vector<std::uint8_t>>& units,
                                       int lengthSize);

// What a picture looked like when the decoder handed it up.
struct ShownPicture {
    std::string md5;  // of the visible planes, Y then U then V, packed row by row
    std::int64_t timestamp = decoding::kNoTime;
    int width = 0;
    int height = 0;
    bool operator==(const ShownPicture&) const = default;
};
void PrintTo(const ShownPicture& picture, std::ostream* out);

ShownPicture Snapshot(const decoding::DecodedPicture& picture);

// What feeding samples to a decoder gave: the pictures, and each Decode's result in order.
struct DecodeRun {
    std::vector<ShownPicture> pictures;
    std::vector<int> results;
};
// Decodes the samples [first, last) (last = -1: to the end) and adds what came out.
void DecodeSamples(decoding::CVideoDecoder& decoder, const std::vector<AvcSample>& samples,
                   DecodeRun& run, std::size_t first = 0, std::size_t last = SIZE_MAX);
// Drains the decoder (null packets until no picture comes) and adds what came out.
void Drain(decoding::CVideoDecoder& decoder, DecodeRun& run);
// Opens FFmpeg's H.264 decoder on the parameters and decodes all samples and the drain.
std::vector<ShownPicture> FFmpegPictures(const AVCodecParameters& params, const std::vector<AvcSample>& samples);

}  // namespace mediatest
