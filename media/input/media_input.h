#pragma once
// One opened input: the URL protocol, the two-window byte reader, the AVIOContext over it and
// the format context of the demuxer chosen by the demuxer table. The read callback never hands
// EAGAIN to libavformat: it blocks until bytes arrive, and the end of the data or a stop becomes
// AVERROR_EOF.
#include <memory>
#include <string>

#include "media/decode/av_resources.h"
#include "media/input/byte_reader.h"

namespace decoding {

struct DemuxerEntry;

class CMediaInput {
public:
    CMediaInput() = default;
    ~CMediaInput();
    CMediaInput(const CMediaInput&) = delete;
    CMediaInput& operator=(const CMediaInput&) = delete;

    // Opens the URL ("file:..." or "memfile:...") with the demuxer its first bytes select.
    // `interrupt` (may be null) is polled by libavformat while it waits. 0 or a negative error.
    int Open(const std::string& url, const AVIOInterruptCB* interrupt = nullptr);
    // Opens the demuxer of `entry` over a reader the caller has already probed.
    int OpenReader(std::unique_ptr<CByteReader> reader, const DemuxerEntry& entry, const std::string& url,
                   const AVIOInterruptCB* interrupt = nullptr);
    // Reads the stream parameters: from the header alone where it gives them all
    // (HeaderGivesStreamInfo), else by the library's stream analysis.
    int FindStreamInfo();
    void Close();

    AVFormatContext* Format() const { return m_format; }
    const std::string& DemuxerName() const { return m_demuxer; }
    CByteReader* Reader() const { return m_reader.get(); }

private:
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence);

    std::unique_ptr<CByteReader> m_reader;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    std::string m_demuxer;
};

// Whether an opened MP4/3GP header already gives everything playback reads from the streams
// (H.264 with its avcC, AAC with its esds, picture sizes, frame rates, sample rates, the movie's
// duration). The library's stream analysis would add nothing then but the cost of opening its
// own decoders on the first frames, which playback decodes again with the player's.
bool HeaderGivesStreamInfo(const AVFormatContext& format);

// Seeks; a failed demuxer seek is tried once more with AVSEEK_FLAG_ANY. 0 on success.
int av_seek_frame(AVFormatContext* format, int streamIndex, std::int64_t timestamp, int flags);

}  // namespace decoding
