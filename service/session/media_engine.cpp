/*
 * Adapts the concrete playback classes to the interfaces the play session works with, so the
 * session never names them. The factory methods build a new object on each call and hand over sole
 * ownership; nothing is cached or shared here. A player is wrapped in a forwarding class that adds
 * no state, locking or checks of its own.
 */
#include "service/session/media_engine.h"

#include "media/playback/av_player.h"
#include "media/playback/video_output.h"
#include "media/playback/wave_audio_output.h"

namespace {

class CAVPlayerSessionPlayer : public ISessionPlayer {
public:
    // The listener is kept as a plain pointer, so it has to outlive the player.
    CAVPlayerSessionPlayer(HWND notifyWindow, CMsgListener* listener)
        : m_player(notifyWindow, listener)
    {
    }

    bool Open(const MediaOpenParams* params) override { return m_player.Open(params); }
    // The session counts a source as running before this call and takes it back on 0, so the
    // result must pass through unchanged.
    int OpenFile(const std::wstring& path) override { return m_player.OpenFile(path); }
    int OpenMemStream() override { return m_player.OpenMemStream(); }
    int SwitchMemStream(std::shared_ptr<CMemStream> stream) override
    {
        return m_player.SwitchMemStream(std::move(stream));
    }
    void Stop() override { m_player.Stop(); }
    void Pause(bool pause) override { m_player.Pause(pause); }
    bool SeekTo(int ms) override { return m_player.SeekTo(ms); }
    void SetPosition(int ms) override { m_player.SetPosition(ms); }
    int GetPosition() override { return m_player.GetPosition(); }
    void OnSeekDone(int ms) override { m_player.OnSeekDone(ms); }
    bool HasSource() override { return m_player.HasSource(); }
    bool IsOpened() override { return m_player.IsOpened(); }
    bool IsMemStreamSource() override { return m_player.IsMemStreamSource(); }
    void SetWaitForData(int value) override { m_player.SetWaitForData(value); }
    void SetVideoVisible(bool visible) override { m_player.SetVideoVisible(visible); }
    void Redraw() override { m_player.Redraw(); }
    void SetVolumeBoost(int boost) override { m_player.SetVolumeBoost(boost); }
    void CalcDisplayRect(DisplaySettings* settings, int* fullScreen, int* x, int* y, int* width,
                         int* height) override
    {
        m_player.CalcDisplayRect(settings, fullScreen, x, y, width, height);
    }
    // A null block is legal here: the session passes one when an audio buffer is done.
    void FeedAudio(AudioBlock* block) override { m_player.FeedAudio(block); }
    void OnTimer() override { m_player.OnTimer(); }
    void SetSync(IAVSync* sync) override { m_player.SetSync(sync); }

private:
    CAVPlayer m_player;
};

}  // namespace

// Called once per player slot: twice for a live item, once otherwise.
std::unique_ptr<ISessionPlayer> CMediaEngine::CreatePlayer(HWND notifyWindow, CMsgListener* listener)
{
    return std::make_unique<CAVPlayerSessionPlayer>(notifyWindow, listener);
}

std::unique_ptr<CAudioOutput> CMediaEngine::CreateAudioOutput(HWND notifyWindow,
                                                              CMsgListener* listener)
{
    // Device callbacks may still reach the listener after Close, so the session waits for them
    // before it frees this object.
    return std::make_unique<CWaveAudioOutput>(notifyWindow, listener);
}

std::unique_ptr<CVideoOutput> CMediaEngine::CreateVideoOutput(HWND notifyWindow)
{
    return std::make_unique<CVideoOutput>(notifyWindow);
}
