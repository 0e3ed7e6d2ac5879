/*
 * Defines message codes and a listener whose OnMessage ignores its arguments and returns 0 unless
 * a subclass overrides it.
 */
#pragma once
// The one-method owner interface through which downloads, streams and players report upwards.

enum MsgCode : int {
    MSG_STREAM_DATA = 1,
    MSG_SEGMENT_DATA = 2,
    MSG_MEMSTREAM_SEEK = 502,
    MSG_NET_EVENT = 503,
    MSG_LIVE_ERROR = 504,
    MSG_NO_MEMORY = 505,
    MSG_AUDIO_DONE = 507,
    MSG_MEMSTREAM_STARVED = 508,
    MSG_AUDIO_FORMAT = 509,
    MSG_VIDEO_SIZE = 510,
    MSG_SOURCE_WAITING = 511,
    MSG_SEEK_READ = 512,
};

class CMsgListener {
public:
    // Virtual, so deleting a listener through this base runs the subclass's destructor.
    virtual ~CMsgListener() = default;
    virtual int OnMessage(int message, void* data, int length, int code, void* info)
    {
        (void)message, (void)data, (void)length, (void)code, (void)info;
        return 0;
    }
};
