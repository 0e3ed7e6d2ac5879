/*
 * Splits an Annex B stream into NAL units once, then decodes them with avcdec as often as run is
 * called, each time on a fresh handle. Parameter sets, SEI and slices go to their own avcdec
 * calls; pictures are pulled out whenever the decoder asks for it and again after the end of the
 * stream. The units point into the caller's stream, which has to outlive their use. Cleanup of the
 * handle falls inside the measured time.
 */
#include "tools/h264bench/our_decoder.h"

#include <cstdlib>
#include <cstring>

#include "h264/avcdec.h"
#include "media/decode/decoder_memory.h"

namespace h264bench {

namespace {

// Owns one decoder for one pass over the stream.
struct Session {
    AvcHandle handle;
    explicit Session(int32_t simd_limit)
    {
        std::memset(&handle, 0, sizeof handle);
        handle.alloc_cb = decoding::AllocateDecoderBlockCallback;
        handle.free_cb = decoding::FreeDecoderBlockCallback;
        handle.simd_limit = simd_limit;
    }
    ~Session() { avcdec_cleanup(&handle); }
    // A copy would hand the same decoder state to avcdec_cleanup twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes one picture if the decoder has one; hashes it when asked.
    bool take_output(RunResult& result, std::vector<std::string>* md5s)
    {
        AvcOutputPicture pic;
        int32_t index = 0, released = 0;
        if (avcdec_get_output(&handle, &index, &released, &pic) != 1)
            return false;
        ++result.pictures;
        if (md5s) {
            // The crop edges are inclusive, hence the + 1 below: a 1920x1088 picture with crop_top
            // 0 and crop_bottom 1079 gives height 1080. Chroma has half the size both ways, so its
            // pitch and offsets are halved.
            const int left = pic.crop_left, top = pic.crop_top;
            const int cpitch = pic.width / 2;
            PictureView view;
            view.y = pic.y + static_cast<size_t>(top) * pic.width + left;
            view.u = pic.u + static_cast<size_t>(top / 2) * cpitch + left / 2;
            view.v = pic.v + static_cast<size_t>(top / 2) * cpitch + left / 2;
            view.y_stride = pic.width;
            view.u_stride = view.v_stride = cpitch;
            view.width = pic.crop_right - left + 1;
            view.height = pic.crop_bottom - top + 1;
            md5s->push_back(picture_md5(view));
            // Filled only while hashing, so a caller that wants the size has to pass md5s.
            result.width = view.width;
            result.height = view.height;
        }
        return true;
    }
};

}  // namespace

OurDecoder::OurDecoder(const std::vector<uint8_t>& stream, int32_t simd_limit) : m_simd_limit(simd_limit)
{
    const uint8_t* cursor = stream.data();
    int32_t remaining = static_cast<int32_t>(stream.size());
    while (remaining > 0) {
        const uint8_t* nal = nullptr;
        int32_t length = remaining;
        const int32_t found = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (found == 0)
            break;
        // Counts from cursor, so the bytes ahead of the NAL unit are included: a nal 4 bytes in
        // with length 10 moves the cursor by 14.
        const int32_t consumed = static_cast<int32_t>(nal - cursor) + length;
        int32_t type = 0, ref_idc = 0;
        if (length > 0 && avcdec_nal_header(nal, length, &type, &ref_idc))
            m_units.push_back({nal, length, type});
        // Without progress the loop would never end, so it also stops when consumed is not
        // positive.
        if (found == AVCDEC_LAST_NAL || consumed <= 0)
            break;
        cursor += consumed;
        remaining -= consumed;
    }
}

RunResult OurDecoder::run(std::vector<std::string>* md5s)
{
    RunResult result;
    const double start = thread_cpu_seconds();
    {
        Session session(m_simd_limit);
        AvcHandle* handle = &session.handle;
        int32_t pictures = 0;
        for (const Unit& unit : m_units) {
            int32_t status = AVCDEC_OK;
            switch (unit.type) {
            case 7:
                status = avcdec_seq_param_set(handle, unit.data, unit.length);
                break;
            case 8:
                status = avcdec_pic_param_set(handle, unit.data, unit.length);
                break;
            case 6:
                status = avcdec_sei(handle, unit.data, unit.length);
                break;
            case 1:
            case 5:
                status = avcdec_decode_slice(handle, unit.data, unit.length, &pictures);
                // The decoder wants a picture taken before it accepts this slice, so the same
                // slice is offered again after each one. If there is no picture to take, the slice
                // is given up as failed, because retrying could loop forever.
                while (status == AVCDEC_NEED_OUTPUT) {
                    if (!session.take_output(result, md5s)) {
                        status = AVCDEC_FAIL;
                        break;
                    }
                    status = avcdec_decode_slice(handle, unit.data, unit.length, &pictures);
                }
                break;
            default:
                break;
            }
            if (status <= 0)
                ++result.errors;
        }
        avcdec_end_of_stream(handle, &pictures);
        while (session.take_output(result, md5s)) {
        }
    }
    result.cpu_seconds = thread_cpu_seconds() - start;
    return result;
}

const char* simd_level_name(int32_t level)
{
    switch (level) {
    case AVCDEC_SIMD_NONE:
        return "none";
    case AVCDEC_SIMD_SSE2:
        return "sse2";
    case AVCDEC_SIMD_SSSE3:
        return "ssse3";
    case AVCDEC_SIMD_AVX2:
        return "avx2";
    default:
        return "auto";
    }
}

}  // namespace h264bench
