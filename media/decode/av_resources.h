/*
 * Wraps FFmpeg's C objects in unique_ptr aliases whose deleters call the matching FFmpeg free
 * function. A unique_ptr that holds null does not call its deleter.
 */
#pragma once
// Owners for the FFmpeg objects the media layer holds, so every exit path releases them.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace decoding {

struct CodecContextDeleter {
    // FFmpeg wants the address of the pointer so that it can null it; here that is the by-value
    // parameter, so only the local copy is cleared.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct SwsDeleter {
    // Unlike the other free functions here, this one takes the pointer itself.
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* params) const { avcodec_parameters_free(&params); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

}  // namespace decoding
