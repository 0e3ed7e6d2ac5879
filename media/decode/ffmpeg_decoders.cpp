/*
 * Feeds packets to libavcodec and drains its output through the send and receive calls. For video,
 * ReceiveAll queues the frames in m_ready and Decode hands out one per call, as planes that stay
 * owned by m_current or m_converted. For audio there is no queue: frames are converted and
 * appended to the caller's PCM at once. After the end of input has been signalled, Flush is what
 * makes a decoder take packets again.
 */
#include "media/decode/ffmpeg_decoders.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace decoding {
namespace {

// Pictures held between decode calls; more means the decoder runs far ahead of its input.
constexpr std::size_t kMaxReadyPictures = 16;

// Every null return leaves a negative code in `error`, which both Open methods pass on.
CodecContextPtr OpenContext(const std::string& name, const AVCodecParameters& params, int& error)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
    if (!codec) {
        error = AVERROR_DECODER_NOT_FOUND;
        return nullptr;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    error = avcodec_parameters_to_context(context.get(), &params);
    if (error < 0)
        return nullptr;
    // Must be set before avcodec_open2. With frame threading each extra thread would hold pictures
    // back by one more frame.
    context->thread_count = 1;
    error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0)
        return nullptr;
    return context;
}

}  // namespace

int CFFmpegVideoDecoder::Open(const AVCodecParameters& params)
{
    int error = 0;
    m_context = OpenContext(m_codecName, params, error);
    return m_context ? 0 : error;
}

int CFFmpegVideoDecoder::ReceiveAll()
{
    while (m_ready.size() < kMaxReadyPictures) {
        // A new frame each time, because the queue keeps the earlier ones; the audio side can
        // reuse a single frame.
        FramePtr frame(av_frame_alloc());
        if (!frame)
            return AVERROR(ENOMEM);
        const int result = avcodec_receive_frame(m_context.get(), frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return result;
        m_ready.push_back(std::move(frame));
    }
    return 0;
}

int CFFmpegVideoDecoder::Decode(const AVPacket* packet, bool& gotPicture)
{
    gotPicture = false;
    if (!m_context)
        return AVERROR(EINVAL);
    // Once m_draining is set nothing more is sent, and further calls only hand out what is left.
    // With three pictures still inside at the end of input, three calls set gotPicture and the
    // fourth returns 0 without one.
    if (!m_draining) {
        int result = avcodec_send_packet(m_context.get(), packet);
        if (result == AVERROR(EAGAIN)) {
            // Output is waiting: take it, then the decoder accepts the packet.
            result = ReceiveAll();
            if (result < 0)
                return result;
            result = avcodec_send_packet(m_context.get(), packet);
        }
        if (!packet)
            m_draining = true;
        if (result < 0 && result != AVERROR_EOF && result != AVERROR(EAGAIN))
            return result;
    }
    const int result = ReceiveAll();
    if (result < 0)
        return result;
    if (m_ready.empty())
        return 0;
    // m_picture may point into this frame, so it must live until the next picture; the assignment
    // frees the one before it.
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    gotPicture = Present(*m_current);
    return 0;
}

bool CFFmpegVideoDecoder::Present(AVFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0)
        return false;
    AVFrame* shown = &frame;
    // YUVJ420P has the same plane layout with full-range samples, so both pass without a copy.
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) {
        // The buffer is kept while the size holds, so each conversion overwrites the previous
        // picture.
        if (!m_converted || m_converted->width != frame.width ||
            m_converted->height != frame.height) {
            m_converted.reset(av_frame_alloc());
            if (!m_converted)
                return false;
            m_converted->format = AV_PIX_FMT_YUV420P;
            m_converted->width = frame.width;
            m_converted->height = frame.height;
            if (av_frame_get_buffer(m_converted.get(), 0) < 0) {
                m_converted.reset();
                return false;
            }
        }
        // sws_getCachedContext returns the old context or frees it and makes another, so ownership
        // is released first; otherwise it could be freed twice. Source and target sizes match:
        // only the pixel format changes.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height,
                                            static_cast<AVPixelFormat>(frame.format),
                                            frame.width, frame.height, AV_PIX_FMT_YUV420P,
                                            SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler)
            return false;
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height,
                  m_converted->data, m_converted->linesize);
        shown = m_converted.get();
    }
    for (int plane = 0; plane < 3; ++plane) {
        m_picture.planes[plane] = shown->data[plane];
        m_picture.pitches[plane] = shown->linesize[plane];
    }
    m_picture.width = frame.width;
    m_picture.height = frame.height;
    m_picture.timestamp = frame.best_effort_timestamp == AV_NOPTS_VALUE
                              ? kNoTime
                              : frame.best_effort_timestamp;
    return true;
}

void CFFmpegVideoDecoder::Flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context.get());
    m_ready.clear();
    // The flushed codec accepts packets again, so Decode must resume sending.
    m_draining = false;
}

int CFFmpegAudioDecoder::Open(const AVCodecParameters& params)
{
    int error = 0;
    m_context = OpenContext(m_codecName, params, error);
    if (!m_context)
        return error;
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        return AVERROR(ENOMEM);
    // Opening the codec may correct what the container says, so its values come first.
    const int rate = m_context->sample_rate > 0 ? m_context->sample_rate : params.sample_rate;
    const int channels = m_context->ch_layout.nb_channels > 0 ? m_context->ch_layout.nb_channels
                                                             : params.ch_layout.nb_channels;
    m_sampleRate = CPcmConverter::OutputRate(rate);
    m_channels = CPcmConverter::OutputChannels(channels);
    m_converter.SetOutputFormat(m_channels, m_sampleRate);
    return 0;
}

int CFFmpegAudioDecoder::ReceiveAll(std::vector<std::uint8_t>& pcm)
{
    for (;;) {
        const int result = avcodec_receive_frame(m_context.get(), m_frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return result;
        // Open found no usable format: take it from the first frame. Once set, it stays, whatever
        // later frames carry.
        if (m_sampleRate <= 0 || m_channels <= 0) {
            m_sampleRate = CPcmConverter::OutputRate(m_frame->sample_rate);
            m_channels = CPcmConverter::OutputChannels(m_frame->ch_layout.nb_channels);
            m_converter.SetOutputFormat(m_channels, m_sampleRate);
        }
        const bool converted = m_converter.Append(*m_frame, pcm);
        av_frame_unref(m_frame.get());
        if (!converted)
            return AVERROR(EINVAL);
    }
}

int CFFmpegAudioDecoder::Decode(const std::uint8_t* data, int size,
                                std::vector<std::uint8_t>& pcm)
{
    if (!m_context)
        return AVERROR(EINVAL);
    if (size <= 0)
        return 0;
    // The packet is copied into a padded buffer: decoders may read a little past the end.
    if (av_new_packet(m_packet.get(), size) < 0)
        return AVERROR(ENOMEM);
    std::memcpy(m_packet->data, data, static_cast<std::size_t>(size));
    int result = avcodec_send_packet(m_context.get(), m_packet.get());
    if (result == AVERROR(EAGAIN)) {
        result = ReceiveAll(pcm);
        if (result >= 0)
            result = avcodec_send_packet(m_context.get(), m_packet.get());
    }
    // Runs on success and failure alike; the codec keeps its own reference to data it still needs.
    av_packet_unref(m_packet.get());
    if (result < 0)
        return result;
    result = ReceiveAll(pcm);
    // The whole input counts as consumed even when the sound comes out later. On an error, PCM
    // appended earlier in the call stays in `pcm`.
    return result < 0 ? result : size;
}

int CFFmpegAudioDecoder::Drain(std::vector<std::uint8_t>& pcm)
{
    // Decoders with a delay (WMA, say) give their last frame only when told the input ended.
    if (!m_context || m_drained)
        return 0;
    // Set before sending, so a second Drain appends nothing until Flush.
    m_drained = true;
    const int result = avcodec_send_packet(m_context.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF)
        return result;
    return ReceiveAll(pcm);
}

void CFFmpegAudioDecoder::Flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context.get());
    m_drained = false;
}

}  // namespace decoding
