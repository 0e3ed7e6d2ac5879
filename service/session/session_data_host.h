#pragma once
// What the data path asks of the play session that owns it: what plays, the active player and
// the item's size in the play's records. The session implements it; the data path never ends a
// play itself.
#include <cstdint>
#include <memory>

class ISessionPlayer;

class ISessionDataHost {
public:
    virtual ~ISessionDataHost() = default;
    virtual bool IsActive() const = 0;
    virtual bool IsLive() const = 0;
    virtual bool IsProgressive() const = 0;
    // The active source has read its stream's header.
    virtual bool IsStreamOpened() const = 0;
    virtual int PlayerCount() const = 0;
    // The target of the last seek handed to the player (ms).
    virtual int LastSeekTarget() const = 0;
    // The player that reads the current stream, or null.
    virtual std::shared_ptr<ISessionPlayer> ActivePlayer() = 0;
    // The online item's size in bytes, as the play's records hold it.
    virtual std::int32_t ItemSize() = 0;
    virtual void SetItemSize(std::int32_t size) = 0;
};
