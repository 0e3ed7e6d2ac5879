#include "media/playback/media_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "media/decode/aac_lc_adaptor.h"
#include "media/decode/codec_table.h"
#include "media/decode/decoder_usage.h"
#include "media/decode/ff_globals.h"
#include "media/playback/media_sink.h"
#include "media/input/mem_stream.h"
#include "media/input/mem_stream_table.h"

using namespace std::chrono_literals;
using namespace decoding;

namespace {

// How often the written loop looks again when only time can bring something: data still on its
// way, a sink that does not signal its flow flags.
constexpr auto kIdleSleep = 5ms;
constexpr auto kPrebufferPoll = 30ms;
constexpr float kFrameRateWithoutVideo = 10.0f;
// A packet the decoder calls invalid is skipped; this many in a row end the play.
constexpr int kMaxBadPacketsInRow = 16;
constexpr int kNodeLeadMs = 30;
// Times beyond this (about 12 days either way) come from a damaged file and count as none; it
// also keeps every time and its sums inside 32 bits.
constexpr double kMaxMediaTimeMs = INT32_MAX / 2;
// A time this far from the running time of its stream is a damaged one: the sound goes on from
// where it is instead of moving the play's clock away from the pictures, and a picture is
// stamped one step on.
constexpr double kMaxTimeJumpMs = 10000;

// A stream time stamp in ms, or kNoTime when there is none or it is out of all reason.
std::int64_t StampToMs(std::int64_t stamp, AVRational base)
{
    if (stamp == AV_NOPTS_VALUE)
        return kNoTime;
    const double ms = static_cast<double>(stamp) * av_q2d(base) * 1000.0;
    if (!(ms >= -kMaxMediaTimeMs && ms <= kMaxMediaTimeMs))
        return kNoTime;
    return static_cast<std::int64_t>(ms);
}

std::int32_t ClampToInt32(double ms)
{
    return static_cast<std::int32_t>(std::clamp(ms, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

bool InRange(double value, double low, double high)
{
    // Written so that NaN (a 0/0 rate) fails.
    return value >= low && value <= high;
}

double RateOf(AVRational rate)
{
    return rate.den == 0 ? std::nan("") : static_cast<double>(rate.num) / rate.den;
}

// The running sources by the address of their flow flags. A source leaves before it is deleted,
// under the lock, so a wake never reaches a gone source.
struct FlowFlagsOwners {
    std::mutex mutex;
    std::vector<std::pair<const std::atomic<std::int32_t>*, CSourceWaker*>> owners;
};

FlowFlagsOwners& Owners()
{
    static FlowFlagsOwners owners;
    return owners;
}

template <typename Wake>
void WithOwner(const std::atomic<std::int32_t>* flags, Wake wake)
{
    if (!flags)
        return;
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    for (const auto& [owned, waker] : table.owners)
        if (owned == flags)
            wake(*waker);
}

}  // namespace

CFlowFlagsOwner::CFlowFlagsOwner(const std::atomic<std::int32_t>* flags, CSourceWaker& waker)
    : m_flags(flags), m_waker(&waker)
{
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    table.owners.emplace_back(flags, &waker);
}

CFlowFlagsOwner::~CFlowFlagsOwner()
{
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    std::erase_if(table.owners,
                  [this](const auto& entry) { return entry.first == m_flags && entry.second == m_waker; });
}

void WakeFlowFlagsOwner(const std::atomic<std::int32_t>* flags)
{
    WithOwner(flags, [](CSourceWaker& waker) { waker.Flow(); });
}

void WakeFlowFlagsOwnerAt(const std::atomic<std::int32_t>* flags, std::chrono::steady_clock::time_point due)
{
    WithOwner(flags, [due](CSourceWaker& waker) { waker.DueAt(due); });
}

CCallsInside::Scope::Scope(CCallsInside& calls) : m_calls(calls)
{
    std::lock_guard guard(m_calls.m_mutex);
    ++m_calls.m_inside;
}

CCallsInside::Scope::~Scope()
{
    // Notified under the lock: once the waiter has it, nothing here touches the object again.
    std::lock_guard guard(m_calls.m_mutex);
    if (--m_calls.m_inside == 0)
        m_calls.m_left.notify_all();
}

void CCallsInside::WaitUntilNone()
{
    std::unique_lock guard(m_mutex);
    m_left.wait(guard, [this] { return m_inside == 0; });
}

void CSourceWaker::Control()
{
    std::lock_guard guard(m_mutex);
    m_control = true;
    m_changed.notify_all();
}

void CSourceWaker::Flow()
{
    m_flowSignalled = true;
    std::lock_guard guard(m_mutex);
    m_flow = true;
    m_changed.notify_all();
}

void CSourceWaker::DueAt(Clock::time_point due)
{
    std::lock_guard guard(m_mutex);
    // A later moment changes nothing for a sleeper that wakes earlier anyway.
    if (m_due && *m_due <= due)
        return;
    m_due = due;
    m_changed.notify_all();
}

void CSourceWaker::BeginPass()
{
    std::lock_guard guard(m_mutex);
    m_flow = false;
    m_due.reset();
}

void CSourceWaker::WaitControl()
{
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [this] { return m_control; });
    m_control = false;
}

bool CSourceWaker::WaitControlFor(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_mutex);
    if (!m_changed.wait_for(guard, timeout, [this] { return m_control; }))
        return false;
    m_control = false;
    return true;
}

void CSourceWaker::WaitIdle(std::optional<Clock::time_point> due)
{
    std::unique_lock guard(m_mutex);
    for (;;) {
        if (m_control || m_flow)
            break;
        std::optional<Clock::time_point> until = m_due;
        if (due && (!until || *due < *until))
            until = due;
        if (!until) {
            m_changed.wait(guard);
            continue;
        }
        if (Clock::now() >= *until)
            break;
        m_changed.wait_until(guard, *until);
    }
    m_control = false;
    m_flow = false;
    // A moment still ahead stays: what falls due then still does.
    if (m_due && Clock::now() >= *m_due)
        m_due.reset();
}

bool IsBaselineAvcConfig(const std::uint8_t* extradata, int size)
{
    constexpr std::uint8_t kAvcConfigVersion = 1;
    constexpr std::uint8_t kBaselineProfile = 66;
    return extradata && size >= 2 && extradata[0] == kAvcConfigVersion &&
           extradata[1] == kBaselineProfile;
}

float ChooseFrameRate(AVRational averageRate, AVRational realBaseRate)
{
    double rate = RateOf(averageRate);
    if (!InRange(rate, 1.0, 40.0))
        rate = RateOf(realBaseRate);
    if (!InRange(rate, 1.0, 100.0))
        return 0.0f;
    return static_cast<float>(rate);
}

CMediaSource::CMediaSource(CMediaSink* sink) : m_sink(sink) {}

CMediaSource::~CMediaSource() = default;

std::string CMediaSource::Url() const
{
    std::lock_guard guard(m_streamMutex);
    return m_url;
}

int CMediaSource::Start(std::string url)
{
    {
        std::lock_guard guard(m_streamMutex);
        m_url = std::move(url);
    }
    m_running = true;
    if (!CThreadBase::Start()) {
        m_running = false;
        return 0;
    }
    return 1;
}

int CMediaSource::OpenFile(const std::string& path)
{
    return Start("file:" + path);
}

int CMediaSource::OpenMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix,
                                int waitForData)
{
    if (!stream)
        return 0;
    memstream_table::Register(stream);
    const std::string url = MakeMemFileUrl(stream->Id(), suffix);
    {
        // A replaced stream goes after the unlock: its destructor takes its own lock.
        std::lock_guard guard(m_streamMutex);
        m_stream.swap(stream);
    }
    stream.reset();
    m_waitForData = waitForData;
    return Start(url);
}

int CMediaSource::SetNextMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix)
{
    const CCallsInside::Scope inside(m_calls);
    if (!stream)
        return 0;
    memstream_table::Register(stream);
    {
        std::lock_guard guard(m_streamMutex);
        m_nextUrl = MakeMemFileUrl(stream->Id(), suffix);
        m_nextStream.swap(stream);
    }
    stream.reset();  // a replaced next stream, let go outside the lock
    m_waitForData = 0;
    m_switchPending = true;
    m_wake.Control();
    return 1;
}

void CMediaSource::Stop()
{
    const CCallsInside::Scope inside(m_calls);
    m_running = false;
    std::shared_ptr<CMemStream> stream;
    {
        std::lock_guard guard(m_streamMutex);
        stream = m_stream;
    }
    if (stream)
        stream->Stop();
    m_wake.Control();
}

bool CMediaSource::Pause(bool pause)
{
    const CCallsInside::Scope inside(m_calls);
    m_paused = pause;
    m_sink->OnSourceEvent(AVEVT_PAUSE, pause ? 1 : 0);
    m_wake.Control();
    return pause;
}

bool CMediaSource::RequestSeek(int ms)
{
    const CCallsInside::Scope inside(m_calls);
    if (ms < 0 || ms >= m_duration)
        return false;
    m_sink->OnSourceEvent(AVEVT_SEEK, 1);
    m_pendingSeek = ms;
    m_wake.Control();
    return true;
}

int CMediaSource::Interrupted(void* opaque)
{
    return static_cast<CMediaSource*>(opaque)->m_running ? 0 : 1;
}

void CMediaSource::Run()
{
    const int endCode = DecodeLoop();
    CloseAll();
    m_sink->OnSourceEnd(this, endCode);
    // Moved out under the lock and let go after it: the last reference destroys a stream, which
    // takes the stream's own lock.
    std::shared_ptr<CMemStream> streams[2];
    {
        std::lock_guard guard(m_streamMutex);
        streams[0] = std::move(m_stream);
        streams[1] = std::move(m_nextStream);
    }
    for (std::shared_ptr<CMemStream>& stream : streams)
        if (stream)
            memstream_table::Unregister(stream->Id());
    // A stop seen by the loop may not have returned yet.
    m_calls.WaitUntilNone();
    delete this;
}

std::int64_t CMediaSource::PacketTimeMs(const AVPacket& packet, int streamIndex) const
{
    const std::int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (streamIndex < 0)
        return kNoTime;
    return StampToMs(stamp, m_input->Format()->streams[streamIndex]->time_base);
}

int CMediaSource::OpenStreams()
{
    AVFormatContext* format = m_input->Format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && m_videoIndex < 0)
            m_videoIndex = static_cast<int>(i);
        else if (type == AVMEDIA_TYPE_AUDIO && m_audioIndex < 0)
            m_audioIndex = static_cast<int>(i);
    }
    if (m_audioIndex < 0)
        return AVSRC_ERR_NOAUDIO;
    const bool hasVideo = m_videoIndex >= 0;
    const AVCodecParameters& audioParams = *format->streams[m_audioIndex]->codecpar;

    const auto audioRecord = avcodec_find_decoder(CodecIdFromFFmpeg(audioParams.codec_id));
    if (!audioRecord || !audioRecord->makeAudio)
        return AVSRC_ERR_NODECODER;
    m_audioDecoder = audioRecord->makeAudio();
    if (hasVideo) {
        const AVCodecParameters& videoParams = *format->streams[m_videoIndex]->codecpar;
        const CodecID videoId = CodecIdFromFFmpeg(videoParams.codec_id);
        // Baseline H.264 goes to the program's own decoder when one is wired in.
        if (videoId == CODEC_ID_H264 && ff_globals()->h264_use_node != 1 &&
            IsBaselineAvcConfig(videoParams.extradata, videoParams.extradata_size)) {
            const auto program = avcodec_find_decoder(CODEC_ID_H264B);
            if (program && program->makeVideo)
                m_videoDecoder = program->makeVideo();
        }
        const auto videoRecord = avcodec_find_decoder(videoId);
        if (!m_videoDecoder && videoRecord && videoRecord->makeVideo)
            m_videoDecoder = videoRecord->makeVideo();
        if (!m_videoDecoder)
            return AVSRC_ERR_NODECODER;
    }
    if (!m_audioDecoder)
        return AVSRC_ERR_NODECODER;
    if (hasVideo)
        m_videoDecoder->SetStreamTimeBase(format->streams[m_videoIndex]->time_base);
    if (hasVideo && m_videoDecoder->Open(*format->streams[m_videoIndex]->codecpar) < 0)
        return AVSRC_ERR_VIDEOCODEC;
    if (hasVideo)
        NoteVideoDecoderOpened(m_videoDecoder->Name());
    if (m_audioDecoder->Open(audioParams) < 0)
        return AVSRC_ERR_AUDIOCODEC;

    // Plain AAC-LC next to a picture goes to the AAC-LC adaptor; FAAD2 stays when it fails.
    if (CodecIdFromFFmpeg(audioParams.codec_id) == CODEC_ID_AAC) {
        AudioSpecificConfig config;
        if (parse_audio_specific_config(config, audioParams.extradata, audioParams.extradata_size) &&
            CanUseAacLcAdaptor(ff_globals()->aac_object_type, ff_globals()->aac_sbr_present,
                               config.channelConfig, hasVideo)) {
            std::unique_ptr<CAudioDecoder> adaptor = alt_aac_record().makeAudio();
            if (adaptor && adaptor->Open(audioParams) == 0)
                m_audioDecoder = std::move(adaptor);
        }
    }

    if (hasVideo) {
        const AVStream* video = format->streams[m_videoIndex];
        m_frameRate = ChooseFrameRate(video->avg_frame_rate, video->r_frame_rate);
        if (m_frameRate <= 0.0f)
            return AVSRC_ERR_FRAMERATE;
    } else {
        m_frameRate = kFrameRateWithoutVideo;
    }
    return AVSRC_OK;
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

    const int openCode = OpenStreams();
    if (openCode != AVSRC_OK)
        return openCode;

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
    // More than ten seconds of pictures lying 5 s or more behind the sound: cut back to a key
    // packet so the pictures catch up.
    if (m_videoQueue.size() <= static_cast<std::size_t>(m_frameRate * 10))
        return;
    const std::int64_t oldest = PacketTimeMs(*m_videoQueue.front(), m_videoIndex);
    if (oldest == kNoTime || m_audioTime - static_cast<double>(oldest) < 5000.0)
        return;
    const auto keep = static_cast<std::size_t>(m_frameRate * 5);
    while (!m_videoQueue.empty()) {
        const bool key = (m_videoQueue.front()->flags & AV_PKT_FLAG_KEY) != 0;
        if (key && m_videoQueue.size() <= keep)
            break;
        m_videoQueue.pop_front();
    }
}

std::size_t CMediaSource::PcmBytesBeforeSeekTarget(int bytesPerSecond)
{
    if (m_soundSeekTarget < 0)
        return 0;
    if (!m_soundTimeSinceSeek || bytesPerSecond <= 0) {
        // Without a packet time there is nothing to measure the target against.
        m_soundSeekTarget = -1;
        return 0;
    }
    const double before = (static_cast<double>(m_soundSeekTarget) - m_audioTime) * bytesPerSecond / 1000.0;
    if (before <= 0.0) {
        m_soundSeekTarget = -1;
        return 0;
    }
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(std::max(m_audioDecoder->Channels(), 1));
    const std::size_t bytes = static_cast<std::size_t>(before) / frameBytes * frameBytes;
    if (bytes < m_pcm.size())
        m_soundSeekTarget = -1;
    return std::min(bytes, m_pcm.size());
}

void CMediaSource::DeliverPcm()
{
    const int bytesPerSecond = 2 * m_audioDecoder->Channels() * m_audioDecoder->SampleRate();
    std::size_t offset = PcmBytesBeforeSeekTarget(bytesPerSecond);
    if (offset > 0 && bytesPerSecond > 0)
        m_audioTime += static_cast<double>(offset) * 1000.0 / bytesPerSecond;
    while (offset < m_pcm.size()) {
        std::size_t bytes = std::min<std::size_t>(m_pcm.size() - offset, kMaxAudioBlockBytes);
        AudioBlock block;
        block.pSamples = reinterpret_cast<std::int16_t*>(m_pcm.data() + offset);
        block.nBytes = static_cast<std::int32_t>(bytes);
        block.nTime = ClampToInt32(m_audioTime);
        m_sink->OnAudioData(&block);
        m_soundDelivered = true;
        if (bytesPerSecond > 0)
            m_audioTime += static_cast<double>(bytes) * 1000.0 / bytesPerSecond;
        offset += bytes;
    }
}

bool CMediaSource::SoundStep(int& endCode)
{
    if (m_flowFlags[FLOW_SOUND_WANTED] == 0) {
        m_sink->OnIdle();
        return false;
    }
    bool busy = false;
    while (m_flowFlags[FLOW_SOUND_WANTED] != 0 && !m_audioQueue.empty() && m_running) {
        busy = true;
        AVPacket& packet = *m_audioQueue.front();
        if (packet.size <= 0) {
            m_audioQueue.pop_front();
            m_audioOffset = 0;
            continue;
        }
        if (m_audioOffset == 0) {
            const std::int64_t time = PacketTimeMs(packet, m_audioIndex);
            const bool usable = time != kNoTime && !(m_soundTimeSinceSeek &&
                                                     std::abs(static_cast<double>(time) - m_audioTime) > kMaxTimeJumpMs);
            if (usable) {
                m_audioTime = static_cast<double>(time);
                m_soundTimeSinceSeek = true;
            }
        }
        m_pcm.clear();
        const int used = m_audioDecoder->Decode(packet.data + m_audioOffset,
                                                packet.size - m_audioOffset, m_pcm);
        if (used < 0) {
            m_audioQueue.pop_front();
            m_audioOffset = 0;
            if (used == AVERROR_INVALIDDATA && ++m_badPackets < kMaxBadPacketsInRow)
                continue;
            endCode = AVSRC_ERR_DECODE;
            return true;
        }
        m_badPackets = 0;
        m_lastDecodeOutput = !m_pcm.empty();
        m_audioOffset += std::max(used, 1);
        if (!m_pcm.empty())
            DeliverPcm();
        if (m_audioOffset >= packet.size) {
            m_audioQueue.pop_front();
            m_audioOffset = 0;
        }
    }
    return busy;
}

bool CMediaSource::DrainSound()
{
    if (m_audioDrained || m_flowFlags[FLOW_SOUND_WANTED] == 0)
        return false;
    m_audioDrained = true;
    m_pcm.clear();
    if (m_audioDecoder->Drain(m_pcm) >= 0 && !m_pcm.empty())
        DeliverPcm();
    return true;
}

bool CMediaSource::PictureStep(bool endOfInput, int& endCode)
{
    if (m_flowFlags[FLOW_PICTURE_WANTED] != 1)
        m_sink->OnVideoTick();
    FFGlobals* globals = ff_globals();
    bool busy = false;
    while (m_flowFlags[FLOW_PICTURE_WANTED] != 0 && m_running) {
        const bool drain = m_videoQueue.empty();
        if (drain && (!endOfInput || m_videoDrained))
            return busy;
        std::int64_t packetTime = kNoTime;
        bool skip = false;
        if (!drain) {
            packetTime = PacketTimeMs(*m_videoQueue.front(), m_videoIndex);
            if (packetTime != kNoTime)
                m_lastVideoPacketTime = packetTime;
            if (globals->h264_use_node == 1) {
                int position = 0;
                int queued = 0;
                m_sink->GetAudioClock(&position, &queued);
                if (position <= 0 || packetTime > position + kNodeLeadMs) {
                    globals->skip_frame = 0;
                    if (queued <= 1) {
                        // Decoded once the clock comes within the lead of the packet; a clock
                        // that has not started yet is looked at again soon.
                        const std::int64_t ahead = position <= 0 ? kIdleSleep.count()
                                                                 : packetTime - kNodeLeadMs - position;
                        PassDueIn(std::chrono::milliseconds(
                            std::clamp<std::int64_t>(ahead, 1, static_cast<std::int64_t>(kMaxTimeJumpMs))));
                        return busy;
                    }
                } else {
                    globals->skip_frame = 1;
                    skip = true;
                }
            }
        }
        PacketPtr packet;
        if (!drain) {
            packet = std::move(m_videoQueue.front());
            m_videoQueue.pop_front();
        }
        // The decoder's own flag: FFGlobals::skip_frame is one word for every source.
        m_videoDecoder->SetSkipPicture(skip);
        bool got = false;
        busy = true;
        const int result = m_videoDecoder->Decode(packet.get(), got);
        if (drain && (result < 0 || !got)) {
            m_videoDrained = true;
            return busy;
        }
        if (result < 0) {
            if (result == AVERROR_INVALIDDATA && ++m_badPackets < kMaxBadPacketsInRow)
                continue;
            endCode = AVSRC_ERR_DECODE;
            return busy;
        }
        m_badPackets = 0;
        m_lastDecodeOutput = got;
        if (got) {
            m_havePicture = true;
            if (skip)
                return busy;
            const DecodedPicture& picture = m_videoDecoder->Picture();
            std::int64_t time = packetTime;
            if (picture.timestamp != kNoTime) {
                const std::int64_t own =
                    StampToMs(picture.timestamp, m_input->Format()->streams[m_videoIndex]->time_base);
                if (own != kNoTime)
                    time = own;
            }
            if (time == kNoTime)
                time = m_lastPictureTime < 0 ? 0 : m_lastPictureTime;
            // A jump ahead is stamped one step later; so is a jump far back, which would otherwise
            // make every later picture late.
            const bool jumpedBack = time < m_lastPictureTime - static_cast<std::int64_t>(kMaxTimeJumpMs);
            if (m_lastPictureTime >= 0 && !m_pictureTimeReset &&
                (time > m_lastPictureTime + m_stepLimit || jumpedBack))
                time = m_lastPictureTime + m_stepLimit;
            m_pictureTimeReset = false;
            m_lastPictureTime = time;
            if (DropPictureBeforeSeekTarget(time))
                continue;
            VideoFrame frame;
            frame.pY = picture.planes[0];
            frame.pU = picture.planes[1];
            frame.pV = picture.planes[2];
            frame.nPitchY = picture.pitches[0];
            frame.nPitchU = picture.pitches[1];
            frame.nPitchV = picture.pitches[2];
            frame.nTime = static_cast<std::int32_t>(time);
            frame.nWidth = picture.width;
            frame.nHeight = picture.height;
            m_sink->OnVideoFrame(&frame);
            return busy;
        }
        if (skip)
            return busy;
    }
    return busy;
}

bool CMediaSource::DropPictureBeforeSeekTarget(std::int64_t time)
{
    if (m_pictureSeekTarget < 0)
        return false;
    // A picture is on screen until the next one: the one whose interval holds the target is the
    // first to show.
    const auto interval = static_cast<std::int64_t>(1000.0f / m_frameRate);
    if (time + interval <= m_pictureSeekTarget)
        return true;
    m_pictureSeekTarget = -1;
    return false;
}

bool CMediaSource::SeekStep(bool& endOfInput)
{
    const bool hasVideo = m_videoIndex >= 0;
    if (m_pendingSeek < 0 || (hasVideo && !m_lastDecodeOutput))
        return false;
    const int target = m_pendingSeek.exchange(-1);
    if (target < 0)
        return false;
    const int index = hasVideo ? m_videoIndex : m_audioIndex;
    const AVRational base = m_input->Format()->streams[index]->time_base;
    const std::int64_t timestamp = av_rescale_q(static_cast<std::int64_t>(target) * 1000,
                                                AVRational{1, 1000000}, base);
    // Always to the key frame at or before the target: a forward seek lands past the target, or
    // nowhere when no key frame follows it.
    const bool landed = m_input->Seek(index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
    m_pictureSeekTarget = landed && hasVideo ? target : -1;
    m_soundSeekTarget = landed ? target : -1;
    m_soundTimeSinceSeek = false;
    m_lastPictureTime = target;
    m_pictureTimeReset = true;
    m_audioTime = 0;
    if (hasVideo)
        m_lastVideoPacketTime = 0;
    m_audioOffset = 0;
    FlushPackets();
    m_audioDecoder->Flush();
    if (m_videoDecoder)
        m_videoDecoder->Flush();
    m_videoDrained = false;
    m_audioDrained = false;
    endOfInput = false;
    m_sink->OnSourceEvent(AVEVT_SEEK, 0);
    if (!hasVideo)
        m_flowFlags[FLOW_PICTURE_WANTED] = 0;
    return true;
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
    }
    if (next) {
        // Read the next stream's head and take over its index (only the program's MP4
        // demuxer can; with FFmpeg's demuxers the running index stays as it is).
        const AVIOInterruptCB interrupt{&CMediaSource::Interrupted, this};
        int error = 0;
        std::unique_ptr<CPacketSource> head = OpenPacketSource(url, &interrupt, error);
        if (head && head->FindStreamInfo() >= 0 && m_input)
            m_input->SwapIndex(*head);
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
