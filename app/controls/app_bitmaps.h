#pragma once
// The program's bitmaps, drawn in code: the logo (240 x 130), the busy strip (12 frames of
// 16 x 16 on magenta, the transparent colour) and the images of the control panel and the play
// slider (on magenta). Pixels are 0xAARRGGBB, row after row.
#include <cstdint>
#include <vector>

#include "port/win32/types.h"

struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

inline constexpr int kLogoWidth = 240;
inline constexpr int kLogoHeight = 130;
inline constexpr int kBusyFrameSize = 16;
inline constexpr int kBusyFrameCount = 12;
inline constexpr std::uint32_t kBusyMaskArgb = 0xFFFF00FF;

ArgbImage DrawLogoImage();
ArgbImage DrawBusyStripImage();

// The control panel's and the play slider's images, each at its size for 96 dpi (the windows
// scale them to the screen), normal and pressed.
constexpr UINT IDB_SLIDER_THUMB = 136;
constexpr UINT IDB_SLIDER_THUMB_DOWN = 137;
constexpr UINT IDB_PLAY = 138;
constexpr UINT IDB_PLAY_DOWN = 139;
constexpr UINT IDB_FULLSCREEN = 140;
constexpr UINT IDB_FULLSCREEN_DOWN = 141;
constexpr UINT IDB_MUTE = 142;
constexpr UINT IDB_MUTE_DOWN = 143;
constexpr UINT IDB_UNMUTE = 144;
constexpr UINT IDB_UNMUTE_DOWN = 145;
constexpr UINT IDB_PAUSE = 146;
constexpr UINT IDB_PAUSE_DOWN = 147;
constexpr UINT IDB_VOLUME_KNOB = 148;
constexpr UINT IDB_VOLUME_KNOB_DOWN = 149;

inline constexpr int kSliderThumbWidth = 22;
inline constexpr int kSliderThumbHeight = 13;
inline constexpr int kPlayButtonSize = 17;
inline constexpr int kPanelButtonSize = 16;
inline constexpr int kVolumeKnobSize = 12;
inline constexpr std::uint32_t kMaskArgb = 0xFFFF00FF;

// The image of bitmap `id` (136 to 149); empty for another id.
ArgbImage DrawControlImage(UINT id);

// The audio panel's pictures on grey 0x7F7F7F, their transparent colour: the handset's bitmap 133,
// four level-bar pictures side by side, and bitmap 135, four row icons (title, text, rate,
// channels). The panel draws them itself when it first shows; `scale` 2 gives them at twice their
// 96 dpi size.
inline constexpr int kAudioPictureCount = 4;
inline constexpr int kAudioBarsWidth = 137;
inline constexpr int kAudioBarsHeight = 27;
inline constexpr int kAudioIconWidth = 20;
inline constexpr int kAudioIconHeight = 19;
inline constexpr std::uint32_t kAudioMaskArgb = 0xFF7F7F7F;
ArgbImage DrawAudioBarsImage(int scale);
ArgbImage DrawAudioIconsImage(int scale);

// Starts drawing the logo, the busy strip and the control images on a thread of their own (they
// take only computation), for RegisterAppBitmaps to find them made.
void StartDrawingAppBitmaps();
// Puts the logo, the busy strip and the control images into the bitmap table under their
// resource ids (once per process): those StartDrawingAppBitmaps drew, or drawn now without it.
void RegisterAppBitmaps();
