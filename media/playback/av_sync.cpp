#include "media/playback/av_sync.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/playback/display_settings.h"
#include "media/playback/flow_flags.h"
#include "media/playback/video_output.h"
#include "port/win32/clock.h"

namespace {

constexpr float kNoVideoFrameRate = 10.0f;
// The measured tolerance: twice the mean draw time and a little slack.
constexpr int kToleranceSlackMs = 5;

int FrameIntervalMs(float frameRate)
{
    return static_cast<int>(1000.0f / frameRate);
}

float UsableFrameRate(float frameRate)
{
    return frameRate >= 1.0f ? frameRate : kNoVideoFrameRate;
}

int FrameBytes(int channels, int bitsPerSample)
{
    return std::max(1, channels * (bitsPerSample / 8));
}

// Copies `rows` rows of `rowBytes` from a plane; false when the pitch cannot hold a row.
bool CopyPlane(std::vector<std::uint8_t>& target, const std::uint8_t* source, int pitch, int rowBytes,
               int rows)
{
    if (!source || pitch < rowBytes || rowBytes <= 0 || rows <= 0)
        return false;
    target.resize(static_cast<std::size_t>(pitch) * rows);
    for (int row = 0; row < rows; ++row)
        std::memcpy(target.data() + static_cast<std::size_t>(row) * pitch,
                    source + static_cast<std::ptrdiff_t>(row) * pitch, static_cast<std::size_t>(rowBytes));
    return true;
}

}  // namespace

int CAVSync::BlockSizeFor(int sampleRate, int channels, int bitsPerSample, float frameRate)
{
    const int frameBytes = FrameBytes(channels, bitsPerSample);
    const std::int64_t bytesPerSecond = static_cast<std::int64_t>(std::max(sampleRate, 0)) * frameBytes;
    const int blocksPerSecond = std::clamp(static_cast<int>(frameRate), 1, kMaxBlocksPerSecond);
    const std::int64_t bytes = bytesPerSecond / blocksPerSecond;
    // Whole sample frames, so no block splits a sample between two buffers.
    const std::int64_t rounded = (bytes + frameBytes - 1) / frameBytes * frameBytes;
    return static_cast<int>(std::max<std::int64_t>(rounded, frameBytes));
}

CAVSync::CAVSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info)
    : m_video(video), m_audio(audio)
{
    if (info) {
        m_frameIntervalMs = FrameIntervalMs(UsableFrameRate(info->fFrameRate));
        std::lock_guard guard(m_flagsMutex);
        m_flowFlags = info->pFlowFlags;
    }
    SetAudioFormat(info);
}

CAVSync::~CAVSync()
{
    FlushAudio();
    FreeFrameCopy();
}

void CAVSync::SetFlag(int index, std::int32_t value)
{
    std::atomic<std::int32_t>* flags = nullptr;
    {
        std::lock_guard guard(m_flagsMutex);
        if (!m_flowFlags)
            return;
        flags = m_flowFlags;
        const std::int32_t previous = flags[index].exchange(value);
        // A stall counts from the moment sound is wanted again, not from a full output's wait.
        if (index == FLOW_SOUND_WANTED && value == 1 && previous != 1)
            m_soundWantedTick = GetTickCount();
    }
    // Something is wanted: the source wakes to look. Also when it was wanted already, since at
    // the end of the input the source waits for the output to play out, and each buffer played
    // comes through here. A flag cleared asks nothing of the source.
    if (value != 0)
        WakeFlowFlagsOwner(flags);
}

void CAVSync::WakeSourceIn(std::int64_t ms)
{
    std::atomic<std::int32_t>* flags = nullptr;
    {
        std::lock_guard guard(m_flagsMutex);
        flags = m_flowFlags;
    }
    // Beyond this the clock is not running or the times are damaged; later events wake the source.
    constexpr std::int64_t kFurthestMs = 60'000;
    if (flags && ms <= kFurthestMs)
        WakeFlowFlagsOwnerAt(flags, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)));
}

std::int32_t CAVSync::FlagValue(int index)
{
    std::lock_guard guard(m_flagsMutex);
    return m_flowFlags ? m_flowFlags[index].load() : 0;
}

void CAVSync::Attach(const StreamInfo* info)
{
    std::lock_guard guard(m_flagsMutex);
    if (info)
        m_flowFlags = info->pFlowFlags;
    m_ended = false;
}

void CAVSync::SetAudioFormat(const StreamInfo* info)
{
    CAutoLock guard(m_soundLock);
    const int rate = info ? info->nSampleRate : 0;
    const int channels = info ? std::max<int>(info->nChannels, 1) : 1;
    const int bits = info && info->nBitsPerSample ? info->nBitsPerSample : 16;
    const float frameRate = info ? UsableFrameRate(info->fFrameRate) : kNoVideoFrameRate;
    m_frameBytes = FrameBytes(channels, bits);
    m_bytesPerSecond = rate * m_frameBytes;
    m_blockSize = BlockSizeFor(rate, channels, bits, frameRate);
}

int CAVSync::BlockSize()
{
    CAutoLock guard(m_soundLock);
    return m_blockSize;
}

int CAVSync::PendingBlocks()
{
    CAutoLock guard(m_soundLock);
    return static_cast<int>(m_blocks.size());
}

int CAVSync::ToleranceMs()
{
    CAutoLock guard(m_pictureLock);
    return m_toleranceMs;
}

bool CAVSync::HasPicture()
{
    CAutoLock guard(m_pictureLock);
    return m_picture.valid;
}

int CAVSync::GetAudioPosition()
{
    return m_audio ? m_audio->GetPosition() : 0;
}

std::optional<int> CAVSync::GetPlayedPosition()
{
    // What plays until the seek is carried out is the old sound, about to be dropped. Under the
    // sound lock, which also covers the seek's flush of the output.
    CAutoLock guard(m_soundLock);
    if (m_seeking || !m_audio)
        return std::nullopt;
    return m_audio->GetPlayedPosition();
}

int CAVSync::GetAudioQueuedCount()
{
    // The source polls this while it waits for the last sound to play out.
    StartIfSoundStalled();
    return m_audio ? m_audio->GetQueuedCount() : 0;
}

int CAVSync::QueuedInOutput()
{
    return m_audio ? m_audio->GetQueuedCount() : 0;
}

void CAVSync::StartIfSoundStalled()
{
    if (m_paused || m_seeking || !m_audio || FlagValue(FLOW_SOUND_WANTED) != 1)
        return;
    CAutoLock guard(m_soundLock);
    const DWORD now = GetTickCount();
    const auto since = [now](DWORD tick) { return now - tick; };
    if (!m_soundSinceStall)
        return;
    const DWORD quiet = std::min(since(m_lastSoundTick), since(m_soundWantedTick));
    if (quiet < static_cast<DWORD>(kSoundStallMs)) {
        // Not stalled yet: the source looks again when it would be.
        WakeSourceIn(kSoundStallMs - static_cast<std::int64_t>(quiet));
        return;
    }
    m_soundSinceStall = false;
    WriteTailLocked();
}

// ---- sound ----

void CAVSync::AppendPcmLocked(const AudioBlock& block)
{
    const auto* input = reinterpret_cast<const std::uint8_t*>(block.pSamples);
    // A trailing part of a sample frame would shift every later sample.
    const int total = block.nBytes - block.nBytes % m_frameBytes;
    int offset = 0;
    while (offset < total) {
        if (m_blocks.empty() || m_blocks.back().filled >= static_cast<int>(m_blocks.back().data.size())) {
            PcmBlock next;
            next.data.assign(static_cast<std::size_t>(m_blockSize), 0);
            // The time of the block's first byte, from the byte rate of the sound itself.
            next.timeMs = block.nTime;
            if (m_bytesPerSecond > 0)
                next.timeMs += static_cast<int>(static_cast<std::int64_t>(offset) * 1000 / m_bytesPerSecond);
            m_blocks.push_back(std::move(next));
        }
        PcmBlock& last = m_blocks.back();
        const int room = static_cast<int>(last.data.size()) - last.filled;
        const int bytes = std::min(room, total - offset);
        std::memcpy(last.data.data() + last.filled, input + offset, static_cast<std::size_t>(bytes));
        last.filled += bytes;
        offset += bytes;
    }
}

void CAVSync::WriteOldestFullBlockLocked()
{
    if (!m_audio || m_blocks.empty() || m_blocks.front().filled < static_cast<int>(m_blocks.front().data.size())) {
        SetFlag(FLOW_SOUND_WANTED, 1);
        return;
    }
    PcmBlock oldest = std::move(m_blocks.front());
    m_blocks.pop_front();
    const bool firstQueued = m_audio->GetQueuedCount() == 0;
    const bool more = m_audio->Write(std::move(oldest.data), oldest.timeMs);
    SetFlag(FLOW_SOUND_WANTED, more ? 1 : 0);
    // A picture dropped late while no sound was queued asks for the next one once sound is
    // queued (PresentVideo): the source looks, also when the output wants nothing more.
    if (firstQueued && !more)
        WakeSourceIn(0);
}

void CAVSync::WriteTailLocked()
{
    if (m_seeking || !m_audio)
        return;
    while (!m_blocks.empty()) {
        PcmBlock block = std::move(m_blocks.front());
        m_blocks.pop_front();
        block.data.resize(static_cast<std::size_t>(block.filled - block.filled % m_frameBytes));
        if (!block.data.empty())
            m_audio->Write(std::move(block.data), block.timeMs);
    }
    m_audio->StartPrebuffered();
}

void CAVSync::QueueAudio(AudioBlock* block)
{
    CAutoLock guard(m_soundLock);
    if (m_seeking)
        return;
    if (block && block->pSamples && block->nBytes > 0) {
        AppendPcmLocked(*block);
        m_lastSoundTick = GetTickCount();
        m_soundSinceStall = true;
    }
    if (!m_audio)
        return;
    m_audio->Reclaim();
    WriteOldestFullBlockLocked();
    if (m_paused && m_audio->GetQueuedCount() >= 2)
        SetFlag(FLOW_SOUND_WANTED, 0);
}

void CAVSync::FlushAudioLocked()
{
    m_blocks.clear();
    m_soundSinceStall = false;
}

void CAVSync::FlushAudio()
{
    CAutoLock guard(m_soundLock);
    FlushAudioLocked();
}

// ---- pictures ----

bool CAVSync::CopyPictureLocked(const VideoFrame& frame)
{
    m_picture.valid = false;
    m_picture.shown = false;
    const int width = frame.nWidth;
    const int height = frame.nHeight;
    if (width <= 0 || height <= 0)
        return false;
    const int chromaWidth = (width + 1) / 2;
    const int chromaRows = (height + 1) / 2;
    if (!CopyPlane(m_picture.y, frame.pY, frame.nPitchY, width, height) ||
        !CopyPlane(m_picture.u, frame.pU, frame.nPitchU, chromaWidth, chromaRows) ||
        !CopyPlane(m_picture.v, frame.pV, frame.nPitchV, chromaWidth, chromaRows)) {
        FreeFrameCopy();
        return false;
    }
    m_picture.pitchY = frame.nPitchY;
    m_picture.pitchU = frame.nPitchU;
    m_picture.pitchV = frame.nPitchV;
    m_picture.width = width;
    m_picture.height = height;
    m_picture.timeMs = frame.nTime;
    m_picture.valid = true;
    return true;
}

void CAVSync::FreeFrameCopy()
{
    CAutoLock guard(m_pictureLock);
    m_picture = Picture{};
}

bool CAVSync::AmongFirstPicturesLocked(std::int64_t time) const
{
    // The clock starts at the first sound, which may begin after the first pictures: they are
    // never dropped as late.
    return time <= m_toleranceMs + m_frameIntervalMs;
}

int CAVSync::QueueVideoFrame(VideoFrame* frame)
{
    if (!frame)
        return 0;
    // 64-bit: a damaged file can put either time at the ends of the 32-bit range.
    const std::int64_t clock = GetAudioPosition();
    CAutoLock guard(m_pictureLock);
    if (!CopyPictureLocked(*frame)) {
        // Unusable planes: ask for the next picture.
        SetFlag(FLOW_PICTURE_WANTED, 1);
        return 0;
    }
    const std::int64_t time = m_picture.timeMs;
    // Only the very first picture is shown ahead of the clock, so the screen is not empty until
    // the sound starts; later ones wait for their time, which matters once a frame interval is
    // long (a second at 1 picture a second). So is the first one after a seek while paused: the
    // screen shows where the play now stands, not where it was.
    const bool firstPicture = (AmongFirstPicturesLocked(time) && !m_pictureShown) || (m_paused && m_drawAfterSeek);
    const bool ahead = time > clock + kAheadMs;
    if (firstPicture || (!ahead && (time >= clock - m_toleranceMs || AmongFirstPicturesLocked(time)))) {
        m_pictureShown = true;
        SetFlag(FLOW_PICTURE_WANTED, 0);
        return 1;
    }
    if (ahead) {
        SetFlag(FLOW_PICTURE_WANTED, 0);
        // Shown by a later present: the source comes back when the clock reaches it.
        WakeSourceIn(time - kAheadMs - clock);
        return 0;
    }
    // Too late to show; while sound is queued the next picture may still be in time.
    m_picture.shown = true;
    ++m_latePictures;
    if (QueuedInOutput() == 0)
        SetFlag(FLOW_PICTURE_WANTED, 0);
    return 0;
}

int CAVSync::PresentVideo(bool visible, bool force)
{
    StartIfSoundStalled();
    if ((m_paused && !(force && m_drawAfterSeek)) || !visible)
        return 0;
    const std::int64_t clock = GetAudioPosition();
    CAutoLock guard(m_pictureLock);
    if (!m_picture.valid)
        return 0;
    if (!force) {
        if (m_picture.shown) {
            if (QueuedInOutput() >= 1)
                SetFlag(FLOW_PICTURE_WANTED, 1);
            return 0;
        }
        const std::int64_t time = m_picture.timeMs;
        if (time < clock - m_toleranceMs && !AmongFirstPicturesLocked(time)) {
            m_picture.shown = true;
            ++m_latePictures;
            SetFlag(FLOW_PICTURE_WANTED, 1);
            return 0;
        }
        if (time > clock + kAheadMs) {
            WakeSourceIn(time - kAheadMs - clock);
            return 0;
        }
    }
    const DWORD start = GetTickCount();
    const bool drawn = DrawLocked();
    m_pictureShown = true;
    m_drawAfterSeek = false;
    if (drawn)
        MeasureDrawLocked(GetTickCount() - start);
    m_picture.shown = true;
    SetFlag(FLOW_PICTURE_WANTED, 1);
    return drawn ? 1 : 0;
}

void CAVSync::MeasureDrawLocked(std::uint32_t elapsedMs)
{
    if (m_drawTimeMeasured)
        return;
    m_drawTimeSumMs += elapsedMs;
    if (++m_drawCount < kMeasuredDraws)
        return;
    m_toleranceMs = static_cast<int>(2 * m_drawTimeSumMs / kMeasuredDraws) + kToleranceSlackMs;
    m_drawTimeMeasured = true;
}

bool CAVSync::DrawLocked()
{
    if (!m_video || !m_picture.valid)
        return false;
    const Picture& p = m_picture;
    PlaneView view{p.y.data(), p.u.data(), p.v.data(), p.pitchY, p.pitchU, p.pitchV, p.width, p.height};
    // The shown part of the picture, when the rectangle was computed for this size.
    if (m_rect && m_rect->sourceWidth + 2 * m_rect->cropX == p.width &&
        m_rect->sourceHeight + 2 * m_rect->cropY == p.height && m_rect->sourceWidth > 0 &&
        m_rect->sourceHeight > 0) {
        // Chroma is halved: start the crop on an even pixel and row.
        const int cropX = m_rect->cropX & ~1;
        const int cropY = m_rect->cropY & ~1;
        view.y += static_cast<std::ptrdiff_t>(cropY) * p.pitchY + cropX;
        view.u += static_cast<std::ptrdiff_t>(cropY / 2) * p.pitchU + cropX / 2;
        view.v += static_cast<std::ptrdiff_t>(cropY / 2) * p.pitchV + cropX / 2;
        view.width = m_rect->sourceWidth;
        view.height = m_rect->sourceHeight;
    }
    return m_video->DrawPlanes(view);
}

void CAVSync::Redraw()
{
    CAutoLock guard(m_pictureLock);
    DrawLocked();
}

void CAVSync::CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings* settings,
                              int* fullScreen, int* x, int* y, int* width, int* height)
{
    if (!settings)
        return;
    const std::optional<DisplayRect> rect = ::CalcDisplayRect(videoWidth, videoHeight, *settings);
    if (!rect)
        return;
    {
        CAutoLock guard(m_pictureLock);
        m_rect = rect;
    }
    if (fullScreen)
        *fullScreen = rect->fullScreen;
    if (x)
        *x = rect->screenX;
    if (y)
        *y = rect->screenY;
    if (width)
        *width = rect->width;
    if (height)
        *height = rect->height;
}

std::optional<DisplayRect> CAVSync::GetDisplayRect()
{
    CAutoLock guard(m_pictureLock);
    return m_rect;
}

// ---- events ----

void CAVSync::OnEvent(int event, std::intptr_t value)
{
    switch (event) {
    case AVEVT_PAUSE:
        m_paused = value != 0;
        if (!m_audio)
            break;
        if (m_paused) {
            m_audio->Pause();
        } else {
            m_audio->Resume();
            if (m_audio->GetQueuedCount() == 0)
                SetFlag(FLOW_SOUND_WANTED, 1);
        }
        break;
    case AVEVT_SEEK:
        if (value) {
            CAutoLock guard(m_soundLock);
            m_seeking = true;  // sound decoded before the seek is dropped
        } else {
            {
                CAutoLock guard(m_soundLock);
                FlushAudioLocked();
                if (m_audio)
                    m_audio->Flush();
                m_seeking = false;
            }
            m_drawAfterSeek = true;
            SetFlag(FLOW_SOUND_WANTED, 1);
            SetFlag(FLOW_PICTURE_WANTED, 1);
        }
        break;
    case AVEVT_END: {
        m_ended = true;
        {
            // The flags live in the source, which goes away after this event.
            std::lock_guard guard(m_flagsMutex);
            m_flowFlags = nullptr;
        }
        FreeFrameCopy();
        CAutoLock guard(m_soundLock);
        if (value) {
            WriteTailLocked();
            // What follows is the next segment of a live play, if anything: the clock waits for
            // its sound where this one's ends, rather than run on while it opens.
            if (m_audio)
                m_audio->HoldClockAtSoundEnd();
        } else {
            FlushAudioLocked();
        }
        break;
    }
    case kAvEventInputEnd: {
        CAutoLock guard(m_soundLock);
        WriteTailLocked();
        break;
    }
    case AVEVT_LASTFRAME:
        if (const auto* frame = reinterpret_cast<const VideoFrame*>(value)) {
            CAutoLock guard(m_pictureLock);
            CopyPictureLocked(*frame);
        }
        break;
    default:
        break;
    }
}
