#pragma once
// What the benchmark needs of every decoder it compares: decode one prepared stream from a fresh
// decoder, timed in thread CPU time, optionally hashing every output picture.

#include <cstdint>
#include <string>
#include <vector>

namespace h264bench {

struct RunResult {
    double cpu_seconds = 0;   // decode only: packets were split before the clock started
    long pictures = 0;
    long errors = 0;          // units or packets the decoder refused
    int width = 0;            // visible size of the last picture hashed
    int height = 0;
    std::string failure;      // set when the decoder could not run at all
};

// The visible picture of one output frame, planar 4:2:0.
struct PictureView {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int y_stride = 0;
    int u_stride = 0;
    int v_stride = 0;
    int width = 0;            // luma samples; chroma is half of each
    int height = 0;
};

// Lowercase hex MD5 of the picture packed as Y, then U, then V, as FFmpeg's framemd5 hashes it.
std::string picture_md5(const PictureView& picture);

double thread_cpu_seconds();

class BenchDecoder {
public:
    virtual ~BenchDecoder() = default;
    // Decodes the whole stream once; appends one MD5 per output picture to `md5s` when given.
    virtual RunResult run(std::vector<std::string>* md5s) = 0;
};

}  // namespace h264bench
