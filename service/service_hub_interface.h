#pragma once
// What the play session needs of the service hub: the seed-file store, the notify window's
// synchronous messages and the play statistics of the config document.
#include <string>

#include "port/win32/types.h"
#include "service/session/media_item.h"
#include "service/service_records.h"

class ISessionHub {
public:
    virtual ~ISessionHub() = default;
    // Opens a seed file into the seed-file store; false when it is unusable.
    virtual bool OpenSeedFile(const std::wstring& path) = 0;
    // The store's current item; false when there is none.
    virtual bool GetCurrentMedia(MediaItem* item) = 0;
    virtual LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void AddPlayStat(const PlayStatRecord& record) = 0;
};
