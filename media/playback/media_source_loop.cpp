// The media source's decode loop: the open, the passes of reading, sound, pictures and seeks, the
// sleep between passes, the hand-over to the next segment, and the end.
#include "media/playback/media_source.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "media/decode/codec_table.h"
#include "media/decode/ff_globals.h"
#include "media/playback/flow_flags.h"
#include "media/playback/media_sink.h"
#include "media/playback/media_source_internal.h"
#include "media/input/mem_stream.h"
#include "media/input/mem_stream_table.h"

using namespace std::chrono_literals;
using namespace decoding;
using namespace source_detail;

namespace {

constexpr auto kPrebufferPoll = 30ms;
// A backlog of this many seconds of pictures, the oldest this far behind the sound, is cut.
constexpr float kBacklogSeconds = 10.0f;
constexpr double kBacklogBehindSoundMs = 5000.0;
// A key packet this far behind the sound's clock leaves the packets before it behind.
constexpr std::int64_t kBacklogCutMarginMs = 500;
// Pictures queued beyond this many seconds with no key packet to cut at are decoded unseen: a
// picture shown again after a long hide waits for no more decoding than this.
constexpr float kMaxBacklogSeconds = 20.0f;
// The sink tells no clock (no synchroniser yet).
constexpr int kNoClock = INT_MIN;

}  // namespace

std::int64_t CMediaSource::PacketTimeMs(const AVPacket& packet, int streamIndex) const
{
    const std::int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (streamIndex < 0)
        return kNoTime;
    return StampToMs(stamp, m_input->Format()->streams[streamIndex]->time_base);
}

int CMediaSource::DecodeLoop()
{
    m_packet.reset(av_packet_alloc());
    if (!m_packet)
        return AVSRC_ERR_OPEN;
    av_register_all();

    std::shared_ptr<CMemStream> stream;
    {
        std::lock_guard guard(m_streamMutex);
        stream = m_stream;
    }
    if (stream) {
        while (m_running && !stream->HasData(kPrebufferBytes))
            m_wake.WaitControlFor(kPrebufferPoll);
    }
    if (!m_running)
        return AVSRC_OK;

    const AVIOInterruptCB interrupt{&CMediaSource::Interrupted, this};
    int openError = 0;
    m_input = OpenPacketSource(Url(), &interrupt, openError);
    if (!m_input)
        return m_running ? AVSRC_ERR_OPEN : AVSRC_OK;
    if (m_input->FindStreamInfo() < 0)
        return m_running ? AVSRC_ERR_STREAMINFO : AVSRC_OK;

    // A stop while the header was read leaves it cut short (no streams found): no fault of the file.
    const int openCode = OpenStreams();
    if (openCode != AVSRC_OK)
        return m_running ? openCode : AVSRC_OK;

    const bool hasVideo = m_videoIndex >= 0;
    AVFormatContext* format = m_input->Format();
    const std::int64_t duration =
        format->duration == AV_NOPTS_VALUE || format->duration < 0 ? 0 : format->duration / 1000;
    m_info.fFrameRate = m_frameRate;
    m_info.bHasVideo = hasVideo ? 1 : 0;
    m_info.nDuration = static_cast<std::int32_t>(std::min<std::int64_t>(duration, INT32_MAX));
    m_info.nSampleRate = static_cast<std::uint16_t>(m_audioDecoder->SampleRate());
    m_info.nChannels = static_cast<std::uint8_t>(m_audioDecoder->Channels());
    m_info.nBitsPerSample = kOutputBitsPerSample;
    m_info.pFlowFlags = m_flowFlags;
    m_duration = m_info.nDuration;
    m_flowFlags[FLOW_PICTURE_WANTED] = hasVideo ? 1 : 0;
    m_flowFlags[FLOW_SOUND_WANTED] = 1;
    m_stepLimit = static_cast<int>(1000.0f / m_frameRate * 1.3333334f);

    // From here the synchroniser may signal the flags; the entry goes before the thread ends.
    const CFlowFlagsOwner ownership(m_flowFlags, m_wake);
    IAVSync* sync = nullptr;
    m_sink->OnStreamInfo(&m_info, &sync);

    bool endOfInput = false;
    int endCode = AVSRC_OK;
    while (m_running) {
        m_passDue.reset();
        m_wake.BeginPass();
        bool busy = false;
        if (m_switchPending) {
            OpenNextSegment();
            busy = true;
        }
        busy |= ReadStep(endOfInput);
        busy |= SoundStep(endCode);
        if (hasVideo)
            busy |= PictureStep(endOfInput, endCode);
        if (endOfInput && m_audioQueue.empty())
            busy |= DrainSound();
        if (endOfInput && m_audioQueue.empty()) {
            int position = 0;
            int queued = 0;
            m_sink->GetAudioClock(&position, &queued);
            if (queued == 0 || !hasVideo)
                break;
        }
        if (endCode != AVSRC_OK)
            break;
        busy |= SeekStep(endOfInput);
        // Nothing could be done: sleep until a control, a flow flag or the clock changes that.
        if (!busy)
            IdleWait(endOfInput);
    }

    FlushPackets();
    const bool running = m_running;
    // A play that ran to its end without a single picture or sound played nothing: the file is
    // damaged or holds only its headers, which is no success.
    if (endCode == AVSRC_OK && running && !m_havePicture && !m_soundDelivered)
        endCode = AVSRC_ERR_DECODE;
    m_sink->OnSourceEvent(AVEVT_END, running ? 1 : 0);
    if (running && hasVideo && m_havePicture && m_videoDecoder) {
        const DecodedPicture& picture = m_videoDecoder->Picture();
        VideoFrame last;
        last.pY = picture.planes[0];
        last.pU = picture.planes[1];
        last.pV = picture.planes[2];
        last.nPitchY = picture.pitches[0];
        last.nPitchU = picture.pitches[1];
        last.nPitchV = picture.pitches[2];
        last.nTime = ClampToInt32(static_cast<double>(m_lastVideoPacketTime));
        last.nWidth = picture.width;
        last.nHeight = picture.height;
        m_sink->OnSourceEvent(AVEVT_LASTFRAME, reinterpret_cast<std::intptr_t>(&last));
    }
    return endCode;
}

bool CMediaSource::ReadStep(bool& endOfInput)
{
    const bool hasVideo = m_videoIndex >= 0;
    // Nothing more to read, or the read-ahead is full: the pass's sleep waits for room.
    if (endOfInput)
        return false;
    if (m_audioQueue.size() >= kReadAhead && (!hasVideo || m_videoQueue.size() >= kReadAhead))
        return false;
    const int result = m_input->ReadPacket(m_packet.get());
    if (m_seekReadDue) {
        // The demuxer moves the input on its first read after a seek, whatever that read brings.
        m_seekReadDue = false;
        m_sink->OnSourceEvent(AVEVT_SEEK_READ, 0);
    }
    if (result == AVERROR(EAGAIN)) {
        // A sample not downloaded yet, or a packet that only carried configuration: read again
        // soon (nothing says when the data arrives).
        PassDueIn(kIdleSleep);
        return false;
    }
    if (result < 0) {
        if (m_waitForData == 1 && m_running) {
            m_sink->OnSourceEvent(AVEVT_WAITDATA, 1);
            m_wake.WaitControl();
            m_sink->OnSourceEvent(AVEVT_WAITDATA, 0);
            m_input->ClearEndOfInput();
            return true;
        }
        endOfInput = true;
        return true;
    }
    std::deque<PacketPtr>* queue = nullptr;
    if (m_packet->stream_index == m_audioIndex)
        queue = &m_audioQueue;
    else if (m_packet->stream_index == m_videoIndex)
        queue = &m_videoQueue;
    if (queue) {
        PacketPtr copy(av_packet_alloc());
        if (copy && av_packet_ref(copy.get(), m_packet.get()) == 0)
            queue->push_back(std::move(copy));
    }
    av_packet_unref(m_packet.get());
    if (queue == &m_videoQueue)
        CutVideoBacklog();
    return true;
}

void CMediaSource::PassDueIn(std::chrono::milliseconds delay)
{
    const auto due = CSourceWaker::Clock::now() + delay;
    if (!m_passDue || due < *m_passDue)
        m_passDue = due;
}

void CMediaSource::IdleWait(bool endOfInput)
{
    // A resume, a seek, a stop or a next stream is a control; sound or a picture wanted is a flow
    // flag the synchroniser signals; a waiting picture or a stalled sound falls due at a moment
    // it names. So the sleep lasts until one of those. A sink whose synchroniser does not signal
    // the flags is looked at again every few milliseconds, as it always was, except while paused
    // with nothing wanted: nothing moves then without a control.
    if (!m_wake.FlowSignalled()) {
        const bool nothingWanted = m_flowFlags[FLOW_PICTURE_WANTED] == 0 && m_flowFlags[FLOW_SOUND_WANTED] == 0;
        if (!(m_paused && (endOfInput || nothingWanted)))
            PassDueIn(kIdleSleep);
    }
    m_wake.WaitIdle(m_passDue);
}

void CMediaSource::CutVideoBacklog()
{
    // More than ten seconds of pictures lying 5 s or more behind the sound: they piled up while
    // no picture was wanted (the picture hidden) or while the decoder fell behind. Those before
    // a key packet that the sound has passed can never be shown in time: they go unread, and
    // decoding goes on from that key packet, the last one well behind the clock (the margin
    // keeps pictures that a reordering decoder still shows later).
    if (m_videoQueue.size() <= static_cast<std::size_t>(m_frameRate * kBacklogSeconds))
        return;
    const std::int64_t oldest = PacketTimeMs(*m_videoQueue.front(), m_videoIndex);
    if (oldest == kNoTime || m_audioTime - static_cast<double>(oldest) < kBacklogBehindSoundMs)
        return;
    int clock = kNoClock;
    m_sink->GetAudioClock(&clock, nullptr);
    std::optional<std::size_t> cutAt;
    for (std::size_t at = m_videoQueue.size() - 1; clock != kNoClock && at > 0; --at) {
        const AVPacket& packet = *m_videoQueue[at];
        const std::int64_t time = PacketTimeMs(packet, m_videoIndex);
        if ((packet.flags & AV_PKT_FLAG_KEY) && time != kNoTime && time <= std::int64_t{clock} - kBacklogCutMarginMs) {
            cutAt = at;
            break;
        }
    }
    if (cutAt) {
        m_videoQueue.erase(m_videoQueue.begin(), m_videoQueue.begin() + static_cast<std::ptrdiff_t>(*cutAt));
        // The decoder's pictures are from before the gap: it starts afresh at the key packet,
        // whose picture keeps its own time instead of being stamped one step after the last.
        m_videoDecoder->Flush();
        m_pictureTimeReset = true;
        return;
    }
    // No key packet to go on from (key pictures far apart): the oldest packets are decoded
    // without a picture, so the queue stays bounded and the pictures after them come out whole.
    const auto most = static_cast<std::size_t>(m_frameRate * kMaxBacklogSeconds);
    while (m_videoQueue.size() > most) {
        const PacketPtr packet = std::move(m_videoQueue.front());
        m_videoQueue.pop_front();
        m_videoDecoder->SetSkipPicture(true);
        bool got = false;
        m_videoDecoder->Decode(packet.get(), got);
        m_pictureTimeReset = true;
    }
}

void CMediaSource::OpenNextSegment()
{
    m_switchPending = false;
    FFGlobals* globals = ff_globals();
    globals->decoder_suspended = 1;
    std::shared_ptr<CMemStream> next;
    std::string url;
    {
        std::lock_guard guard(m_streamMutex);
        next = std::move(m_nextStream);
        url = std::move(m_nextUrl);
        m_headStream = next;
    }
    // Checked after the head became reachable: a Stop either stops it or was seen here.
    if (next && m_running) {
        // Read the next stream's head and take over its index (only the program's MP4
        // demuxer can; with FFmpeg's demuxers the running index stays as it is).
        const AVIOInterruptCB interrupt{&CMediaSource::Interrupted, this};
        int error = 0;
        std::unique_ptr<CPacketSource> head = OpenPacketSource(url, &interrupt, error);
        if (head && head->FindStreamInfo() >= 0 && m_input)
            m_input->SwapIndex(*head);
    }
    if (next) {
        {
            std::lock_guard guard(m_streamMutex);
            m_headStream.reset();
        }
        memstream_table::Unregister(next->Id());
        next.reset();
    }
    globals->decoder_suspended = 0;
}

void CMediaSource::FlushPackets()
{
    m_audioQueue.clear();
    m_videoQueue.clear();
    m_audioOffset = 0;
}

void CMediaSource::CloseAll()
{
    FlushPackets();
    m_videoDecoder.reset();
    m_audioDecoder.reset();
    m_input.reset();
    m_packet.reset();
}
