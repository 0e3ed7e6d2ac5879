/*
 * Feeds H.264 packets unit by unit to the avcdec C decoder and hands its pictures out as packed,
 * cropped copies with timestamps. The configuration's parameter sets go in first, then DecodeNal
 * routes each unit of a packet, and DecodeSlice takes pictures out when a slice needs room. Copies
 * wait in m_ready until Present moves one per call into m_shown. The decoder is given no times, so
 * its hooks count the pictures that start, and after each packet NotePacketTimes and then
 * StampTakenPictures match pictures to packet times.
 */
#include "media/decode/avc_soft_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "media/decode/avc_nal.h"
#include "media/decode/decoder_memory.h"

namespace decoding {
namespace {

// NAL unit types the glue dispatches on.
constexpr std::int32_t kNalSlice = 1;
constexpr std::int32_t kNalIdrSlice = 5;
constexpr std::int32_t kNalSei = 6;
constexpr std::int32_t kNalSequenceSet = 7;
constexpr std::int32_t kNalPictureSet = 8;
constexpr std::int32_t kNalEndOfSequence = 10;
constexpr std::int32_t kNalEndOfStream = 11;
constexpr std::int32_t kNalFiller = 12;

// Picture buffers held for reuse; Recycle lets one beyond these be freed.
constexpr std::size_t kSpareBuffers = 4;

// A slice asks for at most one picture per store before it fits; more means the decoder is
// stuck, and the slice is given up.
constexpr int kMaxOutputsPerSlice = 64;

// A time moved on by a step; kNoTime when a damaged stream's times would overflow.
std::int64_t Later(std::int64_t time, std::int64_t step)
{
    std::int64_t later = 0;
    // The result is tested against kNoTime too, so a sum that happens to hit the marker is not
    // mistaken for a real time.
    if (time == kNoTime || __builtin_add_overflow(time, step, &later) || later == kNoTime)
        return kNoTime;
    return later;
}

std::span<const std::uint8_t> BytesOf(const std::uint8_t* data, int size)
{
    // A negative size must stop here: cast to size_t it would become a huge length.
    if (!data || size <= 0)
        return {};
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace

CAvcSoftDecoder::CAvcSoftDecoder(std::size_t memoryLimit) : m_memoryLimit(memoryLimit)
{
    // The C decoder reaches this object through plain pointers, so the object must stay at one
    // address; the deleted copy operations keep it there.
    m_handle.alloc_user = this;
    m_handle.alloc_cb = &CAvcSoftDecoder::AllocBlock;
    m_handle.free_cb = &CAvcSoftDecoder::FreeBlock;
    m_handle.hooks.owner = this;
    m_handle.hooks.set_coded_size = &CAvcSoftDecoder::OnCodedSize;
    m_handle.hooks.picture_complete = &CAvcSoftDecoder::OnPictureComplete;
}

CAvcSoftDecoder::~CAvcSoftDecoder()
{
    // The handle's blocks go back through FreeBlock, which still uses m_memoryUsed, so this runs
    // in the body, while the members are alive.
    avcdec_cleanup(&m_handle);
}

void* CAvcSoftDecoder::AllocBlock(void* user, std::size_t size, std::int32_t kind)
{
    auto* self = static_cast<CAvcSoftDecoder*>(user);
    // Written as a subtraction because m_memoryUsed + size could wrap round. It relies on
    // m_memoryUsed never passing m_memoryLimit.
    if (size > self->m_memoryLimit - self->m_memoryUsed)
        return nullptr;
    void* block = AllocateDecoderBlock(size, kind);
    if (block)
        self->m_memoryUsed += size;
    return block;
}

void CAvcSoftDecoder::FreeBlock(void* user, void* block)
{
    if (!block)
        return;
    // The size is read before the block is freed. The count stays right only while
    // DecoderBlockSize gives the size AllocBlock was asked for.
    static_cast<CAvcSoftDecoder*>(user)->m_memoryUsed -= DecoderBlockSize(block);
    FreeDecoderBlock(block);
}

// Called after every slice the decoder took into a picture: the first one starts a picture.
void CAvcSoftDecoder::OnCodedSize(void* owner, std::int32_t, std::int32_t)
{
    auto* self = static_cast<CAvcSoftDecoder*>(owner);
    // Further slices of the same picture end here, so a picture of four slices counts once.
    // OnPictureComplete clears the flag for the next one.
    if (self->m_inPicture)
        return;
    self->m_inPicture = true;
    ++self->m_picturesStarted;
    ++self->m_livePictures;
}

void CAvcSoftDecoder::OnPictureComplete(void* owner)
{
    static_cast<CAvcSoftDecoder*>(owner)->m_inPicture = false;
}

// Brings decoding back to the state before the first packet. m_extradata and m_lengthSize stay,
// and with m_configFed false the next Decode feeds the same configuration again. m_shown is left
// alone too, so the picture last handed out remains readable.
void CAvcSoftDecoder::ResetStream()
{
    avcdec_cleanup(&m_handle);
    m_configFed = false;
    m_endOfStreamSent = false;
    m_pendingTimes.clear();
    m_livePictures = 0;
    m_droppedUnstamped = 0;
    m_inPicture = false;
    m_picturesStarted = 0;
    m_lastPacketTime = kNoTime;
    m_lastTime = kNoTime;
    while (!m_ready.empty())
        Recycle(PopReady());
}

// Keeps a few picture buffers for the next pictures, so steady decoding allocates nothing.
void CAvcSoftDecoder::Recycle(std::vector<std::uint8_t> bytes)
{
    if (bytes.capacity() > 0 && m_spare.size() < kSpareBuffers)
        m_spare.push_back(std::move(bytes));
}

// Takes the oldest waiting picture's buffer and keeps m_readyBytes in step with the queue. The
// queue must not be empty. Width, height and time go with the popped entry, so a caller that needs
// them copies them first.
std::vector<std::uint8_t> CAvcSoftDecoder::PopReady()
{
    std::vector<std::uint8_t> bytes = std::move(m_ready.front().bytes);
    m_readyBytes -= bytes.size();
    m_ready.pop_front();
    return bytes;
}

int CAvcSoftDecoder::Open(const AVCodecParameters& params)
{
    ResetStream();
    // Stays false until the whole configuration is accepted, so after a failed open Decode answers
    // AVERROR(EINVAL).
    m_opened = false;
    const int result = SetConfig(BytesOf(params.extradata, params.extradata_size));
    if (result < 0)
        return result;
    // The parameter sets go in now, so that a configuration the decoder refuses fails the open.
    const int fed = FeedConfig();
    if (fed < 0)
        return fed;
    m_opened = true;
    return 0;
}

// Checks the form of the configuration and stores a copy; the decoder sees it only in FeedConfig.
// The members change only after the checks, so refused bytes leave the earlier configuration in
// place. Empty extradata is accepted as Annex B, where the parameter sets can come inside the
// packets.
int CAvcSoftDecoder::SetConfig(std::span<const std::uint8_t> extradata)
{
    if (IsAvcConfigRecord(extradata)) {
        AvcConfig config;
        // Without a sequence parameter set the configuration cannot start a stream.
        if (!ReadAvcConfig(extradata, config) || config.sequenceSets.empty())
            return AVERROR_INVALIDDATA;
        m_avcConfig = true;
        m_lengthSize = config.lengthSize;
    } else if (extradata.empty() || StartsWithStartCode(extradata)) {
        m_avcConfig = false;
        m_lengthSize = 0;
    } else {
        return AVERROR_INVALIDDATA;
    }
    m_extradata.assign(extradata.begin(), extradata.end());
    m_configFed = false;
    return 0;
}

int CAvcSoftDecoder::FeedParameterSet(std::span<const std::uint8_t> unit, std::int32_t wantedType)
{
    std::int32_t type = 0;
    std::int32_t refIdc = 0;
    // DecodeNal would take any unit type, so the type is checked first: a slice listed among the
    // parameter sets must not be decoded as one.
    if (unit.empty() ||
        avcdec_nal_header(unit.data(), static_cast<std::int32_t>(unit.size()), &type, &refIdc) != 1 ||
        type != wantedType)
        return AVERROR_INVALIDDATA;
    const NalResult result = DecodeNal(unit);
    if (result == NalResult::kNoMemory)
        return AVERROR(ENOMEM);
    return result == NalResult::kDone ? 0 : AVERROR_INVALIDDATA;
}

int CAvcSoftDecoder::FeedConfig()
{
    if (m_avcConfig) {
        AvcConfig config;
        if (!ReadAvcConfig(m_extradata, config))
            return AVERROR_INVALIDDATA;
        // Sequence sets go in before picture sets, because a picture set refers to a sequence set
        // by its identifier.
        for (const auto& unit : config.sequenceSets) {
            if (const int result = FeedParameterSet(unit, kNalSequenceSet); result < 0)
                return result;
        }
        for (const auto& unit : config.pictureSets) {
            if (const int result = FeedParameterSet(unit, kNalPictureSet); result < 0)
                return result;
        }
    } else {
        // Annex B extradata: its parameter sets count, anything else in it is passed over.
        AvcNalIterator units(m_extradata, 0);
        AvcNal nal;
        while (units.Next(nal) == AvcNalIterator::Step::kUnit) {
            // The low five bits of the first byte are the unit type: 0x67 & 0x1f is 7, a sequence
            // parameter set.
            const std::int32_t type = nal.unit[0] & 0x1f;
            if (type != kNalSequenceSet && type != kNalPictureSet)
                continue;
            if (const int result = FeedParameterSet(nal.unit, type); result < 0)
                return result;
        }
    }
    // Set only when every set went in; after a failure the next packet tries the whole
    // configuration again.
    m_configFed = true;
    return 0;
}

// Sends one unit to the decoder call for its type and reduces the status to what Decode must do
// next: go on, go on but report damage, stop reading the packet, or give up for lack of memory.
CAvcSoftDecoder::NalResult CAvcSoftDecoder::DecodeNal(std::span<const std::uint8_t> unit)
{
    const auto length = static_cast<std::int32_t>(unit.size());
    std::int32_t type = 0;
    std::int32_t refIdc = 0;
    if (unit.empty() || avcdec_nal_header(unit.data(), length, &type, &refIdc) != 1)
        return NalResult::kDamaged;  // the forbidden bit is set
    std::int32_t status = AVCDEC_OK;
    switch (type) {
    case kNalSequenceSet:
        status = avcdec_seq_param_set(&m_handle, unit.data(), length);
        break;
    case kNalPictureSet:
        status = avcdec_pic_param_set(&m_handle, unit.data(), length);
        break;
    case kNalSei:
        status = avcdec_sei(&m_handle, unit.data(), length);
        break;
    case kNalSlice:
    case kNalIdrSlice:
        return DecodeSlice(unit);
    case kNalEndOfSequence:
    case kNalEndOfStream:
    case kNalFiller:
        // Decode leaves its loop on this result, so units after this one in the packet are not
        // read; it is not an error.
        return NalResult::kEndOfPacket;
    default:
        // Delimiters, data partitions and extensions carry nothing this decoder reads.
        return NalResult::kDone;
    }
    if (status == AVCDEC_NO_MEMORY)
        return NalResult::kNoMemory;
    return status == AVCDEC_OK ? NalResult::kDone : NalResult::kDamaged;
}

// Decodes one slice, making room when the decoder asks for it. On AVCDEC_NEED_OUTPUT the slice has
// not been taken yet, so one picture is copied out and the same bytes are offered again.
CAvcSoftDecoder::NalResult CAvcSoftDecoder::DecodeSlice(std::span<const std::uint8_t> unit)
{
    const auto length = static_cast<std::int32_t>(unit.size());
    std::int32_t status = avcdec_decode_slice(&m_handle, unit.data(), length, &m_picturesCompleted);
    for (int outputs = 0; status == AVCDEC_NEED_OUTPUT; ++outputs) {
        // The picture leaves the store before the same slice comes again and may reuse it.
        if (outputs >= kMaxOutputsPerSlice || !TakeOutput())
            return NalResult::kDamaged;
        status = avcdec_decode_slice(&m_handle, unit.data(), length, &m_picturesCompleted);
    }
    if (status == AVCDEC_OK || status == AVCDEC_PICTURE_DONE)
        return NalResult::kDone;
    return status == AVCDEC_NO_MEMORY ? NalResult::kNoMemory : NalResult::kDamaged;
}

// Copies the decoder's next picture out (its store may be reused by the next slice): the
// visible area only. False when no picture waits.
bool CAvcSoftDecoder::TakeOutput()
{
    AvcOutputPicture out{};
    std::int32_t store = 0;
    std::int32_t released = 0;
    if (avcdec_get_output(&m_handle, &store, &released, &out) != 1)
        return false;
    // The count drops even when the picture turns out to have nothing to show, since
    // StampTakenPictures uses it to decide how many times are still needed. It is held at zero.
    m_livePictures = std::max(0, m_livePictures - 1);
    if (!out.y || !out.u || !out.v || out.width <= 0 || out.height <= 0)
        return true;  // nothing to show; the picture still left the decoder
    int left = out.crop_left;
    int top = out.crop_top;
    int right = out.crop_right;
    int bottom = out.crop_bottom;
    // The crop edges are inclusive, so right may be at most width - 1. Edges that don't fit would
    // make the copy read outside the planes; the whole picture is shown instead.
    if (left < 0 || top < 0 || left > right || top > bottom || right >= out.width ||
        bottom >= out.height) {
        left = top = 0;
        right = out.width - 1;
        bottom = out.height - 1;
    }
    // For a 1920x1088 picture with crop_bottom 1079 and no other cropping, this gives 1920x1080,
    // chroma planes of 960x540, and 2073600 + 2 * 518400 = 3110400 bytes.
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    // Rounded up, so an odd width or height keeps its last chroma sample. Present computes the
    // plane offsets with the same rounding, and the two must agree.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const auto lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto chromaBytes = static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight);

    OwnedPicture picture;
    if (!m_spare.empty()) {
        picture.bytes = std::move(m_spare.back());
        m_spare.pop_back();
    }
    picture.bytes.resize(lumaBytes + 2 * chromaBytes);
    picture.width = width;
    picture.height = height;
    std::uint8_t* to = picture.bytes.data();
    // The source rows are as long as the coded width, while the copy is packed to the visible
    // width; hence the copy row by row.
    const auto pitch = static_cast<std::size_t>(out.width);
    for (int row = 0; row < height; ++row, to += width)
        std::memcpy(to, out.y + (static_cast<std::size_t>(top + row) * pitch) + left,
                    static_cast<std::size_t>(width));
    const std::size_t chromaPitch = pitch / 2;
    for (const std::uint8_t* plane : {out.u, out.v}) {
        for (int row = 0; row < chromaHeight; ++row, to += chromaWidth)
            std::memcpy(to, plane + (static_cast<std::size_t>(top / 2 + row) * chromaPitch) + left / 2,
                        static_cast<std::size_t>(chromaWidth));
    }
    m_readyBytes += picture.bytes.size();
    m_ready.push_back(std::move(picture));
    // At 3110400 bytes a picture, 21 fit in kMaxReadyBytes and the 22nd pushes the oldest out. The
    // newest always stays, even if it is larger than the limit by itself.
    while (m_readyBytes > kMaxReadyBytes && m_ready.size() > 1) {
        // The oldest is late by now; its time goes with it.
        if (!m_ready.front().stamped)
            ++m_droppedUnstamped;
        Recycle(PopReady());
    }
    return true;
}

// The pictures that started in this packet take its time; several in one packet share its
// duration.
void CAvcSoftDecoder::NotePacketTimes(const AVPacket& packet, int picturesStarted)
{
    // The presentation time is preferred; the decoding time stands in when there is none. With
    // neither, no time is queued and StampTakenPictures continues from the last picture.
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time == AV_NOPTS_VALUE)
        return;
    std::int64_t duration = packet.duration;
    // A packet without a duration gets the distance from the packet before it. The subtraction
    // stores its result in duration as part of the condition, and the body runs only when it
    // overflowed. If time did not move forward, duration stays at zero or less and the earlier
    // m_pictureStep is kept.
    if (duration <= 0 && m_lastPacketTime != kNoTime && time > m_lastPacketTime &&
        __builtin_sub_overflow(time, m_lastPacketTime, &duration))
        duration = 0;
    m_lastPacketTime = time;
    if (picturesStarted <= 0)
        return;
    if (duration > 0)
        m_pictureStep = duration / picturesStarted;
    std::int64_t pictureTime = time;
    // Two pictures starting in a packet at 1000 with duration 80 get a step of 40 and the times
    // 1000 and 1040.
    for (int i = 0; i < picturesStarted && pictureTime != kNoTime; ++i) {
        m_pendingTimes.insert(pictureTime);
        pictureTime = Later(pictureTime, m_pictureStep);
    }
}

// Gives the pictures taken out since the last call their times, then forgets times that no
// picture in the decoder can claim any more (pictures the stream lost).
void CAvcSoftDecoder::StampTakenPictures()
{
    // Dropped pictures left the decoder before those still waiting unstamped, so the smallest
    // times are theirs and go first. Otherwise each later picture would show too early.
    for (; m_droppedUnstamped > 0 && !m_pendingTimes.empty(); --m_droppedUnstamped)
        m_pendingTimes.erase(m_pendingTimes.begin());
    m_droppedUnstamped = 0;
    for (OwnedPicture& picture : m_ready) {
        if (picture.stamped)
            continue;
        picture.stamped = true;
        // The set is sorted, so pictures leaving in display order take rising times even when
        // their packets came in decoding order.
        if (!m_pendingTimes.empty()) {
            picture.timestamp = *m_pendingTimes.begin();
            m_pendingTimes.erase(m_pendingTimes.begin());
        } else {
            picture.timestamp = Later(m_lastTime, m_pictureStep);
        }
        m_lastTime = picture.timestamp;
    }
    // With 40, 80 and 120 pending and one picture still inside, 40 and 80 are dropped and 120 is
    // kept for it.
    while (m_pendingTimes.size() > static_cast<std::size_t>(m_livePictures))
        m_pendingTimes.erase(m_pendingTimes.begin());
}

// Moves the oldest waiting picture into m_shown and points m_picture at its planes. An empty queue
// is no error: gotPicture stays false and 0 is returned.
int CAvcSoftDecoder::Present(bool& gotPicture)
{
    if (m_ready.empty())
        return 0;
    // The buffer shown until now may be filled by the next picture, so plane pointers from an
    // earlier Picture() hold only until this point.
    Recycle(std::move(m_shown.bytes));
    // A reference into the queue: its fields are copied before PopReady removes the entry.
    const OwnedPicture& next = m_ready.front();
    m_shown.width = next.width;
    m_shown.height = next.height;
    m_shown.timestamp = next.timestamp;
    m_shown.stamped = next.stamped;
    m_shown.bytes = PopReady();
    const std::size_t lumaBytes = static_cast<std::size_t>(m_shown.width) * m_shown.height;
    const int chromaWidth = (m_shown.width + 1) / 2;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * ((m_shown.height + 1) / 2);
    const std::uint8_t* base = m_shown.bytes.data();
    m_picture.planes[0] = base;
    m_picture.planes[1] = base + lumaBytes;
    m_picture.planes[2] = base + lumaBytes + chromaBytes;
    m_picture.pitches[0] = m_shown.width;
    m_picture.pitches[1] = chromaWidth;
    m_picture.pitches[2] = chromaWidth;
    m_picture.width = m_shown.width;
    m_picture.height = m_shown.height;
    m_picture.timestamp = m_shown.timestamp;
    gotPicture = true;
    return 0;
}

int CAvcSoftDecoder::Decode(const AVPacket* packet, bool& gotPicture)
{
    gotPicture = false;
    if (!m_opened)
        return AVERROR(EINVAL);
    // A null packet drains the decoder. The caller repeats the call until gotPicture stays false.
    if (!packet) {
        // The end of input: the picture in progress is finished, then one picture per call.
        if (!m_endOfStreamSent) {
            m_endOfStreamSent = true;
            avcdec_end_of_stream(&m_handle, &m_picturesCompleted);
        }
        // Pictures already waiting are older than those still in the decoder, so they go out
        // first.
        if (m_ready.empty() && TakeOutput())
            StampTakenPictures();
        return Present(gotPicture);
    }
    // Input after a drain starts a new run, whose end must be signalled to the decoder again.
    m_endOfStreamSent = false;

    std::size_t newConfigSize = 0;
    const std::uint8_t* newConfig = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &newConfigSize);
    // Side data that repeats the current configuration is ignored, so the parameter sets are not
    // fed again. A changed one clears m_configFed and goes in below, before the packet's own
    // units.
    if (newConfig && newConfigSize > 0 && newConfigSize <= INT32_MAX &&
        !std::equal(newConfig, newConfig + newConfigSize, m_extradata.begin(), m_extradata.end())) {
        const int result = SetConfig({newConfig, newConfigSize});
        if (result < 0)
            return result;
    }
    if (!m_configFed) {
        const int result = FeedConfig();
        if (result < 0)
            return result;
    }
    const std::span<const std::uint8_t> bytes = BytesOf(packet->data, packet->size);
    if (bytes.empty())
        return AVERROR_INVALIDDATA;

    m_picturesStarted = 0;
    bool damaged = false;
    AvcNalIterator units(bytes, m_lengthSize);
    AvcNal nal;
    AvcNalIterator::Step step = AvcNalIterator::Step::kEnd;
    bool endOfPacket = false;
    while (!endOfPacket && (step = units.Next(nal)) == AvcNalIterator::Step::kUnit) {
        switch (DecodeNal(nal.unit)) {
        case NalResult::kDone:
            break;
        case NalResult::kDamaged:
            // One bad unit does not stop the loop; later slices of the packet may still decode.
            damaged = true;
            break;
        case NalResult::kEndOfPacket:
            endOfPacket = true;
            break;
        case NalResult::kNoMemory:
            return AVERROR(ENOMEM);
        }
    }
    if (!endOfPacket && step == AvcNalIterator::Step::kBroken)
        damaged = true;
    // The packet's times must be queued before stamping, since a picture can start and leave
    // within one packet. Both steps run for a damaged packet too: its pictures stay in m_ready and
    // a later call presents them.
    NotePacketTimes(*packet, m_picturesStarted);
    StampTakenPictures();
    if (damaged)
        return AVERROR_INVALIDDATA;
    return Present(gotPicture);
}

void CAvcSoftDecoder::Flush()
{
    // Waiting pictures are discarded as well. m_opened is kept, so decoding continues without
    // another Open.
    ResetStream();
}

}  // namespace decoding
