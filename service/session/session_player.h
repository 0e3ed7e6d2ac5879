#pragma once
// The player controller as the play session drives it, and the factory of the objects a session
// builds per play or per life. Production uses the media layer (media_engine.h); tests use fakes.
#include <memory>
#include <string>

#include "media/playback/player_types.h"
#include "port/win32/types.h"

class CAudioOutput;
class CAVSync;
class CMemStream;
class CMsgListener;
class CVideoOutput;
class IAVSync;
struct DisplaySettings;

class ISessionPlayer {
public:
    virtual ~ISessionPlayer() = default;
    virtual bool Open(const MediaOpenParams* params) = 0;
    virtual int OpenFile(const std::wstring& path) = 0;
    virtual int OpenMemStream() = 0;
    virtual int SwitchMemStream(std::shared_ptr<CMemStream> stream) = 0;
    virtual void Stop() = 0;
    virtual void Pause(bool pause) = 0;
    virtual bool SeekTo(int ms) = 0;
    virtual void SetPosition(int ms) = 0;
    virtual int GetPosition() = 0;
    virtual void OnSeekDone(int ms) = 0;
    virtual bool HasSource() = 0;
    virtual bool IsOpened() = 0;
    virtual bool IsMemStreamSource() = 0;
    virtual void SetWaitForData(int value) = 0;
    virtual void SetVideoVisible(bool visible) = 0;
    virtual void Redraw() = 0;
    virtual void SetVolumeBoost(int boost) = 0;
    virtual void CalcDisplayRect(DisplaySettings* settings, int* fullScreen, int* x, int* y,
                                 int* width, int* height) = 0;
    virtual void FeedAudio(AudioBlock* block) = 0;
    virtual void OnTimer() = 0;
    virtual void SetSync(IAVSync* sync) = 0;
};

class ISessionMedia {
public:
    virtual ~ISessionMedia() = default;
    virtual std::unique_ptr<ISessionPlayer> CreatePlayer(HWND notifyWindow,
                                                         CMsgListener* listener) = 0;
    virtual std::unique_ptr<CAudioOutput> CreateAudioOutput(HWND notifyWindow,
                                                            CMsgListener* listener) = 0;
    virtual std::unique_ptr<CVideoOutput> CreateVideoOutput(HWND notifyWindow) = 0;
    // The synchroniser of a play, made on its first stream information; a plain CAVSync unless
    // a tool wants to watch what passes through it.
    virtual std::unique_ptr<CAVSync> CreateSync(CVideoOutput* video, CAudioOutput* audio,
                                                const StreamInfo* info);
};
