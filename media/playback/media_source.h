#pragma once
// The media-source thread: opens a local file or a memory stream, picks the first video and the
// first audio stream, decodes them and hands pictures and sound to its sink, paced by the two
// flow flags the synchroniser sets. It carries out seeks, reports how it ended with one end code
// (CMediaSink::OnSourceEnd) and then deletes itself.
//
// Ownership: whoever creates a source owns it until OpenFile or OpenMemStream has started its
// thread (they answer 1); from then on the thread owns it. A source whose thread did not start
// (answer 0) is still the creator's to delete.
//
// Its code lies by concern in media_source.cpp (life and controls), media_source_open.cpp (stream
// analysis), media_source_loop.cpp, media_source_sound.cpp, media_source_pictures.cpp and
// media_source_seek.cpp. The synchroniser reaches the thread only through flow_flags.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/decode/av_resources.h"
#include "media/decode/decoder.h"
#include "media/input/media_input.h"
#include "media/input/packet_source.h"
#include "media/playback/player_types.h"
#include "media/playback/source_waker.h"
#include "platform/locks.h"
#include "platform/thread_base.h"

class CMediaSink;
class CMemStream;

// The frame rate of a video stream: the container's average rate when it lies in 1..40, else the
// stream's real base rate. 0 when neither lies in 1..100 (also when a rate is 0/0).
float ChooseFrameRate(AVRational averageRate, AVRational realBaseRate);

// True for an avcC record (MP4, FLV) of a Baseline-profile H.264 stream.
bool IsBaselineAvcConfig(const std::uint8_t* extradata, int size);

class CMediaSource : public CThreadBase {
public:
    static constexpr std::int64_t kPrebufferBytes = 30720;
    static constexpr int kMaxAudioBlockBytes = 192000;
    static constexpr std::size_t kReadAhead = 3;

    explicit CMediaSource(CMediaSink* sink);
    ~CMediaSource() override;

    // Start the thread on "file:" + path. 1 when it started, 0 when it did not.
    int OpenFile(const std::string& path);
    // Start the thread on the memory stream. 1 when it started, 0 when it did not.
    int OpenMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix, int waitForData);
    // The next memory stream, whose head (index) the running source takes over.
    int SetNextMemStream(std::shared_ptr<CMemStream> stream, std::string_view suffix);
    // Asks the thread to end; does not wait.
    void Stop() override;
    bool Pause(bool pause);
    // Refused (false) for a negative target or one not below the duration.
    bool RequestSeek(int ms);
    void SetWaitForData(int value) { m_waitForData = value; }
    bool IsRunning() const { return m_running; }
    std::string Url() const;

    void Run() override;

private:
    int DecodeLoop();
    int OpenStreams();
    // The steps of one pass; each answers whether it got anything done. A pass that got nothing
    // done sleeps until something can be (IdleWait).
    bool ReadStep(bool& endOfInput);
    bool SoundStep(int& endCode);
    bool DrainSound();
    bool PictureStep(bool endOfInput, int& endCode);
    bool SeekStep(bool& endOfInput);
    void DeliverPcm();
    bool DropPictureBeforeSeekTarget(std::int64_t time);
    std::size_t PcmBytesBeforeSeekTarget(int bytesPerSecond);
    void CutVideoBacklog();
    // The next pass is due this long from now at the latest (something only time can bring).
    void PassDueIn(std::chrono::milliseconds delay);
    void IdleWait(bool endOfInput);
    void OpenNextSegment();
    void FlushPackets();
    void CloseAll();
    std::int64_t PacketTimeMs(const AVPacket& packet, int streamIndex) const;
    int Start(std::string url);
    static int Interrupted(void* opaque);

    CMediaSink* const m_sink;
    std::string m_url;
    mutable std::mutex m_streamMutex;  // guards m_stream, m_nextStream, m_nextUrl and m_headStream
    std::shared_ptr<CMemStream> m_stream;
    std::shared_ptr<CMemStream> m_nextStream;
    std::string m_nextUrl;
    std::shared_ptr<CMemStream> m_headStream;  // the next stream while its head is read
    std::atomic<bool> m_running{false};
    std::atomic<std::int32_t> m_flowFlags[2] = {0, 0};
    std::atomic<int> m_pendingSeek{-1};
    std::atomic<int> m_duration{-1};
    std::atomic<bool> m_switchPending{false};
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_waitForData{0};
    CSourceWaker m_wake;
    CCallsInside m_calls;

    // Thread-only state.
    std::unique_ptr<decoding::CPacketSource> m_input;
    std::unique_ptr<decoding::CVideoDecoder> m_videoDecoder;
    std::unique_ptr<decoding::CAudioDecoder> m_audioDecoder;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    StreamInfo m_info;
    float m_frameRate = 10.0f;
    int m_stepLimit = 0;
    std::deque<decoding::PacketPtr> m_videoQueue;
    std::deque<decoding::PacketPtr> m_audioQueue;
    int m_audioOffset = 0;  // bytes of the front audio packet already decoded
    double m_audioTime = 0;  // ms
    std::int64_t m_lastPictureTime = -1;
    // Set by a seek and by a cut of the video backlog: the next picture keeps its own time, since
    // the input may go on from a key frame well past the last picture, and capping would hold
    // every picture behind the sound.
    bool m_pictureTimeReset = false;
    // A seek lands on the key frame at or before its target: pictures and sound before the target
    // are decoded but not handed on. -1 once the target is reached.
    std::int64_t m_pictureSeekTarget = -1;
    std::int64_t m_soundSeekTarget = -1;
    bool m_soundTimeSinceSeek = false;
    std::int64_t m_lastVideoPacketTime = 0;
    bool m_lastDecodeOutput = false;
    bool m_seekReadDue = false;  // a seek was carried out and nothing read since
    bool m_videoDrained = false;
    bool m_audioDrained = false;
    bool m_havePicture = false;
    bool m_soundDelivered = false;
    int m_badPackets = 0;
    std::optional<CSourceWaker::Clock::time_point> m_passDue;
    std::vector<std::uint8_t> m_pcm;
    decoding::PacketPtr m_packet;
};
