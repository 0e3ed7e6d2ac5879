#pragma once
// The program's bitmaps, drawn in code: the logo (240 x 130) and the busy strip (12 frames of
// 16 x 16 on magenta, the transparent colour). Pixels are 0xAARRGGBB, row after row.
#include <cstdint>
#include <vector>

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

// Puts both into the bitmap table under their resource ids (once per process).
void RegisterAppBitmaps();
