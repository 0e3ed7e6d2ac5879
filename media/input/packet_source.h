#pragma once
// What the media source reads packets from: FFmpeg's demuxers, or the program's own MP4 demuxer
// for MP4/3GP read from a memory stream. Both describe their streams in an AVFormatContext
// (streams, parameters, time bases, duration); reading, seeking and the index hand-over go
// through this interface.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace decoding {

class CPacketSource {
public:
    virtual ~CPacketSource() = default;

    virtual const char* DemuxerName() const = 0;
    // The stream descriptions (valid until the source is destroyed).
    virtual AVFormatContext* Format() const = 0;
    // The stream analysis; 0 or a negative error.
    virtual int FindStreamInfo() = 0;
    // 0 and a packet; AVERROR(EAGAIN) when the next packet has not fully arrived (the same one
    // comes on a later call); another negative value at the end or on an error.
    virtual int ReadPacket(AVPacket* packet) = 0;
    // Seeks to the timestamp in the stream's time base; 0 or a negative error.
    virtual int Seek(int streamIndex, std::int64_t timestamp, int flags) = 0;
    // After more data arrived: let a read that hit the end try again.
    virtual void ClearEndOfInput() {}
    // Exchanges the per-stream index with another source of the same file head (the next
    // segment's copy), lifting a progressive table cut. False when this demuxer cannot.
    virtual bool SwapIndex(CPacketSource&) { return false; }
};

// Opens the URL ("file:..." or "memfile:...") with the demuxer its first bytes select: the
// program's MP4 demuxer for MP4/3GP in a memory stream, FFmpeg's otherwise. Null and a negative
// error when it cannot be opened. `interrupt` (may be null) is polled while FFmpeg waits.
std::unique_ptr<CPacketSource> OpenPacketSource(const std::string& url,
                                                const AVIOInterruptCB* interrupt, int& error);

}  // namespace decoding
