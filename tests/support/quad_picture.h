#pragma once
// A YUV 4:2:0 test picture in four quadrants (red, green / blue, white), and a classifier for the
// RGB565 pixels it becomes on the emulated screen. Row padding past the width is grey, so a draw
// that ignores the pitch shows it.
#include <cstdint>
#include <vector>

#include "port/framework/output_node.h"

namespace testsupport {

enum class Colour { Red, Green, Blue, White, Other };

const char* ColourName(Colour colour);
Colour ClassifyRgb(int r, int g, int b);
Colour ClassifyRgb565(std::uint16_t pixel);
Colour ClassifyArgb(std::uint32_t pixel);

class QuadPicture {
public:
    QuadPicture(int width, int height, int pitch);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Pitch() const { return m_pitch; }
    // The planes as an output node takes them.
    OutputPlanes Planes() const { return {m_y.data(), m_u.data(), m_v.data()}; }

protected:
    int m_width, m_height, m_pitch;
    std::vector<std::uint8_t> m_y, m_u, m_v;
};

}  // namespace testsupport
