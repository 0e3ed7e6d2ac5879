#include "media/playback/av_player.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "media/playback/av_sync_interface.h"
#include "media/playback/first_picture_probe.h"
#include "media/playback/media_source.h"
#include "media/input/mem_stream.h"
#include "platform/msg_listener.h"
#include "media/playback/window_messages.h"
#include "platform/text.h"
#include "port/win32/file_names.h"
#include "port/win32/messages.h"

namespace {

std::int32_t ClampTime(std::int64_t ms)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, INT32_MIN, INT32_MAX));
}

constexpr const char* kMemStreamSuffix = ".mp4";
constexpr int kPumpWindow = 20;
constexpr int kCatchUpMinFrameRate = 10;

}  // namespace

CAVPlayer::CAVPlayer(HWND notifyWindow, CMsgListener* listener)
    : m_notifyWindow(notifyWindow), m_listener(listener)
{
}

CAVPlayer::~CAVPlayer()
{
    // A started source must have ended before its player goes (see the header); one that never
    // started goes with the player.
    CAutoLock guard(m_lock);
    if (m_source)
        m_source->Stop();
    m_unstarted.reset();
}

bool CAVPlayer::Open(const MediaOpenParams* params)
{
    CAutoLock guard(m_lock);
    // One source at a time: a running one must end (WM_PLAYER_END) before the next open.
    if (m_source)
        return false;
    m_unstarted = std::make_unique<CMediaSource>(this);
    if (params && params->pStream)
        m_stream = params->pStream;
    m_opened = true;
    m_videoVisible = params ? params->bVideoVisible != 0 : true;
    // The previous segment of a live play ended where it was heard; its sound decoded beyond that
    // (the carry) was still queued, and this source's sound goes on after it.
    const int heard = params ? params->nBasePosition : 0;
    m_basePosition = ClampTime(std::int64_t{heard} + (params ? std::max(params->nCarry, 0) : 0));
    m_position = heard;
    m_decodedEnd = m_basePosition.load();
    m_endRecord = PlayEndInfo{};
    return m_unstarted != nullptr;
}

int CAVPlayer::OpenFile(const std::wstring& path)
{
    CAutoLock guard(m_lock);
    if (!m_unstarted)
        return 0;
    // The wide name back to the file name's own bytes (UTF-8, or the bytes it escapes).
    if (!m_unstarted->OpenFile(port::WideToFileName(path)))
        return 0;
    m_source = m_unstarted.release();
    return 1;
}

int CAVPlayer::OpenMemStream()
{
    CAutoLock guard(m_lock);
    if (!m_unstarted || !m_stream)
        return 0;
    m_memStreamSource = true;
    if (!m_unstarted->OpenMemStream(m_stream, kMemStreamSuffix, 0))
        return 0;
    m_source = m_unstarted.release();
    return 1;
}

int CAVPlayer::SwitchMemStream(std::shared_ptr<CMemStream> stream)
{
    CAutoLock guard(m_lock);
    if (!m_source)
        return 0;
    return m_source->SetNextMemStream(std::move(stream), kMemStreamSuffix);
}

void CAVPlayer::Stop()
{
    CAutoLock guard(m_lock);
    if (m_source)
        m_source->Stop();
}

void CAVPlayer::Pause(bool pause)
{
    CAutoLock guard(m_lock);
    if (m_source)
        m_source->Pause(pause);
}

bool CAVPlayer::SeekTo(int ms)
{
    CAutoLock guard(m_lock);
    if (!m_source || !m_source->RequestSeek(ms))
        return false;
    // The target until its sound is heard: the old sound still queued is about to be dropped.
    m_position = ms;
    return true;
}

void CAVPlayer::OnSeekDone(int ms)
{
    CAutoLock guard(m_lock);
    m_position = ms;
}

int CAVPlayer::GetPosition()
{
    IAVSync* sync;
    {
        CAutoLock guard(m_lock);
        sync = m_sync;
    }
    // Called without the lock, as GetAudioClock: the synchroniser goes only after this player's
    // source has ended.
    if (sync)
        if (const std::optional<int> played = sync->GetPlayedPosition())
            return *played;
    return m_position;
}

bool CAVPlayer::HasSource()
{
    CAutoLock guard(m_lock);
    return m_source != nullptr || m_unstarted != nullptr;
}

bool CAVPlayer::IsOpened()
{
    CAutoLock guard(m_lock);
    return m_opened;
}

bool CAVPlayer::IsMemStreamSource()
{
    CAutoLock guard(m_lock);
    return m_memStreamSource;
}

void CAVPlayer::SetWaitForData(int value)
{
    CAutoLock guard(m_lock);
    if (m_source)
        m_source->SetWaitForData(value);
}

void CAVPlayer::SetVideoVisible(bool visible)
{
    CAutoLock guard(m_lock);
    m_videoVisible = visible;
}

void CAVPlayer::Redraw()
{
    CAutoLock guard(m_lock);
    if (m_sync && m_videoVisible)
        m_sync->Redraw();
}

void CAVPlayer::SetVolumeBoost(int boost)
{
    m_volumeBoost = std::clamp(boost, 0, kMaxVolumeBoost);
}

void CAVPlayer::CalcDisplayRect(DisplaySettings* settings, int* fullScreen, int* x, int* y,
                                int* width, int* height)
{
    CAutoLock guard(m_lock);
    if (m_sync)
        m_sync->CalcDisplayRect(m_videoWidth, m_videoHeight, settings, fullScreen, x, y, width,
                                height);
}

void CAVPlayer::SetSync(IAVSync* sync)
{
    CAutoLock guard(m_lock);
    m_sync = sync;
}

void CAVPlayer::CountDrawn(int drawn)
{
    if (drawn != 1)
        return;
    ++m_picturesPresented;
    if (!m_firstPictureDrawn.exchange(true))
        first_picture::Stamp();
}

bool CAVPlayer::CheckCatchUp()
{
    if (m_frameRate < kCatchUpMinFrameRate)
        return false;
    if (++m_pumpCount >= kPumpWindow) {
        m_presentationRate = m_picturesPresented / 2;
        m_picturesPresented = 0;
        m_pumpCount = 0;
    }
    return m_presentationRate == 4 && m_frameRate > 4 && m_pumpCount % 3 == 0;
}

void CAVPlayer::FeedAudio(AudioBlock* block)
{
    CAutoLock guard(m_lock);
    if (!m_sync)
        return;
    m_sync->QueueAudio(block);
    if (!block && m_hasVideo && CheckCatchUp())
        CountDrawn(m_sync->PresentVideo(m_videoVisible, true));
}

void CAVPlayer::OnTimer()
{
    CAutoLock guard(m_lock);
    if (m_sync)
        CountDrawn(m_sync->PresentVideo(m_videoVisible, false));
}

void CAVPlayer::Detach()
{
    CAutoLock guard(m_lock);
    m_source = nullptr;
    m_stream.reset();
    m_sync = nullptr;
    m_opened = false;
    m_memStreamSource = false;
}

void CAVPlayer::OnStreamInfo(StreamInfo* info, IAVSync** syncOut)
{
    m_hasVideo = info->bHasVideo != 0;
    m_pumpCount = 0;
    m_picturesPresented = 0;
    m_frameRate = static_cast<int>(info->fFrameRate);
    m_presentationRate = m_frameRate.load();
    m_soundBytesPerSecond = info->nSampleRate * info->nChannels * (info->nBitsPerSample / 8);
    IAVSync* sync = nullptr;
    // Sent without the lock: the main window's handler calls back into this player.
    SendMessageW(m_notifyWindow, WM_PLAYER_STREAMINFO, reinterpret_cast<WPARAM>(info),
                 reinterpret_cast<LPARAM>(&sync));
    if (sync) {
        CAutoLock guard(m_lock);
        m_sync = sync;
    }
    if (syncOut)
        *syncOut = sync;
}

void CAVPlayer::OnVideoFrame(VideoFrame* frame)
{
    if (!m_firstPictureSeen.exchange(true)) {
        m_videoWidth = frame->nWidth;
        m_videoHeight = frame->nHeight;
        m_sizeRecord[0] = frame->nWidth;
        m_sizeRecord[1] = frame->nHeight;
        if (m_listener)
            m_listener->OnMessage(MSG_VIDEO_SIZE, nullptr, 0, frame->nPitchY, m_sizeRecord);
    }
    // The next segment of a live play starts its times at 0: its pictures go on from where the
    // previous segment ended, as its sound does, so the shared clock runs on across segments.
    VideoFrame shifted = *frame;
    shifted.nTime = ClampTime(std::int64_t{frame->nTime} + m_basePosition.load());
    CAutoLock guard(m_lock);
    if (m_sync && m_sync->QueueVideoFrame(&shifted) == 1)
        CountDrawn(m_sync->PresentVideo(m_videoVisible, true));
}

void CAVPlayer::ApplyVolumeBoost(std::int16_t* samples, int count, int boost)
{
    if (boost <= 0 || !samples)
        return;
    boost = std::min(boost, kMaxVolumeBoost);
    for (int i = 0; i < count; ++i) {
        const int scaled = (samples[i] * (boost + 8)) >> 3;
        samples[i] = static_cast<std::int16_t>(std::clamp(scaled, -32767, 32767));
    }
}

void CAVPlayer::OnAudioData(AudioBlock* block)
{
    block->nTime = ClampTime(std::int64_t{block->nTime} + m_basePosition.load());
    if (const int bytesPerSecond = m_soundBytesPerSecond; bytesPerSecond > 0)
        m_decodedEnd = ClampTime(std::int64_t{block->nTime} + std::int64_t{block->nBytes} * 1000 / bytesPerSecond);
    ApplyVolumeBoost(block->pSamples, block->nBytes / 2, m_volumeBoost);
    FeedAudio(block);
}

void CAVPlayer::OnVideoTick()
{
    CAutoLock guard(m_lock);
    if (m_sync)
        CountDrawn(m_sync->PresentVideo(m_videoVisible, false));
}

void CAVPlayer::OnSourceEvent(int event, std::intptr_t value)
{
    if (event == AVEVT_WAITDATA) {
        if (m_listener)
            m_listener->OnMessage(MSG_SOURCE_WAITING, nullptr, 0, 0,
                                  reinterpret_cast<void*>(value));
        return;
    }
    // The session answers every seek, also one whose bytes the reader still held, so that the
    // stream never heard of it.
    if (event == AVEVT_SEEK_READ) {
        if (m_listener)
            m_listener->OnMessage(MSG_SEEK_READ, nullptr, 0, 0, nullptr);
        return;
    }
    IAVSync* sync;
    {
        CAutoLock guard(m_lock);
        sync = m_sync;
    }
    if (sync)
        sync->OnEvent(event, value);
}

int CAVPlayer::GetAudioClock(int* positionMs, int* queued)
{
    IAVSync* sync;
    {
        CAutoLock guard(m_lock);
        sync = m_sync;
    }
    if (sync) {
        // The source's own times start at 0 in each live segment; the clock runs on across them.
        *positionMs = ClampTime(std::int64_t{sync->GetAudioPosition()} - m_basePosition.load());
        if (queued)
            *queued = sync->GetAudioQueuedCount();
    }
    return 0;
}

void CAVPlayer::OnSourceEnd(CMediaSource*, int endCode)
{
    // The play ended where it was heard; the sound decoded beyond that is the carry, after which
    // the next segment of a live play goes on.
    const int position = GetPosition();
    m_position = position;
    const int carry = std::max(0, m_decodedEnd - position);
    m_endRecord = PlayEndInfo{position, carry, endCode};
    Detach();
    SendMessageW(m_notifyWindow, WM_PLAYER_END, reinterpret_cast<WPARAM>(&m_endRecord), 0);
}
