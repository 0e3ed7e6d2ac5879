#pragma once
// The records that cross from the media source to the player, and from the player to the play
// session and the main window.
#include <atomic>
#include <cstdint>
#include <memory>

class CMemStream;

// End codes of a media source, delivered once through CMediaSink::OnSourceEnd.
enum : int {
    AVSRC_OK = 0,
    AVSRC_ERR_OPEN = 1,
    AVSRC_ERR_STREAMINFO = 2,
    AVSRC_ERR_NOAUDIO = 4,
    AVSRC_ERR_NODECODER = 5,
    AVSRC_ERR_VIDEOCODEC = 6,
    AVSRC_ERR_AUDIOCODEC = 7,
    AVSRC_ERR_FRAMERATE = 8,
    AVSRC_ERR_DECODE = 12,
};

// Source events raised through CMediaSink::OnSourceEvent.
enum : int {
    AVEVT_PAUSE = 1,     // 1 pause, 0 resume
    AVEVT_SEEK = 2,      // 1 requested, 0 carried out
    AVEVT_END = 3,       // whether the source was still running
    AVEVT_WAITDATA = 4,  // 1 waiting for data, 0 reading again
    AVEVT_LASTFRAME = 5, // VideoFrame* of the last picture
    AVEVT_SEEK_READ = 6, // the first read after a seek was made: the input has been told where to
                         // read from, if it had to be
};

// Indices of the two flow flags the synchroniser sets and the source polls.
enum : int { FLOW_PICTURE_WANTED = 0, FLOW_SOUND_WANTED = 1 };
using FlowFlags = std::atomic<std::int32_t>[2];

struct StreamInfo {
    float fFrameRate = 0.0f;  // 10 without video
    std::uint8_t bHasVideo = 0;
    std::int32_t nDuration = 0;  // ms
    std::uint16_t nSampleRate = 0;
    std::uint8_t nChannels = 0;
    std::uint8_t nBitsPerSample = 0;  // 16: the PCM is always 16-bit
    // Owned by the media source, valid while it runs.
    std::atomic<std::int32_t>* pFlowFlags = nullptr;
};

// One decoded picture, planar YUV 4:2:0; the planes are the decoder's, valid until its next call.
struct VideoFrame {
    const std::uint8_t* pY = nullptr;
    const std::uint8_t* pU = nullptr;
    const std::uint8_t* pV = nullptr;
    std::int32_t nPitchY = 0;
    std::int32_t nPitchU = 0;
    std::int32_t nPitchV = 0;
    std::int32_t nTime = 0;  // ms
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    std::int32_t bShown = 0;
    std::int32_t bOwnCopies = 0;
};

struct AudioBlock {
    std::int16_t* pSamples = nullptr;  // interleaved 16-bit PCM
    std::int32_t nBytes = 0;
    std::int32_t nTime = 0;  // ms
};

struct PlayEndInfo {
    std::int32_t nPosition = 0;  // ms, what was heard and seen last
    std::int32_t nCarry = 0;     // ms of sound decoded beyond the position (still queued)
    std::int32_t nEndCode = 0;   // AVSRC_*
};

// What the play session gives CAVPlayer::Open.
struct MediaOpenParams {
    std::uint8_t bProgressive = 0;
    std::uint8_t bVideoVisible = 1;
    // ms: the position at the open; the sound times go on from it plus the carry (the previous
    // segment's sound decoded beyond where it was heard).
    std::int32_t nBasePosition = 0;
    std::int32_t nCarry = 0;
    std::int32_t nSourceType = 0;  // 1 online (memory stream), 2 local file
    // The memory stream to read (online); shared so a download may still push into it.
    std::shared_ptr<CMemStream> pStream;
};
