#include "service/session/player_message_forwarding.h"

#include "media/playback/av_sync_interface.h"
#include "media/playback/window_messages.h"
#include "service/session/play_session.h"

bool ForwardPlayerMessage(CPlaySession* session, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_PLAYER_STREAMINFO: {
        *result = 0;
        if (!session)
            return true;
        // The session hands the synchroniser to the player too, so pause and seek events raised
        // inside this handler reach it.
        IAVSync* sync = session->OnStreamOpened(reinterpret_cast<const StreamInfo*>(wParam),
                                                reinterpret_cast<IAVSync**>(lParam));
        *result = reinterpret_cast<LRESULT>(sync);
        return true;
    }
    case WM_PLAYER_END:
        if (session)
            session->OnPlayerStopped(reinterpret_cast<const PlayEndInfo*>(wParam));
        *result = 1;
        return true;
    default:
        return false;
    }
}
