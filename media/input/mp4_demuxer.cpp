/*
 * Turns an MP4 file into one sample index per track and serves packets from those indexes.
 * ReadHeader walks the nested atoms, HandleAtom fills the track m_track points to, and
 * BuildStreams makes an AVFormatContext of the result; reading, seeking and the stream-info check
 * refuse to work without that context. m_tracks, m_current and the context's streams run parallel,
 * so one position names the same track in all three. ReadPacket delivers the sample at the cursor
 * of the track PickNextTrack chooses and keeps a partly arrived sample for the next call. Seek
 * moves the cursors, and SwapIndex replaces the indexes beneath them.
 */
#include "media/input/mp4_demuxer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zlib.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "media/decode/ff_globals.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_atoms.h"

namespace decoding {

using mp4::FourCC;
using mp4::kMaxDepth;

namespace {

// The walk ends early on purpose (mdat after moov): not an error.
constexpr int kStopWalk = 1;
constexpr std::int64_t kOneSecondUs = 1000000;
// Two times clamped to this range differ by at most 2^61, which still fits 64 bits.
constexpr std::int64_t kTimeLimitUs = std::int64_t{1} << 60;

}  // namespace

CMp4Demuxer::CMp4Demuxer(std::unique_ptr<CUrlProtocol> protocol)
    : m_reader(std::make_unique<CMp4Reader>(std::move(protocol)))
{
}

CMp4Demuxer::~CMp4Demuxer()
{
    // Frees the streams and their extradata too, also those of a BuildStreams that failed partway.
    // The reader is not part of the context and goes with its own pointer.
    if (m_format)
        avformat_free_context(m_format);
}

int CMp4Demuxer::ReadHeader()
{
    FFGlobals* globals = ff_globals();
    // Fixed here for the header walk and FindStreamInfo; ReadPacket asks the global again, because
    // the mode can end while the file plays.
    m_progressive = globals->progressive_mode == 1;
    globals->mov_parse_progress = 0.0f;
    m_fileSize = m_reader->Size();
    if (m_fileSize < 0)
        return AVERROR_INVALIDDATA;  // the stream stopped
    // A file whose length is not known yet is walked until its data ends.
    const int walked = WalkAtoms(*m_reader, m_fileSize > 0 ? m_fileSize : INT64_MAX, 0);
    if (walked < 0 || (!m_foundMoov && !m_foundMdat)) {
        // m_format is still null at this point, so later calls on this demuxer answer with an
        // error.
        m_tracks.clear();
        return walked < 0 ? walked : AVERROR_INVALIDDATA;
    }
    return BuildStreams();
}

// Walks the atoms between the reader's position and end, giving each to HandleAtom. Every step
// seeks to an absolute position, so a handler may stop reading anywhere inside its atom. At depth
// 0 running out of data ends the walk with 0, and ReadHeader judges what was found; deeper down it
// is an error, because a container was cut.
int CMp4Demuxer::WalkAtoms(CMp4Reader& reader, std::int64_t end, int depth)
{
    if (depth > kMaxDepth)
        return AVERROR_INVALIDDATA;
    std::int64_t pos = reader.Tell();
    while (end - pos >= 8) {
        if (reader.Seek(pos) < 0)
            return depth == 0 ? 0 : AVERROR(EIO);  // the rest of the file cannot be reached
        std::uint32_t size32 = 0;
        std::uint32_t type = 0;
        if (!reader.ReadU32(size32) || !reader.ReadU32(type))
            return depth == 0 ? 0 : AVERROR_INVALIDDATA;
        std::int64_t header = 8;
        std::int64_t size = size32;
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long instead of 8.
        if (size32 == 1) {
            std::uint64_t large = 0;
            if (!reader.ReadU64(large))
                return depth == 0 ? 0 : AVERROR_INVALIDDATA;
            header = 16;
            size = large > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(large);
        } else if (size32 == 0) {
            size = end - pos;  // up to the end of the parent
        }
        if (size < header)
            break;  // damaged: this level ends here
        // An atom may not reach past its parent. The cut also keeps pos + size from overflowing
        // when end is INT64_MAX: a claimed size of INT64_MAX at position 100 becomes INT64_MAX -
        // 100.
        size = std::min(size, end - pos);
        if (size < header)
            break;
        const std::int64_t atomEnd = pos + size;
        const int result = HandleAtom(reader, type, pos + header, atomEnd, depth);
        if (result < 0 || result == kStopWalk)
            return result;
        // The size is at least the header's 8 bytes here, so the walk moves forward on each turn
        // and must end.
        pos = atomEnd;
    }
    return 0;
}

// The first switch takes containers and the atoms that need no track; the second takes those that
// write to m_track and is reached only inside a trak. Containers turn a positive result of their
// inner walk into 0, so an early stop within one does not end the walk around it.
int CMp4Demuxer::HandleAtom(CMp4Reader& reader, std::uint32_t type, std::int64_t payload,
                            std::int64_t end, int depth)
{
    switch (type) {
    case FourCC("moov"): {
        m_moovEnd = end;
        const int result = WalkAtoms(reader, end, depth + 1);
        if (result < 0)
            return result;
        // Set after the whole moov has been walked without error, since ReadMdat takes it as leave
        // to stop reading the header.
        m_foundMoov = true;
        return 0;
    }
    case FourCC("trak"): {
        m_tracks.emplace_back();
        // Valid only during this trak's walk; the reset to null below makes later track atoms
        // outside a trak be skipped.
        m_track = &m_tracks.back();
        const int result = WalkAtoms(reader, end, depth + 1);
        m_track = nullptr;
        return result < 0 ? result : 0;
    }
    case FourCC("mdia"): case FourCC("minf"): case FourCC("stbl"): case FourCC("dinf"):
    case FourCC("edts"): {
        const int result = WalkAtoms(reader, end, depth + 1);
        return result < 0 ? result : 0;
    }
    case FourCC("mdat"):
        return ReadMdat(reader, payload, end);
    case FourCC("cmov"):
        return ReadCmov(reader, payload, end, depth);
    case FourCC("mvhd"):
        return ReadMovieHeader(reader, false);
    default:
        break;
    }
    if (!m_track)
        return 0;  // track atoms outside a trak are skipped
    switch (type) {
    case FourCC("tkhd"): {
        std::uint8_t version = 0;
        std::uint8_t skip[19];
        // Steps over the flags and the two times before the track id: 3 + 4 + 4 = 11 bytes with
        // 32-bit times, 3 + 8 + 8 = 19 in version 1.
        if (!reader.ReadU8(version) || reader.Read(skip, version == 1 ? 19 : 11) != (version == 1 ? 19 : 11))
            return AVERROR_INVALIDDATA;
        std::uint32_t id = 0;
        if (!reader.ReadU32(id))
            return AVERROR_INVALIDDATA;
        m_track->trackId = id;
        return 0;
    }
    case FourCC("mdhd"): return ReadMovieHeader(reader, true);
    case FourCC("hdlr"): return ReadHandler(reader);
    case FourCC("stsd"): return ReadSampleDescription(reader, end, depth);
    case FourCC("stts"): return ReadTimeTable(reader, end, false);
    case FourCC("ctts"): return ReadTimeTable(reader, end, true);
    case FourCC("stss"): return ReadSyncTable(reader, end);
    case FourCC("stsc"): return ReadChunkRuns(reader, end);
    case FourCC("stsz"): return ReadSampleSizes(reader, end);
    case FourCC("stco"): return ReadChunkOffsets(reader, end, false);
    case FourCC("co64"): return ReadChunkOffsets(reader, end, true);
    default: return 0;
    }
}

int CMp4Demuxer::ReadMdat(CMp4Reader& reader, std::int64_t payload, std::int64_t end)
{
    if (end <= payload)
        return 0;  // an empty mdat says nothing
    m_foundMdat = true;
    // With the moov already read, samples are reached by their offsets and the rest of the file
    // need not be walked. With the mdat first, the walk goes on behind it to find the moov.
    if (m_foundMoov)
        return kStopWalk;
    // Positions in an inflated header are offsets into a memory block, not into the file, so they
    // must not be sent to the stream.
    if (m_progressive && &reader == m_reader.get()) {
        // Tell the memory stream where the media data lies; the skip below is a far seek that
        // the download answers by fetching from the end of the media data.
        reader.SendCode(payload, AVSEEK_MDAT_START);
        reader.SendCode(end, AVSEEK_MDAT_END);
    }
    return 0;
}

// Unpacks a compressed movie header into memory and walks it as if it lay in the file. The two
// child atoms are collected first, in either order, and checked afterwards.
int CMp4Demuxer::ReadCmov(CMp4Reader& reader, std::int64_t payload, std::int64_t end, int depth)
{
    std::uint32_t compression = 0;
    std::vector<std::uint8_t> packed;
    std::uint32_t unpackedSize = 0;
    std::int64_t pos = payload;
    while (end - pos >= 8) {
        if (reader.Seek(pos) < 0)
            return AVERROR(EIO);
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        if (!reader.ReadU32(size) || !reader.ReadU32(type) || size < 8 || size > end - pos)
            return AVERROR_INVALIDDATA;
        if (type == FourCC("dcom")) {
            if (!reader.ReadU32(compression))
                return AVERROR_INVALIDDATA;
        } else if (type == FourCC("cmvd")) {
            // The 12 bytes are the atom's own header of 8 and the unpacked size of 4; what remains
            // is the packed data. Without this test size - 12 would wrap around.
            if (size < 12 || !reader.ReadU32(unpackedSize))
                return AVERROR_INVALIDDATA;
            // Both sizes come from the file, so they are limited before anything is allocated by
            // them.
            if (unpackedSize == 0 || unpackedSize > kMaxInflatedHeader || size - 12 > kMaxInflatedHeader)
                return AVERROR_INVALIDDATA;
            packed.resize(size - 12);
            if (reader.Read(packed.data(), static_cast<std::int64_t>(packed.size())) !=
                static_cast<std::int64_t>(packed.size()))
                return AVERROR_INVALIDDATA;
        }
        pos += size;
    }
    if (compression != FourCC("zlib"))
        return AVERROR_PATCHWELCOME;  // unknown compression for cmov atom
    if (packed.empty())
        return AVERROR_INVALIDDATA;
    std::vector<std::uint8_t> header(unpackedSize);
    uLongf produced = unpackedSize;
    // Data that unpacks to more than the stated size fails here instead of overrunning the buffer;
    // data that unpacks to less is cut to its true length below.
    if (uncompress(header.data(), &produced, packed.data(), static_cast<uLong>(packed.size())) != Z_OK)
        return AVERROR_INVALIDDATA;
    header.resize(produced);
    CMp4Reader inflated(std::make_unique<CMemoryProtocol>(std::move(header)));
    // Passing depth + 1 lets kMaxDepth also bound a compressed header nested in another, and makes
    // a truncated inflated header an error rather than a quiet end.
    const int result = WalkAtoms(inflated, static_cast<std::int64_t>(produced), depth + 1);
    return result < 0 ? result : 0;
}

// Serves both mvhd and mdhd, which start alike. Version 1 has 64-bit times and duration, other
// versions 32-bit ones; the time scale is 32 bits in both. The two times are read just to get past
// them. With media set, m_track must not be null, which HandleAtom sees to.
int CMp4Demuxer::ReadMovieHeader(CMp4Reader& reader, bool media)
{
    std::uint8_t versionAndFlags[4];
    if (reader.Read(versionAndFlags, 4) != 4)
        return AVERROR_INVALIDDATA;
    std::uint32_t timeScale = 0;
    std::uint64_t duration = 0;
    if (versionAndFlags[0] == 1) {
        std::uint64_t times[2];
        if (!reader.ReadU64(times[0]) || !reader.ReadU64(times[1]) || !reader.ReadU32(timeScale) ||
            !reader.ReadU64(duration))
            return AVERROR_INVALIDDATA;
    } else {
        std::uint32_t times[2];
        std::uint32_t duration32 = 0;
        if (!reader.ReadU32(times[0]) || !reader.ReadU32(times[1]) || !reader.ReadU32(timeScale) ||
            !reader.ReadU32(duration32))
            return AVERROR_INVALIDDATA;
        duration = duration32;
    }
    if (media) {
        m_track->timeScale = timeScale;
        m_track->duration = duration;
    } else {
        m_movieTimeScale = timeScale;
        m_movieDuration = duration;
    }
    return 0;
}

int CMp4Demuxer::ReadHandler(CMp4Reader& reader)
{
    std::uint32_t versionAndFlags = 0;
    std::uint32_t predefined = 0;
    std::uint32_t handler = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(predefined) || !reader.ReadU32(handler))
        return AVERROR_INVALIDDATA;
    // A data-reference hdlr inside minf must not change the track's kind.
    if (handler == FourCC("vide"))
        m_track->type = AVMEDIA_TYPE_VIDEO;
    else if (handler == FourCC("soun"))
        m_track->type = AVMEDIA_TYPE_AUDIO;
    return 0;
}

// Makes one stream for each track, in track order. A broken track gets its stream too, with an
// empty index, because leaving it out would shift the positions that the tracks, cursors and
// streams share.
int CMp4Demuxer::BuildStreams()
{
    m_format = avformat_alloc_context();
    if (!m_format)
        return AVERROR(ENOMEM);
    std::int64_t longestUs = 0;
    for (Mp4Track& track : m_tracks) {
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (!stream)
            return AVERROR(ENOMEM);
        stream->id = static_cast<int>(track.trackId);
        // Without a time scale of its own, the track falls back on the movie's; if that is 0 as
        // well, it is treated as broken below.
        if (track.timeScale == 0)
            track.timeScale = m_movieTimeScale;
        if (!track.HasMandatoryTables() || track.timeScale == 0) {
            // Missing mandatory atoms, broken header: the track yields nothing.
            track.sampleCount = 0;
            track.index.clear();
        } else {
            if (track.timeRate == 0)
                track.timeRate = 1;
            if (track.timeRate > INT32_MAX)
                track.timeRate = 1;
            BuildIndex(track);
        }
        // Sound with one sample duration: that duration is the frame size.
        const std::int64_t frameSize =
            track.stts.size() == 1 && track.stts[0].delta <= INT32_MAX ? track.stts[0].delta : 0;
        // The frame size above is computed from stts, so the tables may go only after it.
        track.FreeTables();
        const std::int64_t rate = track.timeRate > 0 ? track.timeRate : 1;
        const int scale = track.timeScale > 0 && track.timeScale <= INT32_MAX ? static_cast<int>(track.timeScale) : 1;
        // One tick lasts rate / scale seconds, reduced: a time rate of 512 at a time scale of
        // 12800 gives 1/25.
        av_reduce(&stream->time_base.num, &stream->time_base.den, rate, scale, INT32_MAX);
        // The track's duration is in time scale units and is brought to stream ticks: 128000 units
        // at a rate of 512 are 250 ticks, or 10 seconds at 1/25.
        stream->duration = static_cast<std::int64_t>(track.duration / static_cast<std::uint64_t>(rate));
        // With no usable duration in the header, the stream ends one tick after its last sample
        // starts.
        if (stream->duration <= 0 && !track.index.empty())
            stream->duration = track.index.back().dts + 1;
        stream->nb_frames = static_cast<std::int64_t>(track.index.size());
        if (!track.index.empty())
            stream->start_time = track.index.front().dts;

        AVCodecParameters* params = stream->codecpar;
        params->codec_type = track.type;
        params->codec_id = track.codecId;
        if (track.type == AVMEDIA_TYPE_VIDEO) {
            params->width = track.width;
            params->height = track.height;
            // In floating point: damaged durations must not overflow the products.
            const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
            // The average is taken over the whole stream: 250 samples in 10 seconds give 25 frames
            // a second. r_frame_rate below comes from the distance between the first two samples
            // alone.
            if (seconds > 0 && !track.index.empty())
                stream->avg_frame_rate = av_d2q(static_cast<double>(track.index.size()) / seconds, 100000);
            if (track.index.size() > 1) {
                const double step = static_cast<double>(track.index[1].dts - track.index[0].dts) *
                                    av_q2d(stream->time_base);
                if (step > 0)
                    stream->r_frame_rate = av_d2q(1.0 / step, 100000);
            }
        } else if (track.type == AVMEDIA_TYPE_AUDIO) {
            params->sample_rate = track.sampleRate;
            if (track.timeScale > 0) {
                // Converts from time scale units to samples: 1024 units at a time scale of 24000
                // and a sample rate of 48000 are 2048 samples. Mixed sample durations give 0,
                // which leaves the frame size unset.
                const std::int64_t samples = av_rescale(frameSize, track.sampleRate, track.timeScale);
                params->frame_size = samples > 0 && samples <= INT32_MAX ? static_cast<int>(samples) : 0;
            }
            av_channel_layout_default(&params->ch_layout, track.channels > 0 ? track.channels : 1);
        }
        if (!track.extradata.empty()) {
            // Allocated with FFmpeg's allocator because the context frees it, and with zeroed
            // padding because FFmpeg's bitstream readers may read past the end of the data.
            params->extradata = static_cast<std::uint8_t*>(
                av_mallocz(track.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!params->extradata)
                return AVERROR(ENOMEM);
            std::memcpy(params->extradata, track.extradata.data(), track.extradata.size());
            params->extradata_size = static_cast<int>(track.extradata.size());
        }
        if (stream->duration > 0)
            longestUs = std::max(longestUs, av_rescale_q(stream->duration, stream->time_base,
                                                         AVRational{1, AV_TIME_BASE}));
    }
    m_format->duration = longestUs > 0 ? longestUs : AV_NOPTS_VALUE;
    m_current.assign(m_tracks.size(), 0);
    return 0;
}

// Reads no data and only checks the parameters BuildStreams filled in. In progressive mode every
// stream must be complete; otherwise one is enough. A good picture track beside a sound track
// without a sample rate therefore gives -1 in the first case and 0 in the second. Tracks that are
// neither picture nor sound count as complete.
int CMp4Demuxer::FindStreamInfo()
{
    if (!m_format)
        return AVERROR(EINVAL);
    // The parameters come whole from the sample descriptions; reading packets adds nothing.
    int known = 0;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVCodecParameters* params = m_format->streams[i]->codecpar;
        // Only pictures and sound are decoded; other tracks never hold the open up.
        const bool decoded = params->codec_type == AVMEDIA_TYPE_VIDEO ||
                             params->codec_type == AVMEDIA_TYPE_AUDIO;
        const bool complete =
            !decoded ||
            (params->codec_id != AV_CODEC_ID_NONE &&
             (params->codec_type == AVMEDIA_TYPE_VIDEO ? params->width > 0 && params->height > 0
                                                       : params->sample_rate > 0));
        known += complete ? 1 : 0;
    }
    const auto streams = static_cast<int>(m_format->nb_streams);
    if (m_progressive)
        return known == streams ? 0 : -1;
    return known > 0 || streams == 0 ? 0 : -1;
}

// Gives the number of the next sample to be read, which equals the size of the index once the
// track is used up. The answer is -1 for a stream that does not exist, or before the cursors are
// set up.
std::int64_t CMp4Demuxer::CurrentSample(int streamIndex) const
{
    if (streamIndex < 0 || static_cast<std::size_t>(streamIndex) >= m_current.size())
        return -1;
    return m_current[static_cast<std::size_t>(streamIndex)];
}

// Compares the next sample of each unfinished track and returns the track to read from, or -1 when
// all are used up.
int CMp4Demuxer::PickNextTrack() const
{
    int best = -1;
    std::int64_t bestUs = 0;
    std::int64_t bestPos = 0;
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
        const std::vector<Mp4IndexEntry>& index = m_tracks[t].index;
        if (m_current[t] >= static_cast<std::int64_t>(index.size()))
            continue;
        const Mp4IndexEntry& entry = index[static_cast<std::size_t>(m_current[t])];
        // Clamped so that damaged timestamps cannot overflow the comparison below.
        const std::int64_t us = std::clamp<std::int64_t>(
            av_rescale_q(entry.dts, m_format->streams[t]->time_base, AVRational{1, AV_TIME_BASE}),
            -kTimeLimitUs, kTimeLimitUs);
        // The earliest sample, except that of two within a second the earlier in the file wins.
        const bool close = std::llabs(us - bestUs) < kOneSecondUs;
        // Preferring file order among near samples saves seeking back and forth. Sound at 2.4 s
        // and position 850000 goes before a picture at 2.0 s and position 900000; sound at 3.5 s
        // would wait for that picture whatever its position.
        if (best < 0 || (close && entry.pos < bestPos) || (!close && us < bestUs)) {
            best = static_cast<int>(t);
            bestUs = us;
            bestPos = entry.pos;
        }
    }
    return best;
}

// Forgets the sample being assembled but leaves its track's cursor alone, so unless the cursor is
// moved, that sample is read again from its first byte.
void CMp4Demuxer::DropPartial()
{
    m_partial.reset();
    m_partialTrack = -1;
    m_partialBytes = 0;
}

// Delivers one whole sample or none. EAGAIN keeps the bytes that have arrived, and the next call
// goes on with the same sample without picking a track again.
int CMp4Demuxer::ReadPacket(AVPacket* packet)
{
    if (!m_format || !packet)
        return AVERROR(EINVAL);
    for (;;) {
        const int t = m_partial ? m_partialTrack : PickNextTrack();
        if (t < 0)
            return AVERROR_EOF;
        const auto sample = static_cast<std::size_t>(m_current[static_cast<std::size_t>(t)]);
        const Mp4IndexEntry& entry = m_tracks[static_cast<std::size_t>(t)].index[sample];
        // A file size of 0 means unknown, and then only the sample size is checked. The size test
        // also keeps the cast to int below within range.
        if (entry.size > kMaxSampleSize || (m_fileSize > 0 && entry.pos >= m_fileSize)) {
            ++m_current[static_cast<std::size_t>(t)];  // damage: this sample cannot be read
            DropPartial();
            continue;
        }
        if (!m_partial) {
            m_partial.reset(av_packet_alloc());
            if (!m_partial || av_new_packet(m_partial.get(), static_cast<int>(entry.size)) < 0) {
                DropPartial();
                return AVERROR(ENOMEM);
            }
            m_partialTrack = t;
            m_partialBytes = 0;
            // Done once, when the sample is begun. A resumed sample relies on the reader still
            // standing behind the last byte it got.
            if (m_reader->Seek(entry.pos) < 0) {
                DropPartial();
                return AVERROR(EIO);  // the sample's position cannot be reached
            }
        }
        m_partialBytes += m_reader->Read(m_partial->data + m_partialBytes, entry.size - m_partialBytes);
        if (m_partialBytes < static_cast<std::int64_t>(entry.size)) {
            // Not all there yet: keep what arrived and read on from there next time. A stopped
            // stream or a sample past the end of the file will never complete.
            const std::int64_t size = m_reader->Size();
            // A sample of 500 bytes at position 1000 can never be completed in a file of 1200
            // bytes, so waiting for it would not end. While the size is unknown, only a stopped
            // stream counts as hopeless.
            const bool never = size == MEMSTREAM_STOPPED ||
                               (size > 0 && entry.pos + static_cast<std::int64_t>(entry.size) > size);
            // The mode is read now: it ends when the file head is handed over.
            if (ff_globals()->progressive_mode == 1 && !never)
                return AVERROR(EAGAIN);
            DropPartial();
            return AVERROR_EOF;
        }
        av_packet_move_ref(packet, m_partial.get());
        DropPartial();
        // The fields are set after the move, because the move overwrites the whole packet.
        packet->stream_index = t;
        packet->dts = entry.dts;
        packet->pts = entry.dts + entry.ctsOffset;
        packet->pos = entry.pos;
        packet->flags = entry.key ? AV_PKT_FLAG_KEY : 0;
        // The duration is the distance to the next sample's decoding time; the last sample of a
        // track has no next one and keeps 0.
        if (sample + 1 < m_tracks[static_cast<std::size_t>(t)].index.size())
            packet->duration = m_tracks[static_cast<std::size_t>(t)].index[sample + 1].dts - entry.dts;
        ++m_current[static_cast<std::size_t>(t)];
        return 0;
    }
}

namespace {

// The sample a seek lands on: backward the last at or before the time, else the first at or
// after it; key samples only unless any sample will do. -1 when there is none.
std::int64_t FindSample(const std::vector<Mp4IndexEntry>& index, std::int64_t timestamp, int flags)
{
    const bool any = flags & AVSEEK_FLAG_ANY;
    // Needs an index sorted by dts and finds the first sample after the time. With samples at 0,
    // 10, 20 and 30, both 20 and 25 give the one at 30, and a backward search then starts from the
    // one at 20.
    const auto at = std::partition_point(index.begin(), index.end(),
                                         [&](const Mp4IndexEntry& e) { return e.dts <= timestamp; });
    if (flags & AVSEEK_FLAG_BACKWARD) {
        for (auto it = at; it != index.begin();) {
            --it;
            if (any || it->key)
                return it - index.begin();
        }
        return -1;
    }
    auto it = at;
    // The partition point lies behind a sample exactly at the time, but a forward search must
    // include it: for 20 in the example above it steps back from 30 to 20.
    if (it != index.begin() && (it - 1)->dts == timestamp)
        --it;
    for (; it != index.end(); ++it) {
        if (any || it->key)
            return it - index.begin();
    }
    return -1;
}

}  // namespace

// Sets the cursor of the given stream from the index alone, without touching the reader, and lines
// the other tracks up with it. Nothing is changed until a sample has been found, so a failed seek
// leaves the reading position as it was.
int CMp4Demuxer::Seek(int streamIndex, std::int64_t timestamp, int flags)
{
    if (!m_format || streamIndex < 0 || static_cast<std::size_t>(streamIndex) >= m_tracks.size())
        return AVERROR(EINVAL);
    const std::vector<Mp4IndexEntry>& index = m_tracks[static_cast<std::size_t>(streamIndex)].index;
    if (index.empty())
        return AVERROR(EINVAL);
    std::int64_t sample = FindSample(index, timestamp, flags);
    // No key sample lies in the wanted direction, so any sample will do. With keys at 0 and 20 and
    // a last sample at 30, a forward seek to 25 lands on 30.
    if (sample < 0)
        sample = FindSample(index, timestamp, flags | AVSEEK_FLAG_ANY);
    // A backward seek to before the first sample lands on that first sample; a forward seek past
    // the last one finds nothing and fails below.
    if (sample < 0 && timestamp < index.front().dts)
        sample = 0;
    if (sample < 0)
        return AVERROR(EINVAL);
    DropPartial();
    m_current[static_cast<std::size_t>(streamIndex)] = sample;
    const AVRational base = m_format->streams[streamIndex]->time_base;
    // The others follow the time actually landed on, not the one asked for. If a backward seek to
    // 12 s lands on a key picture at 10 s, the sound must start at 10 s as well.
    const std::int64_t landed = index[static_cast<std::size_t>(sample)].dts;
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
        if (static_cast<int>(t) == streamIndex)
            continue;
        const std::vector<Mp4IndexEntry>& other = m_tracks[t].index;
        const std::int64_t there = av_rescale_q(landed, base, m_format->streams[t]->time_base);
        const std::int64_t found = FindSample(other, there, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        // A track that starts later than the landing time begins with its first sample. An empty
        // track also gets 0, which PickNextTrack treats as used up.
        m_current[t] = found < 0 ? 0 : found;
    }
    return 0;
}

// Takes over the sample indexes of another demuxer while this one keeps its reader, streams and
// cursors. Tracks are paired by position, not by track id, and the cursors are kept as sample
// numbers, so both demuxers must list the same tracks and samples in the same order. The other
// demuxer is left with the old indexes.
bool CMp4Demuxer::SwapIndex(CPacketSource& other)
{
    auto* next = dynamic_cast<CMp4Demuxer*>(&other);
    if (!next || !m_format || !next->m_format)
        return false;
    const std::size_t common = std::min(m_tracks.size(), next->m_tracks.size());
    for (std::size_t t = 0; t < common; ++t) {
        Mp4Track& running = m_tracks[t];
        Mp4Track& head = next->m_tracks[t];
        running.index.swap(head.index);
        running.sampleCount = head.sampleCount;
        running.chunkCount = head.chunkCount;
        // A cursor beyond a shorter new index moves to its end, where PickNextTrack passes the
        // track over: sample 500 becomes 300 when the new index holds 300 entries.
        m_current[t] = std::min<std::int64_t>(m_current[t], static_cast<std::int64_t>(running.index.size()));
        m_format->streams[t]->nb_frames = static_cast<std::int64_t>(running.index.size());
    }
    return true;
}

}  // namespace decoding
