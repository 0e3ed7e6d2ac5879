/*
 * Splits each H.264 packet into NAL units and drives a framework decoder node with them, one unit
 * per call. A unit is parked in m_unit, the marker object's Set calls back into MarkerSet, and
 * ProcessUnit passes the unit to the node. A changed picture serial then tells that a picture was
 * finished, and its plane pointers are handed up without copying. Open must succeed before Decode,
 * and the node must go before the marker class.
 */
#include "media/decode/avc_node_decoder.h"

#include <algorithm>
#include <span>

#include "media/decode/avc_nal.h"
#include "media/decode/ff_globals.h"
#include "media/decode/node_video_decoder.h"

namespace decoding {
namespace {

using port::framework::MarkerClassLease;
using port::framework::OwnedNode;

void CallProbeHook(int stage)
{
    // Loaded once into a local, so the pointer that is tested is also the one that is called.
    if (const DecoderProbeHook hook = ff_globals()->decoder_probe_hook.load())
        hook(stage);
}

// Only a size-checked configuration record counts; anything else is taken as start codes.
int NalLengthSize(const AVCodecParameters& params)
{
    if (!params.extradata || params.extradata_size <= 0)
        return 0;
    const std::span<const std::uint8_t> extradata(params.extradata,
                                                  static_cast<std::size_t>(params.extradata_size));
    // The low two bits hold the length size minus one: 0xFF gives 3 + 1 = 4.
    return IsAvcConfigRecord(extradata) ? (extradata[4] & 3) + 1 : 0;
}

}  // namespace

CAvcNodeDecoder::CAvcNodeDecoder(std::string name) : m_name(std::move(name)) {}

CAvcNodeDecoder::~CAvcNodeDecoder()
{
    Close();
}

int CAvcNodeDecoder::MarkerSet(FrameworkNode*, int id, const void* data, int)
{
    if (id != MARKER_PROCESS || !data)
        return 0;
    // The value is the decoder that drives the node.
    auto* self = const_cast<CAvcNodeDecoder*>(static_cast<const CAvcNodeDecoder*>(data));
    // HandUnit compares the answer with 1, so a refused unit and an unknown id both count as not
    // accepted.
    return self->ProcessUnit() ? 1 : 0;
}

bool CAvcNodeDecoder::ProcessUnit()
{
    // m_unit is set only while HandUnit is inside the marker's Set; a call at another time finds
    // no unit and is refused.
    if (!m_avc || !m_avc->Process || !m_unit || m_unitLength <= 0)
        return false;
    NodePacket unit;
    unit.data = m_unit;
    unit.length = m_unitLength;
    unit.singleUnit = 1;
    NodeDecodeControl control;
    control.skip = m_skip ? 1 : 0;
    const int result = m_avc->Process(m_avc, &unit, &control);
    // Read again after each unit, because TakeNewPicture checks and hands up this pitch.
    m_nodePitch = m_avc->lumaPitch;
    if (result != 0)
        return false;
    ++m_acceptedUnits;
    return true;
}

int CAvcNodeDecoder::Open(const AVCodecParameters& params)
{
    Close();
    // Drops the plane pointers that Picture() still held from the previous node.
    m_picture = DecodedPicture{};
    m_width = params.width;
    m_height = params.height;
    m_acceptedUnits = 0;
    FFGlobals* globals = ff_globals();
    // The next segment's head is being read: the running decoder keeps the node.
    if (globals->decoder_suspended != 0)
        return AVERROR(EBUSY);

    CallProbeHook(1);
    auto marker = std::make_unique<MarkerClassLease>(AVC_MARKER_CLASS, &CAvcNodeDecoder::MarkerSet);
    if (!marker->Object() || !Context())
        return AVERROR_DECODER_NOT_FOUND;
    OwnedNode node(NodeCreate(AVC_DECODER_CLASS));
    auto* avc = static_cast<AvcDecoderNode*>(node.Get());
    if (!avc || !avc->Set || !avc->Process)
        return AVERROR_DECODER_NOT_FOUND;

    NodeStreamFormat format = NodeStreamFormatOf(params, m_timeBase, FOURCC('A', 'V', 'C', '1'));
    if (avc->Set(avc, DECODER_STREAM_FORMAT, &format, sizeof format) != 0)
        return AVERROR_INVALIDDATA;  // the node ends before the marker class
    CallProbeHook(2);

    // The members are filled only after the node took the format, so a failed open leaves m_avc
    // null and Decode answers EINVAL.
    m_marker = std::move(marker);
    m_node = std::move(node);
    m_avc = avc;
    // The serial found here is the baseline: only a change from it counts as a picture.
    m_lastSerial = avc->pictureSerial;
    m_nodePitch = avc->lumaPitch;
    m_nodeLengthSize = NalLengthSize(params);
    m_nalLengthSize = m_nodeLengthSize;
    if (params.extradata && params.extradata_size > 0)
        m_config.assign(params.extradata, params.extradata + params.extradata_size);
    else
        m_config.clear();
    return 0;
}

void CAvcNodeDecoder::Close()
{
    m_avc = nullptr;
    if (ff_globals()->decoder_suspended != 0) {
        // The next segment's open is in progress: the node and its class stay.
        m_node.Release();
        if (m_marker)
            m_marker->Keep();
        m_marker.reset();
        return;
    }
    // The node goes first, as on a failed open.
    m_node.Reset();
    m_marker.reset();
}

int CAvcNodeDecoder::Decode(const AVPacket* packet, bool& gotPicture)
{
    gotPicture = false;
    if (!m_avc || !m_marker)
        return AVERROR(EINVAL);
    // The node keeps nothing back: there is nothing to drain.
    if (!packet || !packet->data || packet->size <= 0)
        return 0;
    std::size_t newConfigSize = 0;
    const std::uint8_t* newConfig = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &newConfigSize);
    // A repeated identical configuration is skipped. The four-iterator form also compares lengths,
    // so a longer record with the same beginning counts as changed.
    if (newConfig && newConfigSize > 0 &&
        !std::equal(newConfig, newConfig + newConfigSize, m_config.begin(), m_config.end()) &&
        !TakeNewConfig({newConfig, newConfigSize}))
        return AVERROR_INVALIDDATA;

    AvcNalIterator units({packet->data, static_cast<std::size_t>(packet->size)}, m_nalLengthSize);
    AvcNal nal;
    AvcNalIterator::Step step;
    while ((step = units.Next(nal)) == AvcNalIterator::Step::kUnit)
        HandUnit(nal, gotPicture);
    // Units before the break have already reached the node, but a picture they made is not
    // reported.
    if (step == AvcNalIterator::Step::kBroken) {
        gotPicture = false;
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

void CAvcNodeDecoder::HandUnit(const AvcNal& nal, bool& gotPicture)
{
    // A length-prefixed unit goes with its prefix in front, a start-code unit bare.
    std::span<const std::uint8_t> unit = nal.unit;
    // Sizes alone cannot tell the framings apart: a four-byte start code is as long as a four-byte
    // prefix, so the packets' own length size must match too.
    if (m_nodeLengthSize > 0 && nal.framed.size() == nal.unit.size() + m_nodeLengthSize &&
        m_nalLengthSize == m_nodeLengthSize) {
        unit = nal.framed;
    } else if (m_nodeLengthSize > 0) {
        // The packets' framing differs from the node's, so a big-endian prefix is built: with
        // length size 2, a unit of 300 bytes gets 01 2C, and one of 70000 does not fit 16 bits.
        // Four-byte prefixes skip the test, which also avoids shifting a 32-bit size by 32.
        const int bits = 8 * m_nodeLengthSize;
        if (bits < 32 && nal.unit.size() >> bits != 0)
            return;
        m_reframed.clear();
        for (int shift = bits - 8; shift >= 0; shift -= 8)
            m_reframed.push_back(static_cast<std::uint8_t>(nal.unit.size() >> shift));
        m_reframed.insert(m_reframed.end(), nal.unit.begin(), nal.unit.end());
        unit = m_reframed;
    }
    FrameworkNode* marker = m_marker->Object();
    m_unit = unit.data();
    m_unitLength = static_cast<int>(unit.size());
    const int accepted = marker->Set(marker, MARKER_PROCESS, this, sizeof *this);
    // The bytes belong to the packet or to m_reframed, so the pointer must not outlive this call.
    m_unit = nullptr;
    m_unitLength = 0;
    if (accepted == 1)
        TakeNewPicture(gotPicture);
}

bool CAvcNodeDecoder::TakeNewConfig(std::span<const std::uint8_t> config)
{
    // Parameter sets make no picture, so nothing comes of this call's picture flag.
    bool gotPicture = false;
    AvcConfig record;
    const bool avcRecord = IsAvcConfigRecord(config);
    // Checked before any member changes, so a record that does not read leaves the current
    // configuration and framing in place.
    if (avcRecord && !ReadAvcConfig(config, record))
        return false;
    m_config.assign(config.begin(), config.end());
    // Only the packets' framing changes; the node keeps the one from its open, and HandUnit
    // converts between the two.
    m_nalLengthSize = avcRecord ? record.lengthSize : 0;
    if (!avcRecord) {
        AvcNalIterator units(m_config, 0);
        AvcNal nal;
        while (units.Next(nal) == AvcNalIterator::Step::kUnit)
            HandUnit(nal, gotPicture);
        return true;
    }
    // The record's spans point into `config`, which outlives this call.
    for (const auto* sets : {&record.sequenceSets, &record.pictureSets})
        for (const auto& set : *sets)
            HandUnit(AvcNal{set, {}}, gotPicture);
    return true;
}

void CAvcNodeDecoder::TakeNewPicture(bool& gotPicture)
{
    const std::uint32_t serial = m_avc->pictureSerial;
    if (serial == m_lastSerial)
        return;  // a parameter set, SEI or part of a picture: nothing new to show
    // Recorded before the skip test, so a skipped picture does not show up as new once skipping
    // ends.
    m_lastSerial = serial;
    if (m_skip)
        return;
    // The chroma pitch is half the luma pitch, rounded down, and must cover half the width,
    // rounded up: width 853 needs 427, so pitch 853 (426) is refused and 854 passes.
    const bool planes = m_avc->planes[0] && m_avc->planes[1] && m_avc->planes[2];
    if (!planes || m_width <= 0 || m_height <= 0 || m_nodePitch < m_width ||
        m_nodePitch / 2 < (m_width + 1) / 2)
        return;
    // These pointers stay the node's memory, and a second picture from the same packet replaces
    // the first.
    m_picture.planes[0] = m_avc->planes[0];
    m_picture.planes[1] = m_avc->planes[1];
    m_picture.planes[2] = m_avc->planes[2];
    m_picture.pitches[0] = m_nodePitch;
    m_picture.pitches[1] = m_nodePitch / 2;
    m_picture.pitches[2] = m_nodePitch / 2;
    m_picture.width = m_width;
    m_picture.height = m_height;
    m_picture.timestamp = kNoTime;
    gotPicture = true;
}

void CAvcNodeDecoder::Flush()
{
    // A node has no flush; the last picture stays where it is until the next decode.
}

}  // namespace decoding
