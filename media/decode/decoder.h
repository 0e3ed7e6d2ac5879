#pragma once
// The decoder interfaces the media source drives. Every decoder of the codec table (FFmpeg's,
// FAAD2, the AAC-LC adaptor, AMR-NB, later the program's H.264 decoder) implements one of them.
// Sound always comes out as interleaved signed 16-bit PCM with at most 2 channels and at most
// 48 kHz; pictures as planar YUV 4:2:0.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

namespace decoding {

inline constexpr int kMaxOutputChannels = 2;
inline constexpr int kMaxOutputSampleRate = 48000;
inline constexpr int kOutputBitsPerSample = 16;
inline constexpr std::int64_t kNoTime = INT64_MIN;

struct DecodedPicture {
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    // The picture's own time in the stream's time base, kNoTime when the decoder has none.
    std::int64_t timestamp = kNoTime;
};

class CVideoDecoder {
public:
    virtual ~CVideoDecoder() = default;
    virtual const char* Name() const = 0;
    // 0 or a negative error.
    virtual int Open(const AVCodecParameters& params) = 0;
    // Sends one packet (null drains the decoder at the end of input) and takes at most one
    // picture out. 0, or a negative error; gotPicture says whether Picture() holds a new one.
    virtual int Decode(const AVPacket* packet, bool& gotPicture) = 0;
    // Valid until the next Decode, Flush or the decoder's end.
    virtual const DecodedPicture& Picture() const = 0;
    // Drops buffered input and pictures (after a seek).
    virtual void Flush() = 0;
    // Set before a Decode whose picture will not be shown (the picture is late): a decoder that
    // can save work may decode without handing the picture up. Each media source sets its own
    // decoder's flag.
    virtual void SetSkipPicture(bool skip) { (void)skip; }
    // The stream's time base, given before Open (the codec parameters do not carry it).
    virtual void SetStreamTimeBase(AVRational timeBase) { (void)timeBase; }
};

class CAudioDecoder {
public:
    virtual ~CAudioDecoder() = default;
    virtual const char* Name() const = 0;
    virtual int Open(const AVCodecParameters& params) = 0;
    // Decodes from the bytes given and appends PCM to `pcm`. Answers the bytes consumed (at
    // least 1 when size > 0 and no error), or a negative error.
    virtual int Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm) = 0;
    // At the end of input: appends the sound the decoder still holds. 0 or a negative error.
    virtual int Drain(std::vector<std::uint8_t>&) { return 0; }
    virtual void Flush() = 0;
    // The PCM format that Decode produces (known after Open; may be refined by the first frame).
    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;
};

}  // namespace decoding
