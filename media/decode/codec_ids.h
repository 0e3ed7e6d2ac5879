#pragma once
// The codec identifiers of this build, as the program's own code compares and assigns them, and
// their mapping onto FFmpeg's identifiers (by codec).
extern "C" {
#include <libavcodec/codec_id.h>
}

namespace decoding {

enum CodecID : int {
    CODEC_ID_NONE = 0,
    CODEC_ID_H263 = 2,
    CODEC_ID_H263I = 3,
    CODEC_ID_H264 = 5,
    CODEC_ID_MPEG4 = 8,
    CODEC_ID_MSMPEG4V1 = 9,
    CODEC_ID_MSMPEG4V2 = 10,
    CODEC_ID_MSMPEG4V3 = 11,
    CODEC_ID_WMV1 = 12,
    CODEC_ID_WMV2 = 13,
    CODEC_ID_WMV3 = 14,
    CODEC_ID_FLV1 = 18,
    CODEC_ID_VP6 = 21,
    CODEC_ID_VP6F = 22,
    CODEC_ID_MP2 = 100,
    CODEC_ID_MP3 = 101,
    CODEC_ID_WMAV1 = 104,
    CODEC_ID_WMAV2 = 105,
    CODEC_ID_AAC = 106,
    CODEC_ID_AMR_NB = 133,
    CODEC_ID_H264B = 147,
};

// CODEC_ID_NONE for codecs this build does not decode.
CodecID CodecIdFromFFmpeg(AVCodecID id);

}  // namespace decoding
