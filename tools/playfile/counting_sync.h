#pragma once
// The synchroniser of playfile's plays, counting what passes through it into counters that
// outlive it (the session deletes its synchroniser when the source ends).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "media/playback/av_sync.h"

struct PlayCounters {
    std::atomic<int> framesDecoded{0};
    // Pictures drawn, each once however often it is drawn again.
    std::atomic<int> framesDrawn{0};
    std::atomic<int> maxGapMs{0};
    std::atomic<std::uint64_t> decodedAudioBytes{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<int> firstPictureMs{-1};
    std::atomic<std::int64_t> bytesFedAtFirstPicture{-1};
    // After a seek has been carried out: pictures drawn, the media times of the first picture and
    // the first sound handed to the synchroniser.
    std::atomic<bool> seekDone{false};
    std::atomic<int> framesDrawnAfterSeek{0};
    std::atomic<int> firstPictureAfterSeekMs{-1};
    std::atomic<int> firstSoundAfterSeekMs{-1};
    // Added when the synchroniser ends.
    std::atomic<int> latePictures{0};
    // The picture on screen (its time, -1 before the first) and the pictures dropped late so far,
    // for the position samples; the seek the loop sent (target -1 before one).
    std::atomic<int> shownPictureMs{-1};
    std::atomic<int> latePicturesSoFar{0};
    std::atomic<int> seekTargetMs{-1};
    // Bytes a download task handed over; shared because the session deletes its task.
    std::shared_ptr<std::atomic<std::int64_t>> bytesFed = std::make_shared<std::atomic<std::int64_t>>(0);
};

class CountingSync : public CAVSync {
public:
    // Pictures in the first second are not counted in the A/V gap: the clock is still settling.
    static constexpr int kGapSettleMs = 1000;

    CountingSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info, PlayCounters& counters);
    ~CountingSync() override;

    void OnEvent(int event, std::intptr_t value) override;
    int QueueVideoFrame(VideoFrame* frame) override;
    int PresentVideo(bool visible, bool force) override;
    void QueueAudio(AudioBlock* block) override;

private:
    PlayCounters& m_counters;
    std::atomic<int> m_pictureTime{0};
    // The current picture was decoded after the seek was carried out; a picture from before it
    // may still be drawn by a present that was under way as the seek finished.
    std::atomic<bool> m_pictureAfterSeek{false};
    std::atomic<int> m_firstPictureTime{-1};
    // The current picture was counted, as drawn or as late.
    std::atomic<bool> m_pictureCounted{false};
};
