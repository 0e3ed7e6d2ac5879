#pragma once
// Converts planar YUV 4:2:0 pictures to RGB565 at a chosen size, with libswscale. The conversion
// context is made again only when the source or target size changes.
#include <cstdint>
#include <memory>

#include "port/framework/output_node.h"

struct SwsContext;

namespace port::framework {

class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Converts into the scaler's own buffer; false when the sizes cannot be converted.
    bool Convert(const OutputPlanes& planes, const OutputFrame& source, int width, int height);
    const std::uint16_t* Pixels() const { return m_pixels.get(); }
    // Pixels from one row of the result to the next.
    int PitchPixels() const { return m_pitchPixels; }

private:
    struct ContextDeleter {
        void operator()(SwsContext* context) const;
    };
    struct BufferDeleter {
        void operator()(std::uint16_t* pixels) const;
    };

    std::unique_ptr<SwsContext, ContextDeleter> m_context;
    std::unique_ptr<std::uint16_t, BufferDeleter> m_pixels;
    int m_sourceWidth = 0, m_sourceHeight = 0, m_width = 0, m_height = 0, m_pitchPixels = 0;
};

}  // namespace port::framework
