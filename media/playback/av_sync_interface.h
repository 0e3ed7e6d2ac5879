#pragma once
// What the player controller needs of the audio/video synchroniser. The synchroniser implements
// it; tests stand in for it.
#include <cstdint>
#include <optional>

#include "media/playback/player_types.h"

struct DisplaySettings;

class IAVSync {
public:
    virtual ~IAVSync() = default;
    // The source events AVEVT_PAUSE, AVEVT_SEEK, AVEVT_END and AVEVT_LASTFRAME.
    virtual void OnEvent(int event, std::intptr_t value) = 0;
    // A block of sound, or null to reclaim played buffers and write the next block.
    virtual void QueueAudio(AudioBlock* block) = 0;
    // 1 when the picture is due now.
    virtual int QueueVideoFrame(VideoFrame* frame) = 0;
    // 1 when a picture was drawn.
    virtual int PresentVideo(bool visible, bool force) = 0;
    virtual void Redraw() = 0;
    // Outputs: full screen, screen x, screen y, display width, display height.
    virtual void CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings* settings,
                                 int* fullScreen, int* x, int* y, int* width, int* height) = 0;
    // The audio output's played position (ms) and its number of queued buffers.
    virtual int GetAudioPosition() = 0;
    virtual int GetAudioQueuedCount() = 0;
    // The time of the sound being heard (ms); nothing while a seek is under way or before the
    // output has started playing the sound of this play or of the last seek.
    virtual std::optional<int> GetPlayedPosition() = 0;
};
