#pragma once
// The play session's objects over the media layer: CAVPlayer, the wave-out audio output and the
// video output node.
#include "service/session/session_player.h"

class CMediaEngine : public ISessionMedia {
public:
    std::unique_ptr<ISessionPlayer> CreatePlayer(HWND notifyWindow, CMsgListener* listener) override;
    std::unique_ptr<CAudioOutput> CreateAudioOutput(HWND notifyWindow,
                                                    CMsgListener* listener) override;
    std::unique_ptr<CVideoOutput> CreateVideoOutput(HWND notifyWindow) override;
};
