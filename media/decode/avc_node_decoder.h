#pragma once
// H.264 through the framework's "AVC_" decoder node (node mode): every NAL unit goes to the node
// through the marker class "KXAC", and the node's planes become the picture. The codec table
// makes this decoder only in node mode; there is no fallback, so a node that cannot be made or
// refuses the stream fails the open.
//
// FFGlobals::decoder_probe_hook hears 1 before the first framework call of an open and 2 once the
// node accepted the stream. While FFGlobals::decoder_suspended is set an open makes nothing (and
// fails), and a close deletes nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/decode/avc_nal.h"
#include "media/decode/decoder.h"
#include "port/framework/decoder_node.h"

namespace decoding {

class CAvcNodeDecoder : public CVideoDecoder {
public:
    explicit CAvcNodeDecoder(std::string name = "h264");
    ~CAvcNodeDecoder() override;
    CAvcNodeDecoder(const CAvcNodeDecoder&) = delete;
    CAvcNodeDecoder& operator=(const CAvcNodeDecoder&) = delete;

    const char* Name() const override { return m_name.c_str(); }
    int Open(const AVCodecParameters& params) override;
    // Pictures are handed up only when the node made a new one during this call.
    int Decode(const AVPacket* packet, bool& gotPicture) override;
    const DecodedPicture& Picture() const override { return m_picture; }
    void Flush() override;
    void SetSkipPicture(bool skip) override { m_skip = skip; }

    // The stream's time base, handed to the node's format (0/0 when never given).
    void SetStreamTimeBase(AVRational timeBase) override { m_timeBase = timeBase; }

private:
    static int MarkerSet(FrameworkNode* marker, int id, const void* data, int size);
    // Drives the node with m_unit; true when the node accepted it.
    bool ProcessUnit();
    // Hands one unit to the node through the marker, framed as the node was told at open, and
    // takes a new picture it made. A unit too long for that framing is dropped.
    void HandUnit(const AvcNal& nal, bool& gotPicture);
    // A configuration changed mid-stream: its parameter sets go to the node as units, and the
    // packets that follow are split by its length size. False when the record does not read.
    bool TakeNewConfig(std::span<const std::uint8_t> config);
    // Takes the node's picture when it is new, whole and shown.
    void TakeNewPicture(bool& gotPicture);
    void Close();

    std::string m_name;
    AVRational m_timeBase{0, 0};
    bool m_skip = false;
    int m_width = 0;
    int m_height = 0;
    int m_nodeLengthSize = 0;  // the framing the node was opened with; 0: start codes
    int m_nalLengthSize = 0;   // the packets' framing now; 0: start codes
    std::vector<std::uint8_t> m_config;    // the packets' configuration now
    std::vector<std::uint8_t> m_reframed;  // a unit framed again for the node
    std::unique_ptr<port::framework::MarkerClassLease> m_marker;
    port::framework::OwnedNode m_node;
    AvcDecoderNode* m_avc = nullptr;
    std::uint32_t m_lastSerial = 0;
    int m_nodePitch = 0;
    int m_acceptedUnits = 0;
    // The unit being handed over.
    const std::uint8_t* m_unit = nullptr;
    int m_unitLength = 0;
    DecodedPicture m_picture;
};

}  // namespace decoding
