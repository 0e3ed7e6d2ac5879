/*
 * Puts decoder classes of its own behind the framework's node interface and decodes through
 * FFmpeg. The constructor publishes the object in g_instance and registers the classes; creating a
 * node then fills its record's entry points and adds a Node to m_live. Entry points get only the
 * record pointer, so those that need state look it up through Instance() and Find. A stream format
 * has to be set before decoding, because that step opens the decoder and sizes the planes. m_mutex
 * guards the knobs, the logs and m_live, but not what a Node holds.
 */
#include "tests/support/fake_decoder_nodes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "media/decode/av_resources.h"
#include "media/decode/ffmpeg_decoders.h"

namespace testsupport {
namespace {

constexpr fourcc_t kDivx = FOURCC('D', 'I', 'V', 'X');
constexpr fourcc_t kH263 = FOURCC('H', '2', '6', '3');
constexpr fourcc_t kI263 = FOURCC('I', '2', '6', '3');
constexpr fourcc_t kMp43 = FOURCC('M', 'P', '4', '3');
constexpr fourcc_t kFamilyClasses[] = {kDivx, kH263, kI263, kMp43};

// Claimed by the constructor and cleared at the end of the destructor. The entry points are plain
// functions with no context argument, so this pointer is their way to the fake.
std::atomic<CFakeDecoderNodes*> g_instance{nullptr};
// Set while the fake registers its classes: the create calls then make class objects.
thread_local bool t_registering = false;

// A class without a decoder, such as the picture output class, gives null, which Node::Open turns
// into a refusal.
const char* FFmpegName(fourcc_t classId)
{
    switch (classId) {
    case kDivx: return "mpeg4";
    case kH263: return "h263";
    case kI263: return "h263i";
    case kMp43: return "msmpeg4";
    case AVC_DECODER_CLASS: return "h264";
    default: return nullptr;
    }
}

// The longest result, "0xffffffff", takes 11 bytes with its terminator, so 16 are enough.
std::string PropertyText(int id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(id));
    return text;
}

}  // namespace

// State kept beside one framework record. m_live owns the Node; record and output are borrowed
// pointers that are not deleted here.
struct CFakeDecoderNodes::Node {
    fourcc_t classId = 0;
    FrameworkNode* record = nullptr;
    PictureOutputNode* output = nullptr;
    std::unique_ptr<decoding::CFFmpegVideoDecoder> decoder;
    decoding::CodecParametersPtr params;
    // Allocated once and reused by each Decode call, which checks for a failed allocation.
    decoding::PacketPtr packet{av_packet_alloc()};
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::vector<std::uint8_t> planes;
    // Atomic because the decode entries count without m_mutex while DecodeCalls may read from
    // another thread.
    std::atomic<int> calls{0};
    int nalLengthSize = 0;              // 0: the NAL units come without a length prefix
    std::vector<std::uint8_t> pending;  // non-slice NAL units until the next slice

    std::uint8_t* Y() { return planes.data(); }
    // The three planes lie one after the other in a single buffer. At 320x240 with pitch 352, U
    // starts at 352 * 240 = 84480 and V at 84480 + 176 * 120 = 105600. Heights round up for
    // chroma, so an odd last luma row still has its chroma row.
    std::uint8_t* U() { return Y() + static_cast<std::size_t>(pitch) * height; }
    std::uint8_t* V() { return U() + static_cast<std::size_t>(pitch / 2) * ((height + 1) / 2); }

    // Opens the FFmpeg decoder and the picture store for the format; false when it cannot.
    bool Open(const NodeStreamFormat& format, const FakeNodeKnobs& knobs)
    {
        const char* name = FFmpegName(classId);
        const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
        if (!codec || format.width <= 0 || format.height <= 0)
            return false;
        params.reset(avcodec_parameters_alloc());
        params->codec_type = AVMEDIA_TYPE_VIDEO;
        params->codec_id = codec->id;
        params->width = format.width;
        params->height = format.height;
        if (format.extradata && format.extradataSize > 0) {
            const auto size = static_cast<std::size_t>(format.extradataSize);
            // FFmpeg wants zeroed padding after the extradata and frees it together with the
            // parameters, so it has to come from FFmpeg's allocator. The size stored below leaves
            // the padding out.
            params->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(params->extradata, format.extradata, size);
            params->extradata_size = format.extradataSize;
            // A first byte of 1 marks an AVC configuration record, whose byte 4 holds the NAL
            // length size minus one in its low two bits: 0xFF gives 3 + 1 = 4. Only AvcProcess
            // uses the result.
            if (size >= 7 && format.extradata[0] == 1)
                nalLengthSize = (format.extradata[4] & 3) + 1;
        }
        decoder = std::make_unique<decoding::CFFmpegVideoDecoder>(name);
        if (decoder->Open(*params) < 0)
            return false;
        width = format.width;
        height = format.height;
        // An even pitch lets pitch / 2 hold the rounded-up chroma width: width 175 becomes 176,
        // and its 88 chroma samples fit exactly.
        const int even = width + (width & 1);
        // Negative padding counts as 0 and odd padding loses its lowest bit, so 33 adds 32 and the
        // pitch stays even.
        pitch = knobs.reportNoPitch ? even : even + (std::max(knobs.pitchPadding, 0) & ~1);
        planes.assign(static_cast<std::size_t>(pitch) * height +
                          2 * static_cast<std::size_t>(pitch / 2) * ((height + 1) / 2),
                      0);
        return true;
    }

    // Decodes one packet into the store; got says whether a picture came out.
    int Decode(const std::uint8_t* data, int size, bool& got)
    {
        // Cleared first so that each early return reports no picture. A result that is not
        // negative with got still false means the packet was taken but no picture came out.
        got = false;
        // Without a decoder no format was opened, so there are no planes to copy into either.
        if (!decoder || !packet || size <= 0 || av_new_packet(packet.get(), size) < 0)
            return -1;
        // The packet's own buffer carries the padding FFmpeg reads past the end, so callers may
        // pass unpadded data.
        std::memcpy(packet->data, data, static_cast<std::size_t>(size));
        const int result = decoder->Decode(packet.get(), got);
        av_packet_unref(packet.get());
        if (result < 0 || !got)
            return result;
        const decoding::DecodedPicture& picture = decoder->Picture();
        // The planes were sized from the format, not from the stream. A larger picture is cropped
        // to them, and a smaller one leaves the remaining samples as they were.
        const int rows = std::min(picture.height, height);
        const int columns = std::min(picture.width, width);
        for (int row = 0; row < rows; ++row)
            std::memcpy(Y() + static_cast<std::size_t>(row) * pitch,
                        picture.planes[0] + static_cast<std::ptrdiff_t>(row) * picture.pitches[0],
                        static_cast<std::size_t>(columns));
        // Chroma has half the rows and columns, rounded up: 5 luma rows need 3 chroma rows. The
        // source has its own pitches, so the copy goes row by row.
        for (int row = 0; row < (rows + 1) / 2; ++row) {
            const auto at = static_cast<std::size_t>(row) * (pitch / 2);
            std::memcpy(U() + at, picture.planes[1] + static_cast<std::ptrdiff_t>(row) * picture.pitches[1],
                        static_cast<std::size_t>((columns + 1) / 2));
            std::memcpy(V() + at, picture.planes[2] + static_cast<std::ptrdiff_t>(row) * picture.pitches[2],
                        static_cast<std::size_t>((columns + 1) / 2));
        }
        return 0;
    }

    // With noPictureAfter 2 and noPictureCalls 3, calls 3, 4 and 5 are withheld and call 6
    // delivers again. With noPictureCalls 0 the range is empty.
    bool Withheld(int call, const FakeNodeKnobs& knobs) const
    {
        return call > knobs.noPictureAfter && call <= knobs.noPictureAfter + knobs.noPictureCalls;
    }
};

namespace {

// Null when no fake exists or the record is not live. The result is used after Find has released
// the lock, so the node must not be deleted while one of its entry points runs.
CFakeDecoderNodes::Node* FindNode(const FrameworkNode* record)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    return fake ? fake->Find(record) : nullptr;
}

// The Set entry of class objects and of output nodes, which take no properties.
int NotSupported(FrameworkNode*, int, const void*, int)
{
    return ERR_NOT_SUPPORTED;
}

// The Get entry of class objects and of AVC nodes.
int NothingToGet(FrameworkNode*, int, void*, int)
{
    return ERR_NOT_SUPPORTED;
}

// Reads a value a caller passed by address.
template <typename T>
bool Load(T& value, const void* data, int size)
{
    if (!data || size != static_cast<int>(sizeof(T)))
        return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

// Counterpart of Load for Get calls. The size must match exactly, so a buffer meant for another
// type is refused and left untouched.
template <typename T>
bool Store(const T& value, void* data, int size)
{
    if (!data || size != static_cast<int>(sizeof(T)))
        return false;
    std::memcpy(data, &value, sizeof(T));
    return true;
}

// What callers are told, which can differ from how the rows really lie. With pitch 352 and
// reportedPitch 100 this says 100 while rows stay 352 bytes apart. reportNoPitch wins over
// reportedPitch, and a reportedPitch of 0 is passed on as given.
int ReportedPitch(const CFakeDecoderNodes::Node& node, const FakeNodeKnobs& knobs)
{
    if (knobs.reportNoPitch)
        return 0;
    return knobs.reportedPitch >= 0 ? knobs.reportedPitch : node.pitch;
}

// Sets the format: refused when told, or when the FFmpeg decoder cannot open it.
int SetFormat(CFakeDecoderNodes& fake, CFakeDecoderNodes::Node& node, const void* data, int size)
{
    NodeStreamFormat format;
    if (!Load(format, data, size))
        return ERR_INVALID_PARAM;
    // Noted before the refusal checks, so Formats() also lists formats that were turned down.
    fake.NoteFormat(format);
    // One copy serves the whole call, so a SetKnobs from another thread cannot mix two settings.
    const FakeNodeKnobs knobs = fake.Knobs();
    if (knobs.refuseFormat || !node.Open(format, knobs))
        return ERR_INVALID_PARAM;
    const int reported = ReportedPitch(node, knobs);
    // The output node learns its pitch here and not when it is attached, so it has to be set
    // before the format to receive one.
    if (node.output)
        node.output->lumaPitch = reported;
    // The cast holds because this class is registered with the size of AvcDecoderNode.
    if (node.classId == AVC_DECODER_CLASS)
        static_cast<AvcDecoderNode*>(node.record)->lumaPitch = reported;
    return ERR_NONE;
}

// The direct decode entry that FamilyGet hands out. A picture reaches the caller through the
// output node's callback during this call, not through the return value: ERR_NONE also covers
// packets that deliver nothing.
int FamilyDecode(FrameworkNode* record, const NodePacket* packet, NodeDecodeControl* control)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    CFakeDecoderNodes::Node* node = FindNode(record);
    if (!fake || !node || !packet || !control)
        return ERR_INVALID_PARAM;
    fake->Record("decode " + FourCCText(node->classId));
    fake->NoteUnit(*packet, *control);
    const FakeNodeKnobs knobs = fake->Knobs();
    // Counted before decoding, so a packet that fails to decode still uses up a number in the
    // withheld range.
    const int call = ++node->calls;
    bool got = false;
    if (node->Decode(packet->data, packet->length, got) < 0)
        return ERR_INVALID_PARAM;
    // The packet has been decoded by now, so later pictures that refer to a withheld one still
    // come out right.
    if (!got || node->Withheld(call, knobs))
        return ERR_NONE;
    // A nonzero skip word drops the finished picture, unless clearSkip is set; then the word is
    // cleared for the caller to see and the picture is delivered.
    if (control->skip != 0) {
        if (!knobs.clearSkip)
            return ERR_NONE;
        control->skip = 0;
    }
    FrameDescriptor picture{};
    // These point into the node's own store, which the next decoded picture overwrites. No lock is
    // held during the callback, so it may call back into the fake.
    picture.planes[0] = knobs.nullY ? nullptr : node->Y();
    picture.planes[1] = node->U();
    picture.planes[2] = node->V();
    if (node->output && node->output->frameCallback)
        node->output->frameCallback(node->output, &picture);
    return ERR_NONE;
}

// Unsupported ids are recorded too, so a test sees each attempt on a live node.
int FamilySet(FrameworkNode* record, int id, const void* data, int size)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    CFakeDecoderNodes::Node* node = FindNode(record);
    if (!fake || !node)
        return ERR_INVALID_PARAM;
    fake->Record("set " + FourCCText(node->classId) + " " + PropertyText(id));
    if (id == DECODER_OUTPUT_NODE) {
        FrameworkNode* output = nullptr;
        if (!Load(output, data, size))
            return ERR_INVALID_PARAM;
        // The value travels as a FrameworkNode pointer and is loaded as one, then cast to the type
        // that holds the callback and pitch.
        node->output = static_cast<PictureOutputNode*>(output);
        return ERR_NONE;
    }
    if (id == DECODER_STREAM_FORMAT)
        return SetFormat(*fake, *node, data, size);
    return ERR_NOT_SUPPORTED;
}

int FamilyGet(FrameworkNode* record, int id, void* data, int size)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    CFakeDecoderNodes::Node* node = FindNode(record);
    if (!fake || !node)
        return ERR_INVALID_PARAM;
    fake->Record("get " + FourCCText(node->classId) + " " + PropertyText(id));
    if (id == DECODER_OUTPUT_NODE) {
        FrameworkNode* output = node->output;
        return Store(output, data, size) ? ERR_NONE : ERR_INVALID_PARAM;
    }
    if (id == DECODER_DIRECT_DECODE) {
        // The caller receives the function's address and from then on decodes without passing
        // through Get or Set.
        const NodeDecodeFn decode = &FamilyDecode;
        return Store(decode, data, size) ? ERR_NONE : ERR_INVALID_PARAM;
    }
    return ERR_NOT_SUPPORTED;
}

// Takes no output node, because AvcProcess leaves its pictures in the record itself.
int AvcSet(FrameworkNode* record, int id, const void* data, int size)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    CFakeDecoderNodes::Node* node = FindNode(record);
    if (!fake || !node)
        return ERR_INVALID_PARAM;
    fake->Record("set AVC_ " + PropertyText(id));
    if (id == DECODER_STREAM_FORMAT)
        return SetFormat(*fake, *node, data, size);
    return ERR_NOT_SUPPORTED;
}

// Takes one NAL unit and gathers units in pending until a slice arrives; then all of them go to
// the decoder as one packet. A new picture shows as changed planes and a higher pictureSerial in
// the record. The skip word is noted but has no effect here.
int AvcProcess(AvcDecoderNode* record, const NodePacket* packet, NodeDecodeControl* control)
{
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    CFakeDecoderNodes::Node* node = FindNode(record);
    if (!fake || !node || !packet || !control || !packet->data || packet->length <= 0)
        return ERR_INVALID_PARAM;
    fake->Record("process AVC_");
    fake->NoteUnit(*packet, *control);
    const FakeNodeKnobs knobs = fake->Knobs();
    const int call = ++node->calls;
    const auto length = static_cast<std::size_t>(packet->length);
    // A copy, since a start code may have to be put in front and the caller's bytes are const.
    std::vector<std::uint8_t> unit(packet->data, packet->data + length);
    if (node->nalLengthSize == 0) {
        // FFmpeg takes start codes when the stream has no configuration record.
        const bool hasStartCode = length >= 3 && unit[0] == 0 && unit[1] == 0 &&
                                  (unit[2] == 1 || (length >= 4 && unit[2] == 0 && unit[3] == 1));
        if (!hasStartCode)
            unit.insert(unit.begin(), {0, 0, 0, 1});
    }
    // Finds the NAL header byte behind the length prefix or start code. With 00 00 00 01 65 the
    // loop stops at index 3 and the step over the 1 gives 4; a 4-byte length prefix also gives 4.
    std::size_t header = 0;
    if (node->nalLengthSize > 0)
        header = static_cast<std::size_t>(node->nalLengthSize);
    else
        while (header < unit.size() && unit[header] == 0)
            ++header;
    if (node->nalLengthSize == 0 && header < unit.size())
        ++header;  // the 1 of the start code
    if (header >= unit.size())
        return ERR_INVALID_PARAM;
    // The low five bits are the unit type, and 1 and 5 are slices. 0x65 gives 5 and is decoded
    // now, while 0x67 gives 7, a parameter set, and waits in pending.
    const int type = unit[header] & 0x1F;
    node->pending.insert(node->pending.end(), unit.begin(), unit.end());
    if (type == 1 || type == 5) {
        bool got = false;
        const int result = node->Decode(node->pending.data(), static_cast<int>(node->pending.size()), got);
        // Emptied before the result is checked, so a failed packet is not sent again with the next
        // slice.
        node->pending.clear();
        if (result < 0)
            return ERR_INVALID_PARAM;
        if (got && !node->Withheld(call, knobs)) {
            record->planes[0] = knobs.nullY ? nullptr : node->Y();
            record->planes[1] = node->U();
            record->planes[2] = node->V();
            ++record->pictureSerial;
        }
    }
    // Refreshed on each successful call, so a changed reportedPitch shows without a new format.
    record->lumaPitch = ReportedPitch(*node, knobs);
    return ERR_NONE;
}

// Answers from the record alone, so reading the pitch leaves no entry in Calls().
int OutputGet(FrameworkNode* self, int id, void* data, int size)
{
    if (id != PICTURE_OUTPUT_PITCH)
        return ERR_NOT_SUPPORTED;
    return Store(static_cast<PictureOutputNode*>(self)->lumaPitch, data, size) ? ERR_NONE
                                                                                : ERR_INVALID_PARAM;
}

// The create functions: a class object only gets inert entries; a node gets `get` and `set` and
// is recorded.
int CreateNode(FrameworkNode* record, NodeGetFn get, NodeSetFn set)
{
    if (t_registering) {
        record->Get = &NothingToGet;
        record->Set = &NotSupported;
        return ERR_NONE;
    }
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    if (!fake)
        return ERR_INVALID_PARAM;
    record->Get = get;
    record->Set = set;
    // Comes last because the node can be found from here on, and its entries must be filled by
    // then.
    fake->Add(record, record->classId);
    return ERR_NONE;
}

int CreateFamily(FrameworkNode* record)
{
    return CreateNode(record, &FamilyGet, &FamilySet);
}

int CreateAvc(FrameworkNode* record)
{
    // Process is in place before the node can be found.
    if (!t_registering)
        static_cast<AvcDecoderNode*>(record)->Process = &AvcProcess;
    return CreateNode(record, &NothingToGet, &AvcSet);
}

// Output nodes get a Node as well, which lets LiveNodes() count them and logs their creation and
// deletion. Its decoder stays unopened.
int CreateOutput(FrameworkNode* record)
{
    record->Get = &OutputGet;
    record->Set = &NotSupported;
    if (t_registering)
        return ERR_NONE;
    CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance();
    if (!fake)
        return ERR_INVALID_PARAM;
    fake->Add(record, record->classId);
    return ERR_NONE;
}

// Remove ignores records that were never added.
void DeleteNode(FrameworkNode* record)
{
    if (CFakeDecoderNodes* fake = CFakeDecoderNodes::Instance())
        fake->Remove(record);
}

NodeDef Definition(fourcc_t classId, std::size_t recordSize, NodeCreateFn create)
{
    // The record size sits in the low bits of the first field, so 0x80 gives 0x03000080. It has to
    // match the type that the create function and entry points cast to.
    return {0x03000000u | static_cast<std::uint32_t>(recordSize), classId, NODE_CLASS, 0, create,
            &DeleteNode};
}

}  // namespace

// Takes the lowest byte first, so 0x58564944 reads "DIVX". Bytes outside printable ASCII become
// '?', which keeps the text at four characters.
std::string FourCCText(fourcc_t fourcc)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

CFakeDecoderNodes::CFakeDecoderNodes(FakeNodeKnobs knobs) : m_knobs(knobs)
{
    CFakeDecoderNodes* expected = nullptr;
    // Checks and claims in one atomic step. A second object throws here, and as its destructor
    // then does not run, the first one stays published.
    if (!g_instance.compare_exchange_strong(expected, this))
        throw std::logic_error("one CFakeDecoderNodes at a time");
    std::vector<NodeDef> definitions;
    for (const fourcc_t classId : kFamilyClasses)
        definitions.push_back(Definition(classId, sizeof(FrameworkNode), &CreateFamily));
    definitions.push_back(Definition(AVC_DECODER_CLASS, sizeof(AvcDecoderNode), &CreateAvc));
    // Read only at this point, so changing ownOutputNode through SetKnobs has no effect later.
    if (knobs.ownOutputNode)
        definitions.push_back(Definition(PICTURE_OUTPUT_CLASS, sizeof(PictureOutputNode), &CreateOutput));
    // Thread-local, so a node created on another thread meanwhile is still a full node.
    t_registering = true;
    // Only classes that registered successfully are kept, so the destructor leaves others alone.
    for (const NodeDef& definition : definitions)
        if (NodeRegisterClass(&definition) == ERR_NONE)
            m_registered.push_back(definition.classId);
    t_registering = false;
}

CFakeDecoderNodes::~CFakeDecoderNodes()
{
    // Copied out first because deleting a node runs Remove, which takes m_mutex and erases from
    // m_live. Deleting inside the loop would deadlock and break the iteration.
    std::vector<FrameworkNode*> left;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [record, node] : m_live)
            left.push_back(record);
    }
    for (FrameworkNode* record : left)
        NodeDelete(record);
    // Classes go after their nodes, and g_instance is cleared last because DeleteNode needs it to
    // reach Remove.
    for (const fourcc_t classId : m_registered)
        NodeUnRegisterClass(classId);
    g_instance = nullptr;
}

CFakeDecoderNodes* CFakeDecoderNodes::Instance()
{
    return g_instance;
}

// Entry points read the knobs afresh, so a change acts from the next call, but pitchPadding waits
// for the next format.
void CFakeDecoderNodes::SetKnobs(const FakeNodeKnobs& knobs)
{
    std::lock_guard lock(m_mutex);
    m_knobs = knobs;
}

FakeNodeKnobs CFakeDecoderNodes::Knobs() const
{
    std::lock_guard lock(m_mutex);
    return m_knobs;
}

// The Node is allocated separately, so the pointer stays good when m_live grows and ends only with
// Remove.
CFakeDecoderNodes::Node* CFakeDecoderNodes::Find(const FrameworkNode* record)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [known, node] : m_live)
        if (known == record)
            return node.get();
    return nullptr;
}

void CFakeDecoderNodes::Record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CFakeDecoderNodes::NoteFormat(const NodeStreamFormat& format)
{
    // The copied format keeps the caller's extradata pointer, which may no longer be valid when a
    // test looks, so the bytes are saved beside it.
    FormatSeen seen{format, {}};
    if (format.extradata && format.extradataSize > 0)
        seen.extradata.assign(format.extradata, format.extradata + format.extradataSize);
    std::lock_guard lock(m_mutex);
    m_formats.push_back(std::move(seen));
}

// Runs before decoding, so it holds the bytes without an added start code and the skip word before
// it can be cleared.
void CFakeDecoderNodes::NoteUnit(const NodePacket& packet, const NodeDecodeControl& control)
{
    UnitSeen seen{{}, packet.singleUnit, control.skip};
    if (packet.data && packet.length > 0)
        seen.bytes.assign(packet.data, packet.data + packet.length);
    std::lock_guard lock(m_mutex);
    m_units.push_back(std::move(seen));
}

void CFakeDecoderNodes::Add(FrameworkNode* record, fourcc_t classId)
{
    auto node = std::make_unique<Node>();
    node->classId = classId;
    node->record = record;
    // The log entry and the live entry are made under one lock, so no reader sees one without the
    // other.
    std::lock_guard lock(m_mutex);
    m_calls.push_back("create " + FourCCText(classId));
    m_live.emplace_back(record, std::move(node));
}

void CFakeDecoderNodes::Remove(FrameworkNode* record)
{
    // Locals are destroyed in reverse order, so this has to be declared ahead of the lock.
    std::unique_ptr<Node> gone;  // its decoder ends after the lock is released
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_live.begin(), m_live.end(),
                                    [record](const auto& entry) { return entry.first == record; });
    if (found == m_live.end())
        return;
    m_calls.push_back("delete " + FourCCText(found->second->classId));
    gone = std::move(found->second);
    m_live.erase(found);
}

std::vector<std::string> CFakeDecoderNodes::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int CFakeDecoderNodes::LiveNodes() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_live.size());
}

std::vector<FrameworkNode*> CFakeDecoderNodes::LiveDecoderNodes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<FrameworkNode*> nodes;
    // Add appends and Remove keeps the order of the rest, which gives creation order.
    for (const auto& [record, node] : m_live)
        if (node->classId != PICTURE_OUTPUT_CLASS)
            nodes.push_back(record);
    return nodes;
}

// The count goes away with the node, so a deleted or unknown record gives 0; read it before
// deletion.
int CFakeDecoderNodes::DecodeCalls(const FrameworkNode* node) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [record, known] : m_live)
        if (record == node)
            return known->calls;
    return 0;
}

std::vector<CFakeDecoderNodes::FormatSeen> CFakeDecoderNodes::Formats() const
{
    std::lock_guard lock(m_mutex);
    return m_formats;
}

std::vector<CFakeDecoderNodes::UnitSeen> CFakeDecoderNodes::Units() const
{
    std::lock_guard lock(m_mutex);
    return m_units;
}

}  // namespace testsupport
