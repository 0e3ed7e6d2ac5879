#pragma once
// What a media source hands its results to: the player controller, or a recording sink in tests.
// Every operation runs on the media-source thread.
#include <cstdint>

#include "media/playback/player_types.h"

class CMediaSource;
class IAVSync;

class CMediaSink {
public:
    virtual ~CMediaSink() = default;
    // The streams are known. The receiver may hand back a synchroniser through syncOut.
    virtual void OnStreamInfo(StreamInfo* info, IAVSync** syncOut) = 0;
    virtual void OnVideoFrame(VideoFrame* frame) = 0;
    virtual void OnAudioData(AudioBlock* block) = 0;
    // No picture is wanted now: a chance to present one that waits.
    virtual void OnVideoTick() = 0;
    // No sound is wanted now.
    virtual void OnIdle() = 0;
    // The last call; the source deletes itself after it returns.
    virtual void OnSourceEnd(CMediaSource* source, int endCode) = 0;
    virtual void OnSourceEvent(int event, std::intptr_t value) = 0;
    // 0, with the played position (ms, in the source's own times) and the queued audio buffers
    // (unless `queued` is null: asking for them may start a stalled output); without an output
    // the values are left as they were.
    virtual int GetAudioClock(int* positionMs, int* queued) = 0;
};
