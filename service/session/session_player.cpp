/*
 * Supplies the default synchroniser factory, which returns a new plain CAVSync owned by the
 * caller.
 */
#include "service/session/session_player.h"

#include "media/playback/av_sync.h"

std::unique_ptr<CAVSync> ISessionMedia::CreateSync(CVideoOutput* video, CAudioOutput* audio,
                                                   const StreamInfo* info)
{
    return std::make_unique<CAVSync>(video, audio, info);
}
