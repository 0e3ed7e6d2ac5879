#pragma once
// The program's own Baseline H.264 decoder (h264/) behind the video decoder interface: the
// software mode of the program's H.264 codec record. Takes avcC configuration with
// length-prefixed samples (MP4, FLV, Matroska), or Annex B bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <vector>

#include "h264/avcdec.h"
#include "media/decode/decoder.h"

namespace decoding {

class CAvcSoftDecoder : public CVideoDecoder {
public:
    // The name of the program's codec record in software mode.
    static constexpr const char* kName = "h264b";
    // Memory the decoder may hold at once (frame stores and tables): a stream that asks for more
    // fails as if the machine had run out, instead of taking the machine down.
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{768} << 20;
    // Bytes of pictures kept for the caller beyond the one it holds; beyond it the oldest are
    // dropped (they are late by then). Only streams with several pictures in one packet (one
    // comes out per call) ever fill it.
    static constexpr std::size_t kMaxReadyBytes = std::size_t{64} << 20;

    explicit CAvcSoftDecoder(std::size_t memoryLimit = kDefaultMemoryLimit);
    ~CAvcSoftDecoder() override;
    CAvcSoftDecoder(const CAvcSoftDecoder&) = delete;
    CAvcSoftDecoder& operator=(const CAvcSoftDecoder&) = delete;

    const char* Name() const override { return kName; }
    // Fails with AVERROR_INVALIDDATA when the extradata is neither an avcC record with at least
    // one sequence parameter set nor Annex B bytes, or the decoder refuses its parameter sets.
    int Open(const AVCodecParameters& params) override;
    // Decodes every NAL unit of the packet; AVERROR_INVALIDDATA when any of them was damaged or
    // refused (the decoder goes on with the next packet), AVERROR(ENOMEM) when memory ran out.
    // Pictures carry the time of the packet they started in and show the cropped area.
    int Decode(const AVPacket* packet, bool& gotPicture) override;
    const DecodedPicture& Picture() const override { return m_picture; }
    // Forgets the decoder's state; the parameter sets of the configuration are read again at
    // the next packet.
    void Flush() override;

private:
    struct OwnedPicture {
        std::vector<std::uint8_t> bytes;  // Y, then U, then V, each packed to its width
        int width = 0;
        int height = 0;
        std::int64_t timestamp = kNoTime;
        bool stamped = false;
    };
    enum class NalResult { kDone, kDamaged, kEndOfPacket, kNoMemory };

    static void* AllocBlock(void* user, std::size_t size, std::int32_t kind);
    static void FreeBlock(void* user, void* block);
    static void OnCodedSize(void* owner, std::int32_t width, std::int32_t height);
    static void OnPictureComplete(void* owner);

    void ResetStream();
    int SetConfig(std::span<const std::uint8_t> extradata);
    int FeedConfig();
    int FeedParameterSet(std::span<const std::uint8_t> unit, std::int32_t wantedType);
    NalResult DecodeNal(std::span<const std::uint8_t> unit);
    NalResult DecodeSlice(std::span<const std::uint8_t> unit);
    bool TakeOutput();
    std::vector<std::uint8_t> PopReady();
    void Recycle(std::vector<std::uint8_t> bytes);
    void NotePacketTimes(const AVPacket& packet, int picturesStarted);
    void StampTakenPictures();
    int Present(bool& gotPicture);

    AvcHandle m_handle{};
    std::size_t m_memoryLimit;
    std::size_t m_memoryUsed = 0;
    bool m_opened = false;

    std::vector<std::uint8_t> m_extradata;  // our copy: the caller's bytes are never written
    bool m_avcConfig = false;
    int m_lengthSize = 0;  // 0: Annex B
    bool m_configFed = false;
    bool m_endOfStreamSent = false;
    std::int32_t m_picturesCompleted = 0;

    // Times of pictures started but not yet handed out; each picture leaving takes the smallest.
    std::multiset<std::int64_t> m_pendingTimes;
    int m_livePictures = 0;  // started and not yet taken out of the decoder
    int m_droppedUnstamped = 0;  // taken out, then dropped before they had their time
    bool m_inPicture = false;
    int m_picturesStarted = 0;  // in the packet being decoded
    std::int64_t m_lastPacketTime = kNoTime;
    std::int64_t m_lastTime = kNoTime;
    std::int64_t m_pictureStep = 0;

    std::deque<OwnedPicture> m_ready;
    std::size_t m_readyBytes = 0;
    OwnedPicture m_shown;
    std::vector<std::vector<std::uint8_t>> m_spare;
    DecodedPicture m_picture;
};

}  // namespace decoding
