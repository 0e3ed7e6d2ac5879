#pragma once
// The file picker's small icons, drawn in code: a folder and a video file, 16 x 16 at 96 dpi
// (`scale` 2 doubles them), on magenta (kMaskArgb), the transparent colour.
#include "app/controls/app_bitmaps.h"

inline constexpr int kFileIconSize = 16;
ArgbImage DrawFolderIconImage(int scale);
ArgbImage DrawVideoFileIconImage(int scale);
