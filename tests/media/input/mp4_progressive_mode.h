#pragma once
// Shared by the MP4 demuxer tests: the progressive mode word, set for a test's scope.
#include "media/decode/ff_globals.h"

namespace mp4test {

class ProgressiveMode {
public:
    explicit ProgressiveMode(int mode) { decoding::ff_globals()->progressive_mode = mode; }
    ~ProgressiveMode() { decoding::ff_globals()->progressive_mode = 0; }
};

}  // namespace mp4test
