#pragma once
// The player controller: the play session creates one per play, opens it on a local file or a
// memory stream, and drives it. It owns one media source at a time and is that source's sink: it
// passes stream information, pictures, sound, ticks and the end on to the synchroniser, the main
// window (synchronous window messages) and the play session (CMsgListener).
//
// The session deletes a player only after its source has ended (WM_PLAYER_END has been handled);
// a source that was created and never started is deleted by the player.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/playback/media_sink.h"
#include "media/playback/player_types.h"
#include "platform/locks.h"
#include "port/win32/types.h"

class CMediaSource;
class CMemStream;
class CMsgListener;
class IAVSync;
struct DisplaySettings;

class CAVPlayer : public CMediaSink {
public:
    static constexpr int kMaxVolumeBoost = 20;

    CAVPlayer(HWND notifyWindow, CMsgListener* listener);
    ~CAVPlayer() override;
    CAVPlayer(const CAVPlayer&) = delete;
    CAVPlayer& operator=(const CAVPlayer&) = delete;

    // Creates the source for the next open; true when it exists, false while a started source
    // has not ended yet. The thread starts with OpenFile or OpenMemStream.
    bool Open(const MediaOpenParams* params);
    // 1 when the source's thread started, 0 otherwise (then no end will be reported).
    int OpenFile(const std::wstring& path);
    int OpenMemStream();
    int SwitchMemStream(std::shared_ptr<CMemStream> stream);
    void Stop();
    void Pause(bool pause);
    bool SeekTo(int ms);
    // The position while no sound of this play is heard (before the first, after a seek, at the
    // end): the base position at the open, then a seek target.
    void SetPosition(int ms) { m_position = ms; }
    // The time of what is being heard and seen: the audio output's played position once it plays
    // the sound of this open or of the last seek, the position set before that. Never the time
    // of sound decoded but still queued for the output.
    int GetPosition();
    void OnSeekDone(int ms);
    bool HasSource();
    bool IsOpened();
    bool IsMemStreamSource();
    void SetWaitForData(int value);
    void SetVideoVisible(bool visible);
    void Redraw();
    void SetVolumeBoost(int boost);
    // Outputs: full screen, screen x, screen y, display width, display height.
    void CalcDisplayRect(DisplaySettings* settings, int* fullScreen, int* x, int* y, int* width,
                         int* height);
    // A block of sound for the synchroniser, or null for the audio-done pump.
    void FeedAudio(AudioBlock* block);
    void OnTimer();
    void Detach();
    // The synchroniser of this play (the play session sets it on the first stream information).
    void SetSync(IAVSync* sync);

    // CMediaSink, called on the media-source thread.
    void OnStreamInfo(StreamInfo* info, IAVSync** syncOut) override;
    void OnVideoFrame(VideoFrame* frame) override;
    void OnAudioData(AudioBlock* block) override;
    void OnVideoTick() override;
    void OnIdle() override {}
    void OnSourceEnd(CMediaSource* source, int endCode) override;
    void OnSourceEvent(int event, std::intptr_t value) override;
    int GetAudioClock(int* positionMs, int* queued) override;

    // Applies a volume boost of 1..20 to 16-bit samples: s x (boost + 8) / 8, clipped to
    // +-32767.
    static void ApplyVolumeBoost(std::int16_t* samples, int count, int boost);
    // The catch-up check of the audio-done pump (visible for tests).
    bool CheckCatchUp();

private:
    void CountDrawn(int drawn);

    std::shared_ptr<CMemStream> m_stream;
    const HWND m_notifyWindow;
    CMsgListener* const m_listener;
    std::atomic<bool> m_videoVisible{true};
    std::atomic<bool> m_hasVideo{false};
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_memStreamSource{false};
    std::atomic<bool> m_firstPictureSeen{false};
    std::atomic<bool> m_firstPictureDrawn{false};
    std::atomic<int> m_pumpCount{0};
    std::atomic<int> m_frameRate{0};
    std::atomic<int> m_picturesPresented{0};
    std::atomic<int> m_presentationRate{0};
    std::atomic<int> m_videoWidth{0};
    std::atomic<int> m_videoHeight{0};
    std::atomic<int> m_basePosition{0};
    std::atomic<int> m_position{0};
    // Where the sound decoded so far ends (ms, base included), and its bytes a second.
    std::atomic<int> m_decodedEnd{0};
    std::atomic<int> m_soundBytesPerSecond{0};
    std::atomic<int> m_volumeBoost{0};
    CCritSecLock m_lock;
    std::int32_t m_sizeRecord[2] = {0, 0};
    PlayEndInfo m_endRecord;
    // The started source (it deletes itself); null after its end.
    CMediaSource* m_source = nullptr;
    // A created source whose thread has not started: still ours to delete.
    std::unique_ptr<CMediaSource> m_unstarted;
    IAVSync* m_sync = nullptr;
};
