// The media source's pictures: decoding the queued video packets (or skipping late ones for a
// decoder node), stamping each picture's time and handing it to the sink.
#include "media/playback/media_source.h"

#include <algorithm>
#include <chrono>

#include "media/decode/ff_globals.h"
#include "media/playback/media_sink.h"
#include "media/playback/media_source_internal.h"

using namespace decoding;
using namespace source_detail;

namespace {

// Works through the video queue and hands on at most one picture per call. A packet passes the
// clock test (only with h264_use_node at 1), the decoder, the choice of a time and the seek
// filter, in that order. PictureStep returns whether it tried to decode, and sets endCode when
// decoding fails for good. The last picture time is shared with SeekStep, which resets it.
constexpr int kNodeLeadMs = 30;

}  // namespace

bool CMediaSource::PictureStep(bool endOfInput, int& endCode)
{
    if (m_flowFlags[FLOW_PICTURE_WANTED] != 1)
        m_sink->OnVideoTick();
    FFGlobals* globals = ff_globals();
    bool busy = false;
    while (m_flowFlags[FLOW_PICTURE_WANTED] != 0 && m_running) {
        // With input still to come, an empty queue ends the call. After the end of input a null
        // packet is decoded instead, to fetch pictures the decoder still holds, until it gives
        // none or fails.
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
                // At position 1000 a packet at 1030 or earlier is decoded as skipped. One at 1100
                // is decoded normally if queued is above 1; otherwise it stays at the front and a
                // pass is due in 70 ms.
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
            // Only invalid data is tolerated, and any other error ends at once. SoundStep uses the
            // same counter, so a good decode there also restarts the count.
            if (result == AVERROR_INVALIDDATA && ++m_badPackets < kMaxBadPacketsInRow)
                continue;
            endCode = AVSRC_ERR_DECODE;
            return busy;
        }
        m_badPackets = 0;
        // With video present, SeekStep holds a pending seek back while this is false.
        m_lastDecodeOutput = got;
        if (got) {
            m_havePicture = true;
            if (skip)
                return busy;
            const DecodedPicture& picture = m_videoDecoder->Picture();
            // The picture's own stamp wins, since a decoder may return a picture from an earlier
            // packet. The packet's time comes next, then the last picture's time, or 0 before the
            // first.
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
            // With a last time of 1000 and a step limit of 100, a picture at 5000 is stamped 1100.
            // The first picture after a seek is exempt through m_pictureTimeReset.
            if (m_lastPictureTime >= 0 && !m_pictureTimeReset &&
                (time > m_lastPictureTime + m_stepLimit || jumpedBack))
                time = m_lastPictureTime + m_stepLimit;
            m_pictureTimeReset = false;
            m_lastPictureTime = time;
            // A dropped picture has already moved m_lastPictureTime, so the next one's step is
            // measured from it.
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
