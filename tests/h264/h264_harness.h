#pragma once
// Helpers for the decoder tests: a bit writer for hand-made parameter sets, a counting
// allocator, Annex B splitting and a decode loop that hashes every output picture.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "h264/avcdec.h"

namespace h264test {

class BitWriter {
public:
    void u(int bits, uint32_t value);
    void ue(uint32_t value);
    void se(int32_t value);
    void align_with_zeros();
    // rbsp_trailing_bits, then the NAL header byte and emulation prevention bytes in front.
    std::vector<uint8_t> nal(uint8_t header_byte);

private:
    std::vector<uint8_t> m_bytes;
    int m_bits = 0;  // bits used in the last byte
};

// Allocation callbacks that count live blocks and can refuse from the n-th call on.
struct CountingAllocator {
    long live = 0;
    long calls = 0;
    long fail_from = -1;  // -1: never refuse
    size_t frame_shift = 0;  // picture memory comes this many bytes past malloc's alignment
    static void* alloc(void* user, size_t size, int32_t kind);
    static void release(void* user, void* block);
};

struct NalUnit {
    const uint8_t* data;
    int32_t length;
    int32_t type;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
std::vector<NalUnit> split_annexb(const std::vector<uint8_t>& stream);

struct DecodeOptions {
    bool full = false;                                   // hash the whole coded picture
    std::function<bool(size_t index, const NalUnit&)> keep;  // drop the NAL units it refuses
    CountingAllocator* allocator = nullptr;              // default: plain malloc/free
    std::function<void(AvcHandle*)> before_each;         // runs before each NAL unit goes in
    std::function<void(const AvcOutputPicture&)> on_output;  // sees each output picture as given
    int32_t simd_limit = AVCDEC_SIMD_AUTO;               // forces one vector path
};

struct DecodeResult {
    std::vector<std::string> md5;                        // per output picture, in output order
    std::vector<std::vector<uint8_t>> frames;            // the packed pictures themselves
    int errors = 0;                                      // NAL units whose call failed
    int pictures = 0;                                    // pictures the decoder completed
    int no_memory = 0;                                   // calls that answered -1
};

DecodeResult decode_annexb(const std::vector<uint8_t>& stream, const DecodeOptions& options = {});

// Frame hashes of an FFmpeg framemd5 file (the last field of each line).
std::vector<std::string> read_framemd5(const std::filesystem::path& path);

// Every vector level this processor runs, plain C first: the paths a bit-exact test forces.
std::vector<int32_t> simd_levels_here();
const char* simd_level_name(int32_t level);

bool have_program(const char* name);
int run(const std::string& command);

}  // namespace h264test

namespace h264test {

// Encodes `frames` pictures of FFmpeg's testsrc2 at width x height with x264 (Baseline profile
// plus `x264_args`) into folder/name.264; returns the path, or an empty path on failure.
std::filesystem::path make_stream(const std::filesystem::path& folder, const std::string& name, int width, int height,
                                  int frames, const std::string& x264_args);

// The same source encoded by FFmpeg's libx264 encoder (Baseline profile, one thread) with the
// given level (empty: x264 picks it) and -x264-params; returns the path or an empty path.
std::filesystem::path make_ffmpeg_stream(const std::filesystem::path& folder, const std::string& name, int width,
                                         int height, int frames, const std::string& level,
                                         const std::string& x264_params);

// Frame hashes of FFmpeg's own decoder for a stream (cropped pictures).
std::vector<std::string> ffmpeg_framemd5(const std::filesystem::path& stream, const std::filesystem::path& folder);

}  // namespace h264test
