#pragma once
// The program's MP4/3GP demuxer, used for files read from a memory stream while they download.
// In progressive mode (FFGlobals::progressive_mode) it announces the media data to the memory
// stream, cuts long sample tables after the table-end query so that the download can jump past
// their rest, and answers EAGAIN for a sample that has not fully arrived. The sample-table parse
// is published as FFGlobals::mov_parse_progress (0 to 100).
#include <cstdint>
#include <memory>
#include <vector>

#include "media/decode/av_resources.h"
#include "media/input/mp4_reader.h"
#include "media/input/mp4_sample_table.h"
#include "media/input/packet_source.h"

namespace decoding {

class CMp4Demuxer : public CPacketSource {
public:
    // A compressed movie header may not inflate to more than this.
    static constexpr std::uint32_t kMaxInflatedHeader = 32u << 20;
    // A sample larger than this is taken for damage and skipped.
    static constexpr std::uint32_t kMaxSampleSize = 64u << 20;
    // No track's index grows beyond this many samples.
    static constexpr std::int64_t kMaxIndexEntries = 1 << 24;

    explicit CMp4Demuxer(std::unique_ptr<CUrlProtocol> protocol);
    ~CMp4Demuxer() override;
    CMp4Demuxer(const CMp4Demuxer&) = delete;
    CMp4Demuxer& operator=(const CMp4Demuxer&) = delete;

    // Walks the atoms and builds the index and the streams. 0 or a negative error.
    int ReadHeader();

    const char* DemuxerName() const override { return "mov,mp4,m4a,3gp,3g2,mj2"; }
    AVFormatContext* Format() const override { return m_format; }
    int FindStreamInfo() override;
    int ReadPacket(AVPacket* packet) override;
    int Seek(int streamIndex, std::int64_t timestamp, int flags) override;
    bool SwapIndex(CPacketSource& other) override;

    // Tracks in stream order (each track is the stream of the same number).
    const std::vector<Mp4Track>& Tracks() const { return m_tracks; }
    std::int64_t CurrentSample(int streamIndex) const;
    bool FoundMoov() const { return m_foundMoov; }
    bool FoundMdat() const { return m_foundMdat; }

private:
    int WalkAtoms(CMp4Reader& reader, std::int64_t end, int depth);
    int HandleAtom(CMp4Reader& reader, std::uint32_t type, std::int64_t payload, std::int64_t end,
                   int depth);
    int ReadMdat(CMp4Reader& reader, std::int64_t payload, std::int64_t end);
    int ReadCmov(CMp4Reader& reader, std::int64_t payload, std::int64_t end, int depth);
    int ReadMovieHeader(CMp4Reader& reader, bool media);
    int ReadHandler(CMp4Reader& reader);
    int ReadSampleDescription(CMp4Reader& reader, std::int64_t end, int depth);
    int ReadSampleEntryChildren(CMp4Reader& reader, std::int64_t end, int depth);
    int ReadEsds(CMp4Reader& reader, std::int64_t end);
    int ReadTimeTable(CMp4Reader& reader, std::int64_t end, bool offsets);
    int ReadSyncTable(CMp4Reader& reader, std::int64_t end);
    int ReadChunkRuns(CMp4Reader& reader, std::int64_t end);
    int ReadSampleSizes(CMp4Reader& reader, std::int64_t end);
    int ReadChunkOffsets(CMp4Reader& reader, std::int64_t end, bool wide);
    // Table-end query for a table cut after `read` entries: 1 cut, 0 read on, negative fail.
    int AskTableEnd(CMp4Reader& reader, std::int64_t tableEnd);
    void SetProgress(std::int64_t read, std::int64_t total, bool chunkTable);
    int BuildStreams();
    int PickNextTrack() const;
    void DropPartial();

    std::unique_ptr<CMp4Reader> m_reader;
    AVFormatContext* m_format = nullptr;
    std::vector<Mp4Track> m_tracks;
    std::vector<std::int64_t> m_current;  // next sample per track
    Mp4Track* m_track = nullptr;          // the trak being parsed
    std::int64_t m_fileSize = 0;
    std::uint32_t m_movieTimeScale = 0;
    std::uint64_t m_movieDuration = 0;
    std::int64_t m_moovEnd = 0;  // end of the movie header being read
    bool m_foundMoov = false;
    bool m_foundMdat = false;
    bool m_progressive = false;

    // A sample that has partly arrived: its packet and the bytes it holds.
    PacketPtr m_partial;
    int m_partialTrack = -1;
    std::int64_t m_partialBytes = 0;
};

}  // namespace decoding
