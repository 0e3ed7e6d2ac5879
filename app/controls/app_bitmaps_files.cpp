// The file picker's icons.
#include "app/controls/app_bitmaps_files.h"

#include <algorithm>

namespace {

struct Canvas {
    ArgbImage image;
    int scale;

    explicit Canvas(int s) : scale(std::max(1, s))
    {
        image.width = image.height = kFileIconSize * scale;
        image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kMaskArgb);
    }
    // A rectangle in 96 dpi units, [x0, x1) x [y0, y1).
    void Fill(int x0, int y0, int x1, int y1, std::uint32_t argb)
    {
        for (int y = y0 * scale; y < y1 * scale; ++y)
            for (int x = x0 * scale; x < x1 * scale; ++x)
                if (x >= 0 && y >= 0 && x < image.width && y < image.height)
                    image.pixels[static_cast<std::size_t>(y) * image.width + x] = argb;
    }
};

}  // namespace

ArgbImage DrawFolderIconImage(int scale)
{
    Canvas c(scale);
    constexpr std::uint32_t edge = 0xFF9C7A18;
    c.Fill(1, 3, 7, 5, edge);           // the tab
    c.Fill(2, 4, 6, 5, 0xFFF4D46C);
    c.Fill(1, 5, 15, 14, edge);         // the body
    c.Fill(2, 6, 14, 13, 0xFFF8DC78);
    c.Fill(2, 6, 14, 7, 0xFFFFF0B0);    // light along the top
    return c.image;
}

ArgbImage DrawVideoFileIconImage(int scale)
{
    Canvas c(scale);
    c.Fill(2, 1, 14, 15, 0xFF303030);   // the film
    for (int y = 2; y < 14; y += 3) {   // sprocket holes on both sides
        c.Fill(3, y, 4, y + 1, 0xFFFFFFFF);
        c.Fill(12, y, 13, y + 1, 0xFFFFFFFF);
    }
    c.Fill(5, 3, 11, 13, 0xFF2F6FB8);   // the frame
    c.Fill(7, 6, 8, 10, 0xFFFFFFFF);    // a play mark
    c.Fill(8, 7, 9, 9, 0xFFFFFFFF);
    return c.image;
}
