#pragma once
// The H.263 / MPEG-4 part 2 decoder family (h263, h263i, mpeg4, msmpeg4v1/v2/v3, flv, wmv1,
// wmv2). Open first tries a framework decoder node chosen by FourCC and then sends every packet
// through the node's direct decode function; without a node it is FFmpeg's decoder of that name.
//
// One node decoder at a time in the process: while one decoder holds a node, the others decode
// with FFmpeg. Each decoder deletes only the nodes it made. While FFGlobals::decoder_suspended is
// set a decoder neither makes nor deletes a node.
#include <memory>
#include <string>

#include "media/decode/codec_ids.h"
#include "media/decode/decoder.h"
#include "port/framework/decoder_node.h"

namespace decoding {

class CFFmpegVideoDecoder;

// Whether the codec tries a decoder node at all (wmv1 and wmv2 never do).
bool FamilyTriesNode(CodecID id);
// The decoder node class asked for; 0 for flv (which asks and gets none).
fourcc_t FamilyNodeFourCC(CodecID id);

// The stream format a decoder node is given: the rate from the stream's time base, the codec's
// configuration bytes, its coded size and the four-character code.
NodeStreamFormat NodeStreamFormatOf(const AVCodecParameters& params, AVRational timeBase, fourcc_t fourcc);

class CFamilyVideoDecoder : public CVideoDecoder {
public:
    // `name` is both the record's and FFmpeg's decoder name.
    CFamilyVideoDecoder(std::string name, CodecID id);
    ~CFamilyVideoDecoder() override;
    CFamilyVideoDecoder(const CFamilyVideoDecoder&) = delete;
    CFamilyVideoDecoder& operator=(const CFamilyVideoDecoder&) = delete;

    const char* Name() const override { return m_name.c_str(); }
    int Open(const AVCodecParameters& params) override;
    int Decode(const AVPacket* packet, bool& gotPicture) override;
    const DecodedPicture& Picture() const override;
    void Flush() override;
    void SetSkipPicture(bool skip) override { m_skip = skip; }

    // The stream's time base, handed to the node's format (0/0 when never given).
    void SetStreamTimeBase(AVRational timeBase) override { m_timeBase = timeBase; }
    // True when the packets go to a framework decoder node.
    bool UsesNode() const { return m_node != nullptr; }

private:
    struct NodeState;

    std::unique_ptr<NodeState> OpenNode(const AVCodecParameters& params) const;
    int DecodeWithNode(const AVPacket* packet, bool& gotPicture);
    void CloseNode();

    std::string m_name;
    CodecID m_id;
    AVRational m_timeBase{0, 0};
    bool m_skip = false;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<NodeState> m_node;
    std::unique_ptr<CFFmpegVideoDecoder> m_ffmpeg;
    DecodedPicture m_picture;
};

// The decoder for a family record of the codec table.
std::unique_ptr<CVideoDecoder> MakeFamilyVideoDecoder(const std::string& name, CodecID id);

}  // namespace decoding
