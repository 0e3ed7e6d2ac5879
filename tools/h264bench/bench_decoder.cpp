/*
 * Hashes the visible samples of a picture and reads the calling thread's CPU clock, for every
 * decoder compared.
 */
#include "tools/h264bench/bench_decoder.h"

#include <ctime>

#include "tools/h264dec/md5.h"

namespace h264bench {

std::string picture_md5(const PictureView& picture)
{
    Md5 md5;
    // Goes row by row to leave out the stride's padding: width 640 with stride 704 hashes 640
    // bytes a row.
    for (int row = 0; row < picture.height; ++row)
        md5.update(picture.y + static_cast<size_t>(row) * picture.y_stride, static_cast<size_t>(picture.width));
    const int cw = picture.width / 2, ch = picture.height / 2;
    for (int row = 0; row < ch; ++row)
        md5.update(picture.u + static_cast<size_t>(row) * picture.u_stride, static_cast<size_t>(cw));
    for (int row = 0; row < ch; ++row)
        md5.update(picture.v + static_cast<size_t>(row) * picture.v_stride, static_cast<size_t>(cw));
    return md5.hex_digest();
}

double thread_cpu_seconds()
{
    // Time spent waiting or in other threads is not counted.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace h264bench
