#pragma once
// Framework decoder nodes for tests: "DIVX", "H263", "I263", "MP43" (MPEG-4 family, direct
// decode entry and a picture output node) and "AVC_" (one NAL unit per Process call). Each node
// decodes with the matching FFmpeg decoder, so FFmpeg is the oracle for what the program shows,
// and copies the picture into planes of its own (luma pitch P, chroma P/2). Every call is recorded.
//
// One instance at a time: it registers the classes when made and unregisters them at its end.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/framework/decoder_node.h"

namespace testsupport {

struct FakeNodeKnobs {
    bool refuseFormat = false;  // Set(DECODER_STREAM_FORMAT) answers an error
    bool reportNoPitch = false; // rows at the coded width, but lumaPitch stays 0
    int pitchPadding = 32;      // P = coded width + this (even)
    int reportedPitch = -1;     // the lumaPitch said instead of P (-1: P)
    // Decode calls number noPictureAfter+1 .. noPictureAfter+noPictureCalls (1-based) deliver no
    // picture (the decoding still happens).
    int noPictureAfter = 0;
    int noPictureCalls = 0;
    bool nullY = false;         // pictures come with a null Y plane
    bool clearSkip = false;     // a skipped packet still delivers and clears the skip word
    bool ownOutputNode = true;  // register a "SIDC" class of its own (counted as live nodes)
};

class CFakeDecoderNodes {
public:
    explicit CFakeDecoderNodes(FakeNodeKnobs knobs = {});
    ~CFakeDecoderNodes();
    CFakeDecoderNodes(const CFakeDecoderNodes&) = delete;
    CFakeDecoderNodes& operator=(const CFakeDecoderNodes&) = delete;

    void SetKnobs(const FakeNodeKnobs& knobs);

    // "create DIVX", "set DIVX 0x101", "get DIVX 0x20100", "decode DIVX", "process AVC_",
    // "delete SIDC", ... in call order.
    std::vector<std::string> Calls() const;
    // Nodes made by NodeCreate and not yet deleted, of every fake class.
    int LiveNodes() const;
    // The live decoder nodes (not output nodes), oldest first.
    std::vector<FrameworkNode*> LiveDecoderNodes() const;
    // Decode or Process calls a node has had so far.
    int DecodeCalls(const FrameworkNode* node) const;

    struct FormatSeen {
        NodeStreamFormat format;
        std::vector<std::uint8_t> extradata;  // the bytes the pointer showed
    };
    std::vector<FormatSeen> Formats() const;

    struct UnitSeen {
        std::vector<std::uint8_t> bytes;
        std::int32_t singleUnit;
        std::int32_t skip;
    };
    // What the decode and Process calls received.
    std::vector<UnitSeen> Units() const;

    // Internal: the node entry points reach the instance through this.
    struct Node;
    static CFakeDecoderNodes* Instance();
    Node* Find(const FrameworkNode* record);
    void Record(std::string call);
    FakeNodeKnobs Knobs() const;
    void NoteFormat(const NodeStreamFormat& format);
    void NoteUnit(const NodePacket& packet, const NodeDecodeControl& control);
    void Add(FrameworkNode* record, fourcc_t classId);
    void Remove(FrameworkNode* record);

private:
    mutable std::mutex m_mutex;
    FakeNodeKnobs m_knobs;
    std::vector<std::string> m_calls;
    std::vector<FormatSeen> m_formats;
    std::vector<UnitSeen> m_units;
    std::vector<std::pair<FrameworkNode*, std::unique_ptr<Node>>> m_live;
    std::vector<fourcc_t> m_registered;
};

// "DIVX" and so on, for messages.
std::string FourCCText(fourcc_t fourcc);

}  // namespace testsupport
