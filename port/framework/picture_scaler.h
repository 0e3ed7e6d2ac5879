#pragma once
// Converts planar YUV 4:2:0 pictures (BT.601, limited range) to RGB565 at a chosen size, scaling
// and converting in one pass over the picture, a row at a time. A shrink by two or more first
// averages whole blocks of pixels (so fine detail does not alias), then interpolates the rest
// bilinearly; a picture made larger is interpolated bilinearly. The result is dithered (2 x 2
// ordered), as RGB565 bands otherwise. Tables are made again only when a size changes.
#include <cstdint>
#include <vector>

#include "port/framework/output_node.h"

namespace port::framework {

class PictureScaler {
public:
    // Converts into the scaler's own buffer; false when the sizes cannot be converted.
    bool Convert(const OutputPlanes& planes, const OutputFrame& source, int width, int height);
    const std::uint16_t* Pixels() const { return m_pixels.data(); }
    // Pixels from one row of the result to the next.
    int PitchPixels() const { return m_pitchPixels; }

    // One plane's way from its source size to its target size (public for the row helpers).
    struct Axis {
        int shrink = 1;  // source pixels averaged into one (whole blocks)
        int blocks = 0;  // pixels after the averaging
        // Per target pixel: the averaged pixels on either side of it (the same one at the edge),
        // and the weight (of 256) of the second.
        std::vector<std::int32_t> first, second;
        std::vector<std::uint8_t> weight;
        // The same per group of eight target pixels whose sources lie within 16 bytes: where the
        // group starts and the byte picks (first sides, then second sides) from there. Groups
        // reaching further have no picks and are done a pixel at a time.
        std::vector<std::int32_t> groupStart;
        std::vector<std::uint8_t> groupPicks;  // 16 a group
        std::vector<std::uint16_t> weight16;   // weight and 256 - weight, 8 and 8 a group
    };
    struct Plane {
        Axis across, down;
        int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
        // Averaged rows kept for the next target row (row number -1: none).
        std::vector<std::uint8_t> averaged[2];
        int averagedRow[2] = {-1, -1};
        std::vector<std::uint8_t> blended;  // two averaged rows mixed, before the across pass
        std::vector<std::uint8_t> row;      // the finished target row
    };

private:
    void Prepare(int sourceWidth, int sourceHeight, int width, int height);
    // The target row `y` of a plane, in plane.row.
    static void ScaleRow(Plane& plane, const std::uint8_t* pixels, int pitch, int y);

    Plane m_luma, m_chromaU, m_chromaV;
    std::vector<std::uint16_t> m_pixels;
    int m_sourceWidth = 0, m_sourceHeight = 0, m_width = 0, m_height = 0, m_pitchPixels = 0;
};

}  // namespace port::framework
