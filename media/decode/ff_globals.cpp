/*
 * Keeps an atomic pointer to the block in use, which falls back to a built-in one and so is never
 * null. Blocks are not owned here: whoever published one must publish another, or null, before
 * destroying it.
 */
#include "media/decode/ff_globals.h"

#include "media/decode/codec_table.h"

namespace decoding {
namespace {

FFGlobals g_builtinBlock;
std::atomic<FFGlobals*> g_block{&g_builtinBlock};

}  // namespace

FFGlobals* ff_globals()
{
    return g_block.load();
}

FFGlobals* ff_set_globals(FFGlobals* block)
{
    g_block = block ? block : &g_builtinBlock;
    return block;
}

void ff_reset_globals(FFGlobals* block)
{
    if (!block)
        return;
    const int useNode = block->h264_use_node;
    // Resetting a block that is not published leaves the decoder tables alone.
    if (block == ff_globals())
        avcodec_release_all();
    block->codecs_built = 0;
    block->codecs_registered = 0;
    block->formats_registered = 0;
    block->mov_parse_progress = 0.0f;
    block->progressive_mode = 0;
    block->aac_sbr_present = 0;
    block->aac_object_type = 0;
    block->node_decoder_active = 0;
    block->skip_frame = 0;
    block->node_output_pitch = 0;
    block->decoder_suspended = 0;
    block->node_frame_desc = nullptr;
    block->node_decode_fn = nullptr;
    block->decoder_node = nullptr;
    block->decoder_probe_hook = nullptr;
    block->h264_use_node = useNode;
}

}  // namespace decoding
