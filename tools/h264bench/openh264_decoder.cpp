/*
 * Runs openh264 over access units that were split beforehand and reports pictures, errors and CPU
 * time, with an MD5 per picture when a list is passed. Each run creates a fresh decoder,
 * configures it, feeds the units in order, signals the end of the stream and asks once more for a
 * picture. The clock is read again after the decoder is gone, so setup and teardown count towards
 * the time.
 */
#include "tools/h264bench/openh264_decoder.h"

#include <memory>
#include <utility>

#include <wels/codec_api.h>

namespace h264bench {

namespace {

// Uninitialize has to come before the decoder is destroyed, so only a decoder whose Initialize
// succeeded goes into a DecoderPtr.
struct DecoderDestroy {
    void operator()(ISVCDecoder* decoder) const
    {
        decoder->Uninitialize();
        WelsDestroyDecoder(decoder);
    }
};
using DecoderPtr = std::unique_ptr<ISVCDecoder, DecoderDestroy>;

void take(const SBufferInfo& info, uint8_t* const planes[3], RunResult& result, std::vector<std::string>* md5s)
{
    // A call may return without a picture; planes and info describe one only when the status is 1.
    if (info.iBufferStatus != 1)
        return;
    ++result.pictures;
    if (!md5s)
        return;
    // openh264 hands out the picture already cropped.
    const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
    PictureView view;
    view.y = planes[0];
    view.u = planes[1];
    view.v = planes[2];
    view.y_stride = buffer.iStride[0];
    view.u_stride = view.v_stride = buffer.iStride[1];
    view.width = buffer.iWidth;
    view.height = buffer.iHeight;
    md5s->push_back(picture_md5(view));
}

}  // namespace

OpenH264Decoder::OpenH264Decoder(std::vector<AccessUnit> units) : m_units(std::move(units)) {}

RunResult OpenH264Decoder::run(std::vector<std::string>* md5s)
{
    RunResult result;
    const double start = thread_cpu_seconds();
    {
        ISVCDecoder* raw = nullptr;
        if (WelsCreateDecoder(&raw) != 0 || !raw) {
            result.failure = "WelsCreateDecoder failed";
            return result;
        }
        int quiet = WELS_LOG_QUIET;
        raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam param{};
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        param.eEcActiveIdc = ERROR_CON_DISABLE;
        if (raw->Initialize(&param) != 0) {
            // No DecoderPtr owns the decoder yet, so this path destroys it by hand and skips
            // Uninitialize.
            WelsDestroyDecoder(raw);
            result.failure = "openh264 Initialize failed";
            return result;
        }
        DecoderPtr decoder(raw);
        int threads = 0;
        decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads);
        for (const AccessUnit& unit : m_units) {
            // Cleared for each unit so that nothing from the previous call can be taken for a new
            // picture.
            uint8_t* planes[3] = {nullptr, nullptr, nullptr};
            SBufferInfo info{};
            if (decoder->DecodeFrameNoDelay(unit.data, unit.size, planes, &info) != dsErrorFree)
                ++result.errors;
            take(info, planes, result, md5s);
        }
        int end = 1;
        decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end);
        uint8_t* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info{};
        decoder->DecodeFrame2(nullptr, 0, planes, &info);
        take(info, planes, result, md5s);
    }
    result.cpu_seconds = thread_cpu_seconds() - start;
    return result;
}

std::string openh264_version()
{
    const OpenH264Version version = WelsGetCodecVersion();
    return "openh264 " + std::to_string(version.uMajor) + "." + std::to_string(version.uMinor) + "." +
           std::to_string(version.uRevision);
}

}  // namespace h264bench
