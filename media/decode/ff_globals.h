#pragma once
// The decoding layer's process-wide block: the program's words that the play session, the media
// source and the decoders share, and the registration state of the decoder and demuxer tables.
// The play session owns one block and publishes it; without one a built-in block is used.
#include <atomic>
#include <cstdint>

namespace decoding {

using DecoderProbeHook = int (*)(int);

struct FFGlobals {
    // Registration state (see codec_table.h and demuxer_table.h).
    std::atomic<int> codecs_built{0};
    std::atomic<int> codecs_registered{0};
    std::atomic<int> formats_registered{0};

    // MP4 sample-table parse, 0 to 100, for the opening progress.
    std::atomic<float> mov_parse_progress{0.0f};
    // 1 while the open source is a progressive download read through a memory stream.
    std::atomic<int> progressive_mode{0};
    // FAAD2's SBR-present flag and object type of the last AAC stream opened from its config.
    std::atomic<int> aac_sbr_present{0};
    std::atomic<int> aac_object_type{0};
    // 1: H.264 decodes through the framework's decoder node. Survives a reset.
    std::atomic<int> h264_use_node{0};
    std::atomic<int> node_decoder_active{0};
    // 1: node decoders decode without producing a picture.
    std::atomic<int> skip_frame{0};
    std::atomic<int> node_output_pitch{0};
    // 1 while the source opens the next segment; node decoders keep their nodes.
    std::atomic<int> decoder_suspended{0};
    std::atomic<void*> node_frame_desc{nullptr};
    std::atomic<void*> node_decode_fn{nullptr};
    std::atomic<void*> decoder_node{nullptr};
    // Called by the program's H.264 decoder with 1 before it tries its node, 2 when accepted.
    std::atomic<DecoderProbeHook> decoder_probe_hook{nullptr};
};

// The published block (never null).
FFGlobals* ff_globals();
// Publishes a block (null goes back to the built-in one); returns it.
FFGlobals* ff_set_globals(FFGlobals* block);
// Zeroes every word except h264_use_node, and forgets the registered tables.
void ff_reset_globals(FFGlobals* block);

}  // namespace decoding
