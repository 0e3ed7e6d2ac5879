#include "media/decode/node_video_decoder.h"

#include <atomic>
#include <optional>

#include "media/decode/ff_globals.h"
#include "media/decode/ffmpeg_decoders.h"

namespace decoding {
namespace {

using port::framework::MarkerClassLease;
using port::framework::OwnedNode;

// FFGlobals::node_decoder_active is the claim: a hardware node may exist only once. The claim
// ends with the node, or with the block's reset after the playback.
class NodeClaim {
public:
    NodeClaim()
    {
        int expected = 0;
        m_held = ff_globals()->node_decoder_active.compare_exchange_strong(expected, 1);
    }
    ~NodeClaim()
    {
        if (m_held)
            ff_globals()->node_decoder_active = 0;
    }
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;
    bool Held() const { return m_held; }
    // The claim stays after this object (the node is kept, or FFGlobals now speaks for it).
    void Keep() { m_held = false; }

private:
    bool m_held = false;
};

// The decode call in progress on this thread: the node delivers its picture into it.
struct ActiveCall {
    const FrameworkNode* output = nullptr;
    FrameDescriptor picture{};
    bool delivered = false;
};

thread_local ActiveCall* t_activeCall = nullptr;

class ActiveCallScope {
public:
    explicit ActiveCallScope(ActiveCall& call) : m_previous(t_activeCall) { t_activeCall = &call; }
    ~ActiveCallScope() { t_activeCall = m_previous; }
    ActiveCallScope(const ActiveCallScope&) = delete;
    ActiveCallScope& operator=(const ActiveCallScope&) = delete;

private:
    ActiveCall* m_previous;
};

// A picture outside a decode call, or for another output node, is not ours to take.
int OnExternalFrame(void* outputNode, const FrameDescriptor* picture)
{
    ActiveCall* call = t_activeCall;
    if (!call || !picture || !picture->planes[0])
        return 0;
    if (outputNode && outputNode != call->output)
        return 0;
    call->picture = *picture;
    call->delivered = true;
    return 0;
}

}  // namespace

// Members are declared so that they end in the framework's order: the decoder node first, then
// its output node, then the marker class, then the claim.
struct CFamilyVideoDecoder::NodeState {
    NodeClaim claim;
    std::optional<MarkerClassLease> marker;
    OwnedNode output;
    OwnedNode decoder;
    NodeDecodeFn decode = nullptr;
    int pitch = 0;
};

bool FamilyTriesNode(CodecID id)
{
    switch (id) {
    case CODEC_ID_H263:
    case CODEC_ID_H263I:
    case CODEC_ID_MPEG4:
    case CODEC_ID_MSMPEG4V1:
    case CODEC_ID_MSMPEG4V2:
    case CODEC_ID_MSMPEG4V3:
    case CODEC_ID_FLV1:
        return true;
    default:
        return false;
    }
}

fourcc_t FamilyNodeFourCC(CodecID id)
{
    switch (id) {
    case CODEC_ID_H263: return FOURCC('H', '2', '6', '3');
    case CODEC_ID_H263I: return FOURCC('I', '2', '6', '3');
    case CODEC_ID_MPEG4: return FOURCC('D', 'I', 'V', 'X');
    case CODEC_ID_MSMPEG4V1:
    case CODEC_ID_MSMPEG4V2:
    case CODEC_ID_MSMPEG4V3: return FOURCC('M', 'P', '4', '3');
    default: return 0;
    }
}

NodeStreamFormat NodeStreamFormatOf(const AVCodecParameters& params, AVRational timeBase, fourcc_t fourcc)
{
    NodeStreamFormat format;
    format.rateNumerator = timeBase.den;
    format.rateDenominator = timeBase.num;
    if (params.extradata && params.extradata_size > 0) {
        format.extradata = params.extradata;
        format.extradataSize = params.extradata_size;
    }
    format.width = params.width;
    format.height = params.height;
    format.fourcc = fourcc;
    return format;
}

CFamilyVideoDecoder::CFamilyVideoDecoder(std::string name, CodecID id)
    : m_name(std::move(name)), m_id(id)
{
}

CFamilyVideoDecoder::~CFamilyVideoDecoder()
{
    CloseNode();
}

std::unique_ptr<CFamilyVideoDecoder::NodeState> CFamilyVideoDecoder::OpenNode(
    const AVCodecParameters& params) const
{
    // Without a size the node's pitch and pictures cannot be checked.
    if (params.width <= 0 || params.height <= 0)
        return nullptr;
    auto state = std::make_unique<NodeState>();
    if (!state->claim.Held())
        return nullptr;
    state->marker.emplace(MPEG4_MARKER_CLASS, nullptr);
    state->decoder = OwnedNode(NodeCreate(FamilyNodeFourCC(m_id)));
    FrameworkNode* decoder = state->decoder.Get();
    if (!decoder || !decoder->Set || !decoder->Get)
        return nullptr;
    state->output = OwnedNode(NodeCreate(PICTURE_OUTPUT_CLASS));
    auto* output = static_cast<PictureOutputNode*>(state->output.Get());
    if (!output)
        return nullptr;
    output->frameCallback = &OnExternalFrame;
    FrameworkNode* outputValue = output;
    if (decoder->Set(decoder, DECODER_OUTPUT_NODE, &outputValue, sizeof outputValue) != 0)
        return nullptr;

    NodeStreamFormat format = NodeStreamFormatOf(params, m_timeBase, FamilyNodeFourCC(m_id));
    if (decoder->Set(decoder, DECODER_STREAM_FORMAT, &format, sizeof format) != 0)
        return nullptr;

    // A node that says no pitch writes its rows at the coded width; one that says less than the
    // width (or a chroma pitch below the chroma width) cannot hold the picture.
    state->pitch = output->lumaPitch < 1 ? params.width + (params.width & 1) : output->lumaPitch;
    if (state->pitch < params.width || state->pitch / 2 < (params.width + 1) / 2)
        return nullptr;
    if (decoder->Get(decoder, DECODER_DIRECT_DECODE, &state->decode, sizeof state->decode) != 0 ||
        !state->decode)
        return nullptr;
    return state;
}

int CFamilyVideoDecoder::Open(const AVCodecParameters& params)
{
    CloseNode();
    m_ffmpeg.reset();
    m_picture = DecodedPicture{};
    m_width = params.width;
    m_height = params.height;
    FFGlobals* globals = ff_globals();
    if (FamilyTriesNode(m_id) && globals->decoder_suspended == 0)
        m_node = OpenNode(params);
    if (m_node) {
        m_node->claim.Keep();
        globals->node_output_pitch = m_node->pitch;
        globals->decoder_node = m_node->decoder.Get();
        globals->node_decode_fn = reinterpret_cast<void*>(m_node->decode);
        return 0;
    }
    m_ffmpeg = std::make_unique<CFFmpegVideoDecoder>(m_name);
    return m_ffmpeg->Open(params);
}

void CFamilyVideoDecoder::CloseNode()
{
    if (!m_node)
        return;
    FFGlobals* globals = ff_globals();
    if (globals->decoder_suspended != 0) {
        // The next segment's open is in progress: the node and its class stay.
        m_node->decoder.Release();
        m_node->output.Release();
        if (m_node->marker)
            m_node->marker->Keep();
        m_node.reset();
        return;
    }
    // The claim is released only when the block still speaks of this node (a reset after the
    // playback may have handed it to someone else).
    void* mine = m_node->decoder.Get();
    const bool ownsClaim = globals->decoder_node.compare_exchange_strong(mine, nullptr);
    m_node.reset();
    if (ownsClaim) {
        globals->node_decode_fn = nullptr;
        globals->node_output_pitch = 0;
        globals->node_decoder_active = 0;
    }
}

int CFamilyVideoDecoder::Decode(const AVPacket* packet, bool& gotPicture)
{
    gotPicture = false;
    if (m_node)
        return DecodeWithNode(packet, gotPicture);
    if (!m_ffmpeg)
        return AVERROR(EINVAL);
    return m_ffmpeg->Decode(packet, gotPicture);
}

int CFamilyVideoDecoder::DecodeWithNode(const AVPacket* packet, bool& gotPicture)
{
    // The node keeps nothing back: there is nothing to drain.
    if (!packet || !packet->data || packet->size <= 0)
        return 0;
    NodePacket unit;
    unit.data = packet->data;
    unit.length = packet->size;
    NodeDecodeControl control;
    control.skip = m_skip ? 1 : 0;
    ActiveCall call;
    call.output = m_node->output.Get();
    int result = 0;
    {
        ActiveCallScope scope(call);
        result = m_node->decode(m_node->decoder.Get(), &unit, &control);
    }
    if (result != 0 || control.skip != 0 || !call.delivered)
        return 0;
    const FrameDescriptor& delivered = call.picture;
    if (!delivered.planes[0] || !delivered.planes[1] || !delivered.planes[2])
        return 0;
    const int pitch = m_node->pitch;
    m_picture.planes[0] = delivered.planes[0];
    m_picture.planes[1] = delivered.planes[1];
    m_picture.planes[2] = delivered.planes[2];
    m_picture.pitches[0] = pitch;
    m_picture.pitches[1] = pitch / 2;
    m_picture.pitches[2] = pitch / 2;
    m_picture.width = m_width;
    m_picture.height = m_height;
    m_picture.timestamp = kNoTime;
    gotPicture = true;
    return 0;
}

const DecodedPicture& CFamilyVideoDecoder::Picture() const
{
    if (m_ffmpeg)
        return m_ffmpeg->Picture();
    return m_picture;
}

void CFamilyVideoDecoder::Flush()
{
    // A node has no flush; its last picture stays where it is until the next decode.
    if (m_ffmpeg)
        m_ffmpeg->Flush();
}

std::unique_ptr<CVideoDecoder> MakeFamilyVideoDecoder(const std::string& name, CodecID id)
{
    return std::make_unique<CFamilyVideoDecoder>(name, id);
}

}  // namespace decoding
