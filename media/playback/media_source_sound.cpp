// The media source's sound: decoding the queued audio packets and handing the PCM to the sink in
// blocks, with the time of each.
#include "media/playback/media_source.h"

#include <algorithm>
#include <cmath>

#include "media/playback/media_sink.h"
#include "media/playback/media_source_internal.h"

using namespace decoding;
using namespace source_detail;

// Decodes the front audio packet piece by piece and passes the PCM on in blocks of at most
// kMaxAudioBlockBytes. m_audioOffset holds how much of that packet is used up, and m_audioTime is
// the running time in ms: SoundStep sets it from packet stamps, and DeliverPcm advances it by the
// sound delivered or cut off before a seek target. DrainSound sends what the decoder still holds
// through the same delivery.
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
        // Stereo at 44100 Hz is 176400 bytes a second, so a block of 17640 bytes moves the time on
        // by 100 ms.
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
            // The first stamp after a seek is accepted however far it lies from m_audioTime. Later
            // ones more than kMaxTimeJumpMs away are ignored, and the time runs on from the bytes
            // delivered.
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
        // Counting at least one byte keeps a decoder that reports 0 used from being given the same
        // data forever.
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
    // Set before the drain, so a failed one is not repeated; SeekStep clears it.
    m_audioDrained = true;
    m_pcm.clear();
    if (m_audioDecoder->Drain(m_pcm) >= 0 && !m_pcm.empty())
        DeliverPcm();
    return true;
}
