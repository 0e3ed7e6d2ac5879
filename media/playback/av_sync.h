#pragma once
// Couples the decoded sound and pictures of one play to the outputs. Sound is cut into blocks of
// one frame interval (at least 100 ms) for the audio output, whose played position is the play's
// clock; each picture is shown now, later or dropped by its time against that clock. The
// synchroniser steers the media source through its two flow flags (picture wanted, sound
// wanted) and keeps its own copy of the picture of the moment, so a redraw or a late present
// never reads planes the decoder has reused.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "media/playback/audio_output.h"
#include "media/playback/av_sync_interface.h"
#include "media/playback/display_geometry.h"
#include "media/playback/player_types.h"
#include "platform/locks.h"
#include "port/win32/types.h"

class CVideoOutput;

// Source event: the input is used up and all of its sound decoded; the last partial block must
// play now, or a clip shorter than the prebuffer would never start.
constexpr int kAvEventInputEnd = 6;

class CAVSync : public IAVSync {
public:
    static constexpr int kInitialToleranceMs = 30;
    // A picture this far ahead of the clock is still shown now.
    static constexpr int kAheadMs = 15;
    static constexpr int kMeasuredDraws = 50;
    static constexpr int kMaxBlocksPerSecond = 10;
    // Sound wanted but none arriving for this long: the input has run dry, so what is collected
    // plays now instead of waiting for a prebuffer that will never fill.
    static constexpr int kSoundStallMs = 250;

    CAVSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info);
    ~CAVSync() override;
    CAVSync(const CAVSync&) = delete;
    CAVSync& operator=(const CAVSync&) = delete;

    // Bytes of one block: one frame interval of sound, at least 1/10 s, in whole sample frames.
    static int BlockSizeFor(int sampleRate, int channels, int bitsPerSample, float frameRate);

    void OnEvent(int event, std::intptr_t value) override;
    void QueueAudio(AudioBlock* block) override;
    int QueueVideoFrame(VideoFrame* frame) override;
    int PresentVideo(bool visible, bool force) override;
    void Redraw() override;
    void CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings* settings, int* fullScreen,
                         int* x, int* y, int* width, int* height) override;
    int GetAudioPosition() override;
    int GetAudioQueuedCount() override;
    std::optional<int> GetPlayedPosition() override;

    // Binds the flow flags of the next source (next live segment).
    void Attach(const StreamInfo* info);
    void SetAudioFormat(const StreamInfo* info);
    std::optional<DisplayRect> GetDisplayRect();
    void FlushAudio();
    void FreeFrameCopy();

    int BlockSize();
    // Blocks cut but not yet written to the audio output.
    int PendingBlocks();
    int LatePictures() const { return m_latePictures; }
    // The source has ended (until the next Attach).
    bool HasEnded() const { return m_ended; }
    int ToleranceMs();
    bool HasPicture();

private:
    struct PcmBlock {
        PcmBuffer data;  // sized to the block when cut
        int filled = 0;
        int timeMs = 0;
    };
    struct Picture {
        std::vector<std::uint8_t> y, u, v;
        int pitchY = 0, pitchU = 0, pitchV = 0;
        int width = 0, height = 0;
        int timeMs = 0;
        bool shown = false;
        bool valid = false;
    };

    void SetFlag(int index, std::int32_t value);
    // Asks the source to look again in `ms` (something falls due then by the clock alone).
    void WakeSourceIn(std::int64_t ms);
    std::int32_t FlagValue(int index);
    void AppendPcmLocked(const AudioBlock& block);
    void WriteOldestFullBlockLocked();
    void WriteTailLocked();
    void FlushAudioLocked();
    void StartIfSoundStalled();
    int QueuedInOutput();
    bool CopyPictureLocked(const VideoFrame& frame);
    bool AmongFirstPicturesLocked(std::int64_t time) const;
    bool DrawLocked();
    void MeasureDrawLocked(std::uint32_t elapsedMs);

    CVideoOutput* const m_video;
    CAudioOutput* const m_audio;
    // The media source's flags; dropped at its end, since the source deletes itself then.
    std::mutex m_flagsMutex;
    std::atomic<std::int32_t>* m_flowFlags = nullptr;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_seeking{false};
    std::atomic<bool> m_paused{false};
    // The first picture after a seek is drawn even while paused: a play moved while paused shows
    // where it now stands.
    std::atomic<bool> m_drawAfterSeek{false};
    std::atomic<int> m_latePictures{0};
    std::atomic<DWORD> m_soundWantedTick{0};

    // Sound, under the sound lock.
    CCritSecLock m_soundLock;
    std::deque<PcmBlock> m_blocks;
    int m_blockSize = 0;
    int m_bytesPerSecond = 0;
    int m_frameBytes = 2;
    DWORD m_lastSoundTick = 0;
    bool m_soundSinceStall = false;

    // Pictures, under the picture lock.
    CCritSecLock m_pictureLock;
    int m_frameIntervalMs = 100;
    Picture m_picture;
    bool m_pictureShown = false;  // a picture of this play was shown or answered "show now"
    std::optional<DisplayRect> m_rect;
    bool m_drawTimeMeasured = false;
    std::int64_t m_drawTimeSumMs = 0;
    int m_drawCount = 0;
    int m_toleranceMs = kInitialToleranceMs;
};
