#pragma once
// Decoder nodes: the framework classes that decode H.263, MPEG-4 part 2 ("H263", "I263", "DIVX",
// "MP43") and H.264 ("AVC_") for the program, their property ids and the records exchanged with
// them, and the marker classes the program registers while it drives one.
//
// No decoder node ships on Linux: NodeCreate answers null for these classes unless someone (a
// test) registered one, and the program then decodes with its own decoders.
//
// Contract for decoder nodes of the MPEG-4 family: the node delivers each picture by calling the
// frameCallback of the picture output node ("SIDC") it was given with DECODER_OUTPUT_NODE, on the
// caller's thread, before its direct decode function returns; the first argument is that output
// node. It writes its luma pitch into the output node's lumaPitch once it accepted the format.
#include <cstdint>

#include "port/framework/framework.h"
#include "port/framework/output_node.h"

// Property ids of decoder nodes.
constexpr int DECODER_OUTPUT_NODE = 0x101;      // set/get: FrameworkNode*, the picture output node
constexpr int DECODER_STREAM_FORMAT = 0x10100;  // set: NodeStreamFormat
constexpr int DECODER_DIRECT_DECODE = 0x20100;  // get: NodeDecodeFn

// Property id of the marker classes' Set: drive the decoder node with the caller's current unit.
constexpr int MARKER_PROCESS = 101;

constexpr fourcc_t MPEG4_MARKER_CLASS = FOURCC('K', 'X', 'M', 'P');
constexpr fourcc_t AVC_MARKER_CLASS = FOURCC('K', 'X', 'A', 'C');
constexpr fourcc_t AVC_DECODER_CLASS = FOURCC('A', 'V', 'C', '_');
constexpr fourcc_t PICTURE_OUTPUT_CLASS = FOURCC('S', 'I', 'D', 'C');

constexpr std::uint32_t MARKER_DEF_FLAGS = 0x03000010;
constexpr int MARKER_PRIORITY = 0x2969;

constexpr std::int32_t NODE_MEDIA_VIDEO = 1;
constexpr std::int32_t NODE_ASPECT_ONE = 0x10000;  // 1.0 in 16.16 fixed point
constexpr std::int32_t NODE_BITS_PER_PIXEL = 24;

// The stream a decoder node is opened for.
struct NodeStreamFormat {
    std::int32_t mediaType = NODE_MEDIA_VIDEO;
    std::int32_t reserved1 = 0;
    std::int32_t rateNumerator = 0;    // the stream's time-base denominator
    std::int32_t rateDenominator = 0;  // the stream's time-base numerator
    const std::uint8_t* extradata = nullptr;  // the decoder configuration, or null
    std::int32_t extradataSize = 0;
    std::int32_t reserved2 = 0;
    std::int32_t aspect = NODE_ASPECT_ONE;
    std::int32_t width = 0;  // coded size
    std::int32_t height = 0;
    std::int32_t reserved3 = 0;
    std::int32_t one = 1;
    fourcc_t fourcc = 0;
    std::int32_t bitsPerPixel = NODE_BITS_PER_PIXEL;
    std::int32_t reserved4[4] = {0, 0, 0, 0};
};

// One unit of input: a whole packet (MPEG-4 family) or one NAL unit with its length prefix (AVC).
struct NodePacket {
    const std::uint8_t* data = nullptr;
    std::int32_t reserved1[7] = {0, 0, 0, 0, 0, 0, 0};
    std::int32_t length = 0;
    std::int32_t reserved2 = 0;
    std::int32_t singleUnit = 0;  // 1 for an AVC NAL unit
};

// Passed beside each packet. A node may clear `skip` to say it produced a picture anyway.
struct NodeDecodeControl {
    std::int32_t skip = 0;  // 1: decode without producing a picture
    std::int32_t reserved = 0;
};

// What the output node's frame callback receives: the plane pointers first.
using FrameDescriptor = PictureDescriptor;

// The direct decode entry of an MPEG-4 family node; 0 when the packet was decoded.
using NodeDecodeFn = int (*)(FrameworkNode* node, const NodePacket* packet, NodeDecodeControl* control);

struct AvcDecoderNode;
// Decodes one NAL unit; 0 when accepted. Afterwards the node's fields describe its last picture.
using AvcProcessFn = int (*)(AvcDecoderNode* node, const NodePacket* packet, NodeDecodeControl* control);

// The record of an "AVC_" node.
struct AvcDecoderNode : FrameworkNode {
    AvcProcessFn Process;
    const std::uint8_t* planes[3];  // Y, U, V of the last picture, or null
    std::int32_t lumaPitch;         // chroma pitch is half of it
    std::uint32_t pictureSerial;    // changes with every new picture
};

namespace port::framework {

// Keeps a marker class registered while at least one lease on it lives. The first lease registers
// the class and puts its object into the context's marker word; the last clears the word (when it
// still holds that object) and unregisters the class. Object() is null when registration failed.
class MarkerClassLease {
public:
    // `set` becomes the class object's Set entry.
    MarkerClassLease(fourcc_t classId, NodeSetFn set);
    ~MarkerClassLease();
    MarkerClassLease(const MarkerClassLease&) = delete;
    MarkerClassLease& operator=(const MarkerClassLease&) = delete;

    FrameworkNode* Object() const { return m_object; }
    // Leaves the class registered after this lease ends (for a node kept beyond its owner).
    void Keep() { m_object = nullptr; }

private:
    fourcc_t m_classId;
    FrameworkNode* m_object = nullptr;
};

// A node made by NodeCreate, deleted when the owner ends.
class OwnedNode {
public:
    OwnedNode() = default;
    explicit OwnedNode(FrameworkNode* node) : m_node(node) {}
    ~OwnedNode() { Reset(); }
    OwnedNode(OwnedNode&& other) noexcept : m_node(other.Release()) {}
    OwnedNode& operator=(OwnedNode&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_node = other.Release();
        }
        return *this;
    }
    OwnedNode(const OwnedNode&) = delete;
    OwnedNode& operator=(const OwnedNode&) = delete;

    FrameworkNode* Get() const { return m_node; }
    explicit operator bool() const { return m_node != nullptr; }
    // Gives the node up without deleting it.
    FrameworkNode* Release()
    {
        FrameworkNode* node = m_node;
        m_node = nullptr;
        return node;
    }
    void Reset()
    {
        if (m_node)
            NodeDelete(Release());
    }

private:
    FrameworkNode* m_node = nullptr;
};

}  // namespace port::framework
