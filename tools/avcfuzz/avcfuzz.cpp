// Feeds arbitrary bytes to the program's H.264 decoder as a stream's configuration and packets,
// through the video decoder interface: open, every packet, a flush (and reopen) when the control
// byte asks, and the drain. Every picture handed up is touched at the corners of its planes.
//
// Input: a control byte; a 16-bit big-endian configuration length and that many bytes (avcC or
// Annex B); then packets, each a 16-bit big-endian length and that many bytes (the last takes
// what is left). Control: bits 0-2 flush after that packet (0: never), bit 3 open again after
// the flush, bit 4 no drain, bit 5 packets without times, bit 6 times at the ends of the range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/decode/avc_soft_decoder.h"

namespace {

// Room for small and mid-size pictures; a huge (but valid) picture size fails fast.
constexpr std::size_t kMemoryLimit = std::size_t{32} << 20;
constexpr std::int64_t kPictureTicks = 512;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    std::size_t Left() const { return size - pos; }
    std::size_t Length()
    {
        if (Left() < 2) {
            pos = size;
            return 0;
        }
        const std::size_t length = std::size_t{data[pos]} << 8 | data[pos + 1];
        pos += 2;
        return std::min(length, Left());
    }
    std::vector<std::uint8_t> Take(std::size_t count)
    {
        std::vector<std::uint8_t> bytes(data + pos, data + pos + count);
        pos += count;
        return bytes;
    }
};

void Touch(const decoding::DecodedPicture& picture)
{
    volatile std::uint32_t sink = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? picture.width : (picture.width + 1) / 2;
        const int height = plane == 0 ? picture.height : (picture.height + 1) / 2;
        if (width <= 0 || height <= 0)
            continue;
        const std::uint8_t* base = picture.planes[plane];
        const std::size_t last = static_cast<std::size_t>(height - 1) * picture.pitches[plane] + (width - 1);
        sink = sink + base[0] + base[last];
    }
}

struct Packet {
    Packet() : packet(av_packet_alloc()) {}
    ~Packet() { av_packet_free(&packet); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    AVPacket* packet;
};

void Decode(decoding::CAvcSoftDecoder& decoder, const AVPacket* packet)
{
    bool got = false;
    if (decoder.Decode(packet, got) >= 0 && got)
        Touch(decoder.Picture());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || size > (std::size_t{1} << 20))
        return 0;
    const std::uint8_t control = data[0];
    Reader reader{data + 1, size - 1};
    const std::vector<std::uint8_t> config = reader.Take(reader.Length());

    AVCodecParameters* params = avcodec_parameters_alloc();
    if (!params)
        return 0;
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = AV_CODEC_ID_H264;
    if (!config.empty()) {
        params->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (params->extradata) {
            std::copy(config.begin(), config.end(), params->extradata);
            params->extradata_size = static_cast<int>(config.size());
        }
    }

    decoding::CAvcSoftDecoder decoder(kMemoryLimit);
    decoder.Open(*params);
    const unsigned flushAfter = control & 7;
    Packet holder;
    for (unsigned index = 1; reader.Left() > 0; ++index) {
        const std::vector<std::uint8_t> bytes = reader.Take(reader.Length());
        AVPacket* packet = holder.packet;
        av_packet_unref(packet);
        if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0)
            break;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        if (control & 0x40) {
            // A damaged file's times: at the ends of the range, running backwards.
            packet->pts = packet->dts = (index & 1) ? INT64_MAX - index : INT64_MIN + 1 + index;
            packet->duration = index % 3 ? INT64_MAX / (index + 1) : 0;
        } else if (!(control & 0x20)) {
            packet->pts = packet->dts = index * kPictureTicks;
            packet->duration = kPictureTicks;
        }
        Decode(decoder, packet);
        if (index == flushAfter) {
            decoder.Flush();
            if (control & 8)
                decoder.Open(*params);
        }
    }
    if (!(control & 0x10)) {
        // One picture per call; no decoder holds more than its stores and its queue.
        for (int calls = 0; calls < 256; ++calls) {
            bool got = false;
            if (decoder.Decode(nullptr, got) < 0 || !got)
                break;
            Touch(decoder.Picture());
        }
    }
    avcodec_parameters_free(&params);
    return 0;
}
