/*
 * Opens a media URL as a packet source, choosing the demuxer from the first bytes of the input.
 * OpenPacketSource reads a head through the URL protocol, probes it, and wraps protocol and head
 * in a replaying protocol so that the demuxer starts at position 0 again. That wrapper then goes
 * to the MP4 demuxer or, through a byte reader, to FFmpeg's. Ownership moves along the same chain,
 * so the returned source holds everything beneath it, and a failed open releases it all.
 */
#include "media/input/packet_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/input/byte_reader.h"
#include "media/decode/codec_table.h"
#include "media/decode/demuxer_table.h"
#include "media/input/media_input.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_demuxer.h"
#include "media/input/url_protocol.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace decoding {
namespace {

// url_open tests for the same prefix with a constant of its own; the two must stay equal, or
// memory streams would get the wrong demuxer here.
constexpr std::string_view kMemFilePrefix = "memfile:";

// Serves the bytes already read for the probe again, then reads on from the protocol: a memory
// stream is read once, so the probe's bytes cannot be fetched a second time.
class CHeadReplayProtocol : public CUrlProtocol {
public:
    // The probe left the protocol just behind the head, hence the start value of m_innerPos. Its
    // initialiser reads m_head, which is declared earlier and so is already filled.
    CHeadReplayProtocol(std::unique_ptr<CUrlProtocol> inner, std::vector<std::uint8_t> head)
        : m_inner(std::move(inner)), m_head(std::move(head)), m_innerPos(static_cast<std::int64_t>(m_head.size()))
    {
    }

    int Read(std::uint8_t* buffer, int size) override
    {
        const auto headSize = static_cast<std::int64_t>(m_head.size());
        if (m_pos < headSize) {
            // A read across the end of the head comes back short: with 4096 bytes held and m_pos
            // at 4000, a request for 1000 returns 96, and the next call goes to the protocol.
            const int count = static_cast<int>(std::min<std::int64_t>(size, headSize - m_pos));
            std::memcpy(buffer, m_head.data() + m_pos, static_cast<std::size_t>(count));
            m_pos += count;
            return count;
        }
        // After a straight replay both positions equal the head size and no seek is sent. They
        // differ when a far seek was followed by a return into the head.
        if (m_innerPos != m_pos) {
            const std::int64_t answer = m_inner->Seek(m_pos, 0);
            if (answer < 0)
                return static_cast<int>(answer);
            m_innerPos = m_pos;
        }
        const int count = m_inner->Read(buffer, size);
        if (count > 0) {
            m_pos += count;
            m_innerPos += count;
        }
        return count;
    }

    std::int64_t Seek(std::int64_t position, int whence) override
    {
        // Other whence values, such as the size query, go straight through and leave both
        // positions alone.
        if (whence != 0)
            return m_inner->Seek(position, whence);
        if (position >= 0 && position <= static_cast<std::int64_t>(m_head.size())) {
            m_pos = position;  // the protocol itself moves only when reading needs it
            return position;
        }
        const std::int64_t answer = m_inner->Seek(position, 0);
        if (answer < 0)
            return answer;
        // Updated after success only, so a failed seek leaves reading where it was.
        m_pos = m_innerPos = position;
        return answer;
    }

    const char* Name() const override { return m_inner->Name(); }

private:
    std::unique_ptr<CUrlProtocol> m_inner;
    std::vector<std::uint8_t> m_head;
    std::int64_t m_pos = 0;
    std::int64_t m_innerPos;
};

// FFmpeg's demuxer over the two-window byte reader.
class CFFmpegPacketSource : public CPacketSource {
public:
    int Open(std::unique_ptr<CByteReader> reader, const DemuxerEntry& entry, const std::string& url,
             const AVIOInterruptCB* interrupt)
    {
        // Only the address is kept, so the entry must outlive this source.
        m_entry = &entry;
        return m_input.OpenReader(std::move(reader), entry, url, interrupt);
    }

    const char* DemuxerName() const override { return m_entry->name; }
    AVFormatContext* Format() const override { return m_input.Format(); }
    int FindStreamInfo() override { return m_input.FindStreamInfo(); }
    int ReadPacket(AVPacket* packet) override { return ::av_read_frame(m_input.Format(), packet); }

    int Seek(int streamIndex, std::int64_t timestamp, int flags) override
    {
        // The qualifier picks the program's own seek function rather than FFmpeg's global one of
        // the same name.
        return decoding::av_seek_frame(m_input.Format(), streamIndex, timestamp, flags);
    }

    void ClearEndOfInput() override
    {
        // FFmpeg keeps this flag set once a read has hit the end, and would go on reporting the
        // end although new data has come.
        if (m_input.Format() && m_input.Format()->pb)
            m_input.Format()->pb->eof_reached = 0;
    }

private:
    CMediaInput m_input;
    const DemuxerEntry* m_entry = nullptr;
};

}  // namespace

std::unique_ptr<CPacketSource> OpenPacketSource(const std::string& url,
                                                const AVIOInterruptCB* interrupt, int& error)
{
    av_register_all();
    std::unique_ptr<CUrlProtocol> protocol;
    error = url_open(url, URL_RDONLY, protocol);
    if (error < 0)
        return nullptr;

    std::vector<std::uint8_t> head(kProbeSize);
    std::size_t got = 0;
    // A protocol may return less than asked, so reading repeats until the head is full. An end or
    // an error just stops it, and the probe judges what has arrived.
    while (got < head.size()) {
        const int count = protocol->Read(head.data() + got, static_cast<int>(head.size() - got));
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    head.resize(got);
    const DemuxerEntry* entry = ProbeDemuxer(head.data(), head.size());
    if (!entry) {
        error = AVERROR_INVALIDDATA;
        return nullptr;
    }
    auto replay = std::make_unique<CHeadReplayProtocol>(std::move(protocol), std::move(head));

    const bool memoryStream = url.compare(0, kMemFilePrefix.size(), kMemFilePrefix) == 0;
    if (memoryStream && std::string_view(entry->ffmpegFormat) == "mov") {
        auto demuxer = std::make_unique<CMp4Demuxer>(std::move(replay));
        error = demuxer->ReadHeader();
        if (error < 0)
            return nullptr;
        return demuxer;
    }
    auto source = std::make_unique<CFFmpegPacketSource>();
    error = source->Open(std::make_unique<CByteReader>(std::move(replay)), *entry, url, interrupt);
    if (error < 0)
        return nullptr;
    return source;
}

}  // namespace decoding
