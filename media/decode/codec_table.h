#pragma once
// The codec table: which decoder answers to which codec identifier. Registration builds it once
// per reset of FFGlobals, in a fixed order; a lookup returns the first record with the wanted
// identifier, so the order decides between two records of one identifier.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/decode/codec_ids.h"
#include "media/decode/decoder.h"

namespace decoding {

using VideoDecoderFactory = std::function<std::unique_ptr<CVideoDecoder>()>;
using AudioDecoderFactory = std::function<std::unique_ptr<CAudioDecoder>()>;

struct DecoderRecord {
    std::string name;
    CodecID id = CODEC_ID_NONE;
    bool video = false;
    VideoDecoderFactory makeVideo;  // video records
    AudioDecoderFactory makeAudio;  // audio records
};

// A stand-in for what the program's H.264 record makes, for tests; null goes back to the
// default. Without one the record makes the program's software decoder, or in node mode the
// framework's decoder node. Read when the records are built.
void SetProgramH264Factory(VideoDecoderFactory factory);

// Builds the records once (the H.264 pair named after FFGlobals::h264_use_node at that moment).
void build_decoder_table();
// Links the records into the lookup list once.
void avcodec_register_all();
// Builds and links decoders and demuxers once per reset; called before every open.
void av_register_all();
// Forgets every record and the registration flags (the play session then resets the block).
void avcodec_release_all();

// The first linked record with the identifier; empty when none.
std::optional<DecoderRecord> avcodec_find_decoder(CodecID id);
// The record that never joins the list: the AAC-LC adaptor.
DecoderRecord alt_aac_record();
// Names of the linked records, in list order.
std::vector<std::string> RegisteredDecoderNames();

}  // namespace decoding
