// Feeds arbitrary bytes to the MP4 demuxer as a whole file: header, stream analysis, every
// packet, a seek and the index hand-over. The first byte chooses progressive mode and how the
// table-end query is answered, so the cut paths are reached too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/decode/ff_globals.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_demuxer.h"

namespace {

// A whole file in memory that answers the memory stream's codes.
class CFuzzProtocol : public decoding::CUrlProtocol {
public:
    // Takes its own copy of the bytes, so two demuxers opened on the same input keep separate
    // positions.
    CFuzzProtocol(const std::uint8_t* data, std::size_t size, std::int64_t tableEndAnswer)
        : m_bytes(data, data + size), m_tableEndAnswer(tableEndAnswer)
    {
    }
    int Read(std::uint8_t* buffer, int size) override
    {
        // The end of the data reads as 0, not as an error. With 10 bytes left, a request for 4096
        // returns 10.
        if (size <= 0 || m_pos >= m_bytes.size())
            return 0;
        const std::size_t count = std::min(static_cast<std::size_t>(size), m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.data() + m_pos, count);
        m_pos += count;
        return static_cast<int>(count);
    }
    std::int64_t Seek(std::int64_t position, int whence) override
    {
        // The special codes are answered before the range test; they ignore position and leave the
        // read position alone.
        if (whence == MEMSTREAM_SEEK_SIZE)
            return static_cast<std::int64_t>(m_bytes.size());
        if (whence == AVSEEK_TABLE_END)
            return m_tableEndAnswer;
        if (whence != 0)
            return MEMSTREAM_CODE_ACCEPTED;
        // The end itself is out of range: in a file of 100 bytes, 99 is the last position
        // accepted. A refused seek leaves m_pos as it was.
        if (position < 0 || position >= static_cast<std::int64_t>(m_bytes.size()))
            return MEMSTREAM_OUT_OF_RANGE;
        m_pos = static_cast<std::size_t>(position);
        return position;
    }
    const char* Name() const override { return "fuzz"; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    std::int64_t m_tableEndAnswer;
};

// The demuxer owns its protocol, so when the header is refused both are freed and the caller gets
// null.
std::unique_ptr<decoding::CMp4Demuxer> OpenDemuxer(const std::uint8_t* data, std::size_t size,
                                                   std::int64_t tableEndAnswer)
{
    auto demuxer = std::make_unique<decoding::CMp4Demuxer>(
        std::make_unique<CFuzzProtocol>(data, size, tableEndAnswer));
    if (demuxer->ReadHeader() < 0)
        return nullptr;
    return demuxer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;
    // Four answers, one for each value of the two control bits that index the table. A control
    // byte of 0x06 gives index 3, the plain 0.
    static const std::int64_t kAnswers[] = {MEMSTREAM_CODE_ACCEPTED, MEMSTREAM_OUT_OF_RANGE,
                                            MEMSTREAM_STOPPED, 0};
    // Set before the demuxer is opened, so the header is already read in the chosen mode.
    decoding::ff_globals()->progressive_mode = control & 1;
    const std::int64_t answer = kAnswers[(control >> 1) & 3];

    auto demuxer = OpenDemuxer(data, size, answer);
    if (!demuxer)
        return 0;
    demuxer->FindStreamInfo();
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    // The cap bounds the time one input can take, however many packets it yields.
    for (int result = 0; packets < 2000; ++packets) {
        result = demuxer->ReadPacket(packet);
        if (result < 0)
            break;
        av_packet_unref(packet);
    }
    // The seek names stream 0, so there must be one.
    if (demuxer->Format()->nb_streams > 0) {
        // The target comes from the top five control bits and runs from 0 to 217. Bit 6 also picks
        // the direction: 0x48 gives 9 * 7 = 63, backward.
        demuxer->Seek(0, (control >> 3) * 7, (control & 0x40) ? AVSEEK_FLAG_BACKWARD : 0);
        if (demuxer->ReadPacket(packet) == 0)
            av_packet_unref(packet);
    }
    // The second demuxer opens the same bytes with progressive mode off, whatever the first one
    // used.
    decoding::ff_globals()->progressive_mode = 0;
    if (auto head = OpenDemuxer(data, size, answer)) {
        demuxer->SwapIndex(*head);
        // Reads once through the swapped index while head is still alive.
        if (demuxer->ReadPacket(packet) == 0)
            av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return 0;
}
