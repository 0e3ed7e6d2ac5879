#pragma once
// The video output nodes "RAWD", "GDI_", "DRAW", "GAPI" and the picture output node "SIDC": their
// property ids and records.
//
// An output node draws planar YUV 4:2:0 pictures into the emulated screen (screen.h): converted
// and scaled in one pass (picture_scaler.h) into its viewport, turned by its direction, clipped to
// the screen. While the desktop shows the screen scaled or turned, the node makes the picture at
// the size and turn it is shown at instead (screen.h's shown picture, shown_picture.h).
// The viewport is given in the screen as the direction turns it (with DIR_SWAPXY the screen is
// height x width). "RAWD", "DRAW" and "GAPI" write the handset's panel, so their screen is the
// panel, which a landscape display shows turned; "GDI_" draws through the system, in the screen
// as it is shown (screen.h). "DRAW" reports no capability unless told otherwise
// (port::framework::SetDrawNodeCapability), so a caller falls back to "RAWD".
#include <cstdint>

#include "port/framework/framework.h"

// Property ids of the output nodes.
constexpr int OUTPUT_INPUT_FORMAT = 0x10020;  // set: OutputInputFormat
constexpr int OUTPUT_BLIT = 0x20020;          // get: OutputBlitFn
constexpr int OUTPUT_FORMAT = 117;            // set/get: OutputFormat
constexpr int OUTPUT_VISIBLE = 119;           // set/get: int32
constexpr int OUTPUT_VIEWPORT = 120;          // set/get: OutputRect
constexpr int OUTPUT_CLIPPING = 124;          // set/get: int32
constexpr int OUTPUT_PLAY = 127;              // set/get: int32
constexpr int OUTPUT_SCALE = 129;             // set/get: OutputScale
constexpr int OUTPUT_UPDATE = 133;            // set: int32, 1 begins a batch of changes, 0 ends it
constexpr int OUTPUT_FULLSCREEN = 135;        // set/get: int32

// Property ids of the picture output node "SIDC".
constexpr int PICTURE_OUTPUT_PITCH = 0x30001;  // get: int32, the luma pitch

constexpr std::int32_t OUTPUT_MEDIA_VIDEO = 1;
constexpr std::int32_t OUTPUT_PIXEL_YUV420 = 0xC10;  // planar Y, U, V; chroma halved both ways

// The picture format a node is opened with (72 bytes).
struct OutputInputFormat {
    std::int32_t mediaType;  // OUTPUT_MEDIA_VIDEO
    std::int32_t reserved1[7];
    std::int32_t width;
    std::int32_t height;
    std::int32_t pitch;        // luma pitch; chroma pitch is half of it
    std::int32_t pixelFormat;  // OUTPUT_PIXEL_YUV420
    std::int32_t reserved2[6];
};
static_assert(sizeof(OutputInputFormat) == 72);

// How the node presents the picture (40 bytes).
struct OutputFormat {
    std::int32_t flags;  // kept as given
    std::int32_t reserved1[5];
    std::int32_t direction;  // DIR_* flags
    std::int32_t reserved2[3];
};
static_assert(sizeof(OutputFormat) == 40);

struct OutputRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

struct OutputScale {
    std::int32_t numerator;
    std::int32_t denominator;
};

struct OutputPlanes {
    const std::uint8_t* y;
    const std::uint8_t* u;
    const std::uint8_t* v;
};

// The picture's size and pitches, given with every draw. All zero: the format given at open.
// When they differ from the format the node reopens for the new one.
struct OutputFrame {
    std::int32_t width;
    std::int32_t height;
    std::int32_t pitchY;
    std::int32_t pitchU;
    std::int32_t pitchV;
};

// Draws one picture; 0 when drawn.
using OutputBlitFn = int (*)(FrameworkNode* self, const OutputPlanes* planes, const OutputFrame* frame);

// The record of a video output node.
struct OutputNode : FrameworkNode {
    std::int32_t capability;  // 0: the node cannot draw on this device
};

// What a decoder node hands its picture output node: the plane pointers and words of its own.
struct PictureDescriptor {
    const std::uint8_t* planes[3];
    std::int32_t words[8];
};
using PictureCallback = int (*)(void* unused, const PictureDescriptor* picture);

// The record of the picture output node "SIDC".
struct PictureOutputNode : FrameworkNode {
    PictureCallback frameCallback;  // set by the program; a decoder node calls it per picture
    std::int32_t lumaPitch;         // 0 until a decoder node has said
};
