/*
 * Declares a video and an audio decoder behind the CVideoDecoder and CAudioDecoder interfaces,
 * each holding its own codec context. The video decoder queues frames and shows one picture at a
 * time by reference. The audio decoder appends to no buffer of its own: PCM goes into a vector the
 * caller passes to Decode or Drain.
 */
#pragma once
// FFmpeg's decoders, opened by name and driven with send/receive.
#include <deque>
#include <string>

#include "media/decode/av_resources.h"
#include "media/decode/decoder.h"
#include "media/decode/pcm_converter.h"

namespace decoding {

class CFFmpegVideoDecoder : public CVideoDecoder {
public:
    explicit CFFmpegVideoDecoder(std::string codecName) : m_codecName(std::move(codecName)) {}
    const char* Name() const override { return m_codecName.c_str(); }
    int Open(const AVCodecParameters& params) override;
    int Decode(const AVPacket* packet, bool& gotPicture) override;
    // The reference is to a member holding plane pointers, so copying the struct does not copy the
    // pixels.
    const DecodedPicture& Picture() const override { return m_picture; }
    void Flush() override;

private:
    int ReceiveAll();
    bool Present(AVFrame& frame);

    std::string m_codecName;
    CodecContextPtr m_context;
    // In FFmpeg's send/receive model one packet may yield no frame or several, hence a queue
    // rather than a single slot.
    std::deque<FramePtr> m_ready;
    FramePtr m_current;
    // A 4:2:0 copy for decoders whose pictures come in another layout.
    FramePtr m_converted;
    SwsPtr m_scaler;
    DecodedPicture m_picture;
    // After a null packet FFmpeg accepts no more input until it is flushed, so this state must
    // outlast one call.
    bool m_draining = false;
};

class CFFmpegAudioDecoder : public CAudioDecoder {
public:
    explicit CFFmpegAudioDecoder(std::string codecName) : m_codecName(std::move(codecName)) {}
    const char* Name() const override { return m_codecName.c_str(); }
    int Open(const AVCodecParameters& params) override;
    int Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm) override;
    int Drain(std::vector<std::uint8_t>& pcm) override;
    void Flush() override;
    int SampleRate() const override { return m_sampleRate; }
    int Channels() const override { return m_channels; }

private:
    int ReceiveAll(std::vector<std::uint8_t>& pcm);

    std::string m_codecName;
    CodecContextPtr m_context;
    PacketPtr m_packet;
    FramePtr m_frame;
    CPcmConverter m_converter;
    int m_sampleRate = 0;
    int m_channels = 0;
    bool m_drained = false;
};

}  // namespace decoding
