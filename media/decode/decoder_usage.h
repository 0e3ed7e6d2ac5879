#pragma once
// Which video decoder the last media source opened, by its name: for reports of tools and tests
// (playfile's JSON line), never for decisions.
#include <string>

namespace decoding {

void NoteVideoDecoderOpened(const char* name);
// Empty until a video decoder was opened in this process.
std::string LastVideoDecoderOpened();

}  // namespace decoding
