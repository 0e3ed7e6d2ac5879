/*
 * One string behind a mutex, replaced by each note; the getter returns a copy, so it outlives
 * later writes.
 */
#include "media/decode/decoder_usage.h"

#include <mutex>

namespace decoding {
namespace {

std::mutex g_mutex;
std::string g_lastVideoDecoder;

}  // namespace

void NoteVideoDecoderOpened(const char* name)
{
    std::lock_guard guard(g_mutex);
    g_lastVideoDecoder = name ? name : "";
}

std::string LastVideoDecoderOpened()
{
    std::lock_guard guard(g_mutex);
    return g_lastVideoDecoder;
}

}  // namespace decoding
