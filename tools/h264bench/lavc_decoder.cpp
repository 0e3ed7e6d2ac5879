/*
 * Cuts an H.264 stream into packets once with libavcodec's parser, then decodes those packets as
 * often as asked, each time in a fresh single-threaded context. LavcPackets owns the packets and
 * LavcDecoder only refers to them, so they must outlive the decoder. A run sends one packet at a
 * time and drains the finished frames after each, counting them and hashing them on request. Setup
 * failures come back as text, in failure() for the parser and in the RunResult for the decoder.
 */
#include "tools/h264bench/lavc_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace h264bench {

namespace {

// These deleters let early returns release libav objects. The free functions that take a pointer's
// address null only the local parameter here.
struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ParserClose {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserClose>;

// The C-only run turns every CPU flag off before the context picks its functions, and turns
// detection back on afterwards for the next run with assembly.
class CpuFlagsOff {
public:
    // The forced flags belong to the whole process, not to one context, so no other libavcodec
    // work should overlap the guard's lifetime.
    explicit CpuFlagsOff(bool off) : m_off(off)
    {
        if (m_off)
            av_force_cpu_flags(0);
    }
    ~CpuFlagsOff()
    {
        if (m_off)
            av_force_cpu_flags(-1);
    }
    CpuFlagsOff(const CpuFlagsOff&) = delete;
    CpuFlagsOff& operator=(const CpuFlagsOff&) = delete;

private:
    bool m_off;
};

// Null when libavcodec was built without an H.264 decoder; both callers check for it.
const AVCodec* h264_codec()
{
    // Decoder warnings would interleave with the table; failures show in the counts instead.
    av_log_set_level(AV_LOG_QUIET);
    return avcodec_find_decoder(AV_CODEC_ID_H264);
}

std::string frame_md5(const AVFrame& frame)
{
    const int left = static_cast<int>(frame.crop_left), top = static_cast<int>(frame.crop_top);
    PictureView view;
    // Cropping is given in luma samples, and the chroma planes have half the size each way: a crop
    // of 8 left and 4 top starts luma at row 4, sample 8, and chroma at row 2, sample 4.
    view.y = frame.data[0] + static_cast<ptrdiff_t>(top) * frame.linesize[0] + left;
    view.u = frame.data[1] + static_cast<ptrdiff_t>(top / 2) * frame.linesize[1] + left / 2;
    view.v = frame.data[2] + static_cast<ptrdiff_t>(top / 2) * frame.linesize[2] + left / 2;
    view.y_stride = frame.linesize[0];
    view.u_stride = frame.linesize[1];
    view.v_stride = frame.linesize[2];
    // What remains after both crops: a height of 1088 with 8 cropped at the bottom gives 1080.
    view.width = frame.width - left - static_cast<int>(frame.crop_right);
    view.height = frame.height - top - static_cast<int>(frame.crop_bottom);
    return picture_md5(view);
}

// Takes every frame the decoder has ready, up to a request for more input or the end.
void drain(AVCodecContext* context, AVFrame* frame, RunResult& result, std::vector<std::string>* md5s)
{
    for (;;) {
        // A request for more input, the end of the stream and a decoding error are all negative
        // and end the loop alike.
        const int status = avcodec_receive_frame(context, frame);
        if (status < 0)
            return;
        ++result.pictures;
        if (md5s) {
            // Other formats get a text that no digest can equal, which keeps the list at one entry
            // per picture.
            if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P)
                md5s->push_back(frame_md5(*frame));
            else
                md5s->push_back("not 4:2:0");
        }
        av_frame_unref(frame);
    }
}

}  // namespace

LavcPackets::LavcPackets(const std::vector<uint8_t>& stream)
{
    const AVCodec* codec = h264_codec();
    ParserPtr parser(av_parser_init(AV_CODEC_ID_H264));
    ContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!parser || !context) {
        m_failure = "libavcodec has no H.264 decoder or parser";
        return;
    }
    // The parser may read a little past what it is given, as it does for a demuxer's packets.
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    // Copies the unit into a packet of its own, because the parser's output is only good until its
    // next call. av_new_packet also adds the zeroed padding the decoder needs.
    const auto keep = [this](const uint8_t* data, int size) {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, size) < 0) {
            av_packet_free(&packet);
            m_failure = "out of memory";
            return;
        }
        std::memcpy(packet->data, data, static_cast<size_t>(size));
        m_packets.push_back(packet);
    };
    const uint8_t* cursor = padded.data();
    // Counts the stream's own bytes, so the padding is never parsed as data.
    int remaining = static_cast<int>(stream.size());
    while (remaining > 0) {
        uint8_t* out = nullptr;
        int out_size = 0;
        // The parser knows a unit is complete only when it sees the next one begin, so a call may
        // use up bytes and still give an out_size of zero.
        const int used = av_parser_parse2(parser.get(), context.get(), &out, &out_size, cursor, remaining,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        cursor += used;
        remaining -= used;
        if (out_size > 0)
            keep(out, out_size);
    }
    // An empty call hands out the last access unit.
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size > 0)
        keep(out, out_size);
}

LavcPackets::~LavcPackets()
{
    for (AVPacket*& packet : m_packets)
        av_packet_free(&packet);
}

std::vector<AccessUnit> LavcPackets::access_units() const
{
    std::vector<AccessUnit> units;
    units.reserve(m_packets.size());
    // These are views into the packets, valid as long as this object lives.
    for (const AVPacket* packet : m_packets)
        units.push_back({packet->data, packet->size});
    return units;
}

LavcDecoder::LavcDecoder(const LavcPackets& packets, bool assembly) : m_packets(packets), m_assembly(assembly) {}

RunResult LavcDecoder::run(std::vector<std::string>* md5s)
{
    RunResult result;
    const AVCodec* codec = h264_codec();
    if (!codec) {
        result.failure = "libavcodec has no H.264 decoder";
        return result;
    }
    // Declared outside the inner block, so detection comes back only after the context is gone, on
    // the early returns too.
    CpuFlagsOff flags(!m_assembly);
    // The clock covers opening and, through the inner block, freeing the context. It also covers
    // the hashing when `md5s` is given.
    const double start = thread_cpu_seconds();
    {
        ContextPtr context(avcodec_alloc_context3(codec));
        FramePtr frame(av_frame_alloc());
        if (!context || !frame) {
            result.failure = "out of memory";
            return result;
        }
        // Worker threads would do their decoding outside the calling thread's CPU clock.
        context->thread_count = 1;
        context->thread_type = 0;
        // Both decoders are hashed over the exact visible area, so no alignment rounding here.
        context->apply_cropping = 0;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) {
            result.failure = "avcodec_open2 failed";
            return result;
        }
        for (const AVPacket* packet : m_packets.packets()) {
            // Since the previous drain took every ready frame, the decoder has room for this
            // packet, and a negative result is a refusal rather than a full queue.
            if (avcodec_send_packet(context.get(), packet) < 0)
                ++result.errors;
            drain(context.get(), frame.get(), result, md5s);
        }
        // A null packet marks the end of the stream and makes the decoder release the frames it
        // held back for reordering.
        avcodec_send_packet(context.get(), nullptr);
        drain(context.get(), frame.get(), result, md5s);
    }
    result.cpu_seconds = thread_cpu_seconds() - start;
    return result;
}

std::string lavc_version()
{
    // Asks the library loaded at run time, not the headers compiled against. The number packs
    // major, minor and micro as major * 65536 + minor * 256 + micro.
    const unsigned version = avcodec_version();
    return "libavcodec " + std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) +
           "." + std::to_string(AV_VERSION_MICRO(version));
}

}  // namespace h264bench
