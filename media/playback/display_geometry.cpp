#include "media/playback/display_geometry.h"

#include <algorithm>
#include <cstdint>

#include "media/playback/display_settings.h"

namespace {

constexpr int kZoomNatural = 0;
constexpr int kZoomFit = 1;
constexpr int kZoomFill = 2;
// Pixel aspects this close to 1 are not worth a scale.
constexpr float kAspectLow = 0.97f;
constexpr float kAspectHigh = 1.03f;

// The area's sides are 16-bit on screen.
int AreaSide(std::int32_t value)
{
    return std::clamp<std::int32_t>(value, 0, INT16_MAX);
}

}  // namespace

std::optional<DisplayRect> CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings& settings)
{
    const std::int64_t vw = videoWidth;
    const std::int64_t vh = videoHeight;
    const std::int64_t areaW = AreaSide(settings.nAreaWidth);
    const std::int64_t areaH = AreaSide(settings.nAreaHeight);
    if (vw <= 0 || vh <= 0 || areaW <= 0 || areaH <= 0)
        return std::nullopt;

    DisplayRect rect;
    rect.areaWidth = static_cast<int>(areaW);
    rect.areaHeight = static_cast<int>(areaH);
    // The picture is never turned against the area, also not in full screen when their shapes
    // differ: the output nodes draw the picture upright into the rectangle (the full screen's
    // own turn goes with the whole screen), so a rectangle of the turned shape would stretch a
    // portrait picture across a landscape screen. It keeps its shape, with bands.
    if (settings.nZoomMode == kZoomNatural && (vw > areaW || vh > areaH))
        settings.nZoomMode = kZoomFit;

    std::int64_t dw = areaW, dh = areaH, cx = 0, cy = 0;
    const bool videoWider = areaH * vw >= areaW * vh;
    switch (settings.nZoomMode) {
    case kZoomNatural:
        dw = vw;
        dh = vh;
        break;
    case kZoomFit:
        if (videoWider) {
            dw = areaW;
            dh = areaW * vh / vw;
        } else {
            dw = areaH * vw / vh;
            dh = areaH;
        }
        break;
    case kZoomFill:
        if (videoWider)
            cx = (vw - areaW * vh / areaH) / 2;
        else
            cy = (vh - areaH * vw / areaW) / 2;
        break;
    default:  // stretch
        break;
    }

    const float aspect = settings.fAspect > 0.0f ? settings.fAspect : 1.0f;
    if (aspect > kAspectHigh || aspect < kAspectLow) {
        const double scale = static_cast<double>(dw) * aspect / static_cast<double>(vw);
        dw = static_cast<std::int64_t>(static_cast<double>(dw) * aspect);
        dh = static_cast<std::int64_t>(static_cast<double>(dh) * aspect);
        if (scale > 0.0 && dw > areaW) {
            cx = static_cast<std::int64_t>(static_cast<double>(dw - areaW) / (scale * 2));
            dw = areaW;
        }
        if (scale > 0.0 && dh > areaH) {
            cy = static_cast<std::int64_t>(static_cast<double>(dh - areaH) / (scale * 2));
            dh = areaH;
        }
    }
    // Never crop more than the picture has.
    cx = std::clamp<std::int64_t>(cx, 0, (vw - 1) / 2);
    cy = std::clamp<std::int64_t>(cy, 0, (vh - 1) / 2);

    // Output nodes draw whole groups of 8 columns and pairs of rows (chroma is halved).
    dw -= dw % 8;
    dh -= dh % 2;
    cy -= cy % 2;

    const std::int64_t ox = (areaW - dw) / 2;
    const std::int64_t oy = (areaH - dh) / 2;
    rect.fullScreen = settings.nFullScreen;
    rect.cropX = static_cast<int>(cx);
    rect.cropY = static_cast<int>(cy);
    rect.sourceWidth = static_cast<int>(vw - 2 * cx);
    rect.sourceHeight = static_cast<int>(vh - 2 * cy);
    rect.screenX = static_cast<std::int16_t>(settings.nAreaX + ox);
    rect.screenY = static_cast<std::int16_t>(settings.nAreaY + oy);
    rect.width = static_cast<int>(dw);
    rect.height = static_cast<int>(dh);
    return rect;
}
