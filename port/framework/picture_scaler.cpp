#include "port/framework/picture_scaler.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace port::framework {
namespace {

// Rows padded to 32 bytes, as libswscale's vector code likes them.
constexpr int kRowAlignBytes = 32;

}  // namespace

void PictureScaler::ContextDeleter::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

void PictureScaler::BufferDeleter::operator()(std::uint16_t* pixels) const
{
    av_free(pixels);
}

PictureScaler::PictureScaler() = default;
PictureScaler::~PictureScaler() = default;

bool PictureScaler::Convert(const OutputPlanes& planes, const OutputFrame& source, int width, int height)
{
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0)
        return false;
    if (!m_context || source.width != m_sourceWidth || source.height != m_sourceHeight ||
        width != m_width || height != m_height) {
        m_context.reset(sws_getContext(source.width, source.height, AV_PIX_FMT_YUV420P, width, height,
                                       AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr));
        const int rowBytes = (width * 2 + kRowAlignBytes - 1) / kRowAlignBytes * kRowAlignBytes;
        m_pixels.reset(static_cast<std::uint16_t*>(av_malloc(static_cast<std::size_t>(rowBytes) * height)));
        if (!m_context || !m_pixels) {
            m_context.reset();
            return false;
        }
        m_sourceWidth = source.width;
        m_sourceHeight = source.height;
        m_width = width;
        m_height = height;
        m_pitchPixels = rowBytes / 2;
    }
    const std::uint8_t* const sourcePlanes[3] = {planes.y, planes.u, planes.v};
    const int sourcePitches[3] = {source.pitchY, source.pitchU, source.pitchV};
    std::uint8_t* const targetPlanes[1] = {reinterpret_cast<std::uint8_t*>(m_pixels.get())};
    const int targetPitches[1] = {m_pitchPixels * 2};
    return sws_scale(m_context.get(), sourcePlanes, sourcePitches, 0, source.height, targetPlanes,
                     targetPitches) == height;
}

}  // namespace port::framework
