/*
 * Leaves the synchronising to the base class and counts around its calls. A picture dropped as
 * late is noticed by comparing LatePictures() before and after a call. Queueing a picture records
 * its time and clears its counted flag; presenting reads both, so a repeated draw adds nothing to
 * the totals.
 */
#include "tools/playfile/counting_sync.h"

#include <cstdlib>

CountingSync::CountingSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info, PlayCounters& counters)
    : CAVSync(video, audio, info), m_counters(counters)
{
}

CountingSync::~CountingSync()
{
    // Added rather than assigned, so the synchronisers of one play sum up; latePicturesSoFar
    // follows only the current one.
    m_counters.latePictures += LatePictures();
}

void CountingSync::OnEvent(int event, std::intptr_t value)
{
    CAVSync::OnEvent(event, value);
    if (event == AVEVT_SEEK && value == 0) {
        m_counters.seekDone = true;
        // The clock starts again at the target: let it settle before gaps count.
        m_firstPictureTime = -1;
    }
}

int CountingSync::QueueVideoFrame(VideoFrame* frame)
{
    ++m_counters.framesDecoded;
    if (frame && m_counters.seekDone && m_counters.firstPictureAfterSeekMs < 0)
        m_counters.firstPictureAfterSeekMs = frame->nTime;
    if (frame) {
        m_pictureTime = frame->nTime;
        m_pictureAfterSeek = m_counters.seekDone.load();
        if (m_firstPictureTime < 0)
            m_firstPictureTime = frame->nTime;
        // Cleared before the base call, because that call may itself find the picture late, and
        // the flag is then set again below.
        m_pictureCounted = false;
    }
    const int late = LatePictures();
    const int result = CAVSync::QueueVideoFrame(frame);
    m_counters.latePicturesSoFar = LatePictures();
    if (LatePictures() != late)
        m_pictureCounted = true;
    return result;
}

// A picture counts once, as drawn or as late: the player draws the current picture again (a
// forced present while it catches up), whether it was drawn or dropped as late before.
int CountingSync::PresentVideo(bool visible, bool force)
{
    const int late = LatePictures();
    const int drawn = CAVSync::PresentVideo(visible, force);
    m_counters.latePicturesSoFar = LatePictures();
    if (LatePictures() != late)
        m_pictureCounted = true;
    if (drawn == 1)
        m_counters.shownPictureMs = m_pictureTime.load();
    // The exchange tests and marks in one step, so of two presents of the same picture only one
    // goes on to count.
    if (drawn != 1 || m_pictureCounted.exchange(true))
        return drawn;
    if (++m_counters.framesDrawn == 1) {
        m_counters.firstPictureMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_counters.start)
                .count());
        m_counters.bytesFedAtFirstPicture = m_counters.bytesFed->load();
    }
    const int time = m_pictureTime;
    if (m_pictureAfterSeek) {
        ++m_counters.framesDrawnAfterSeek;
        if (m_firstPictureTime < 0)
            m_firstPictureTime = time;
    }
    // With a first picture at 5000 ms, gaps count from 6000 ms on: a picture at 6040 against sound
    // at 6010 gives 30.
    if (time >= m_firstPictureTime + kGapSettleMs) {
        const int gap = std::abs(time - GetAudioPosition());
        int seen = m_counters.maxGapMs;
        // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
        // once the stored value is at least as large.
        while (gap > seen && !m_counters.maxGapMs.compare_exchange_weak(seen, gap)) {
        }
    }
    return drawn;
}

void CountingSync::QueueAudio(AudioBlock* block)
{
    // A null or empty block is passed on uncounted.
    if (block && block->nBytes > 0) {
        m_counters.decodedAudioBytes += static_cast<std::uint64_t>(block->nBytes);
        if (m_counters.seekDone && m_counters.firstSoundAfterSeekMs < 0)
            m_counters.firstSoundAfterSeekMs = block->nTime;
    }
    CAVSync::QueueAudio(block);
}
