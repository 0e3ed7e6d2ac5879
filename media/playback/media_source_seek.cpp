// The media source's seeks: the jump to the key frame at or before the target, and the pictures
// and sound before the target that are decoded but not handed on.
#include "media/playback/media_source.h"

#include <algorithm>

#include "media/playback/media_sink.h"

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
    m_seekReadDue = true;
    m_sink->OnSourceEvent(AVEVT_SEEK, 0);
    if (!hasVideo)
        m_flowFlags[FLOW_PICTURE_WANTED] = 0;
    return true;
}
