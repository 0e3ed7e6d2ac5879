// Text and geometry between the layer's types and Qt's, and grabbed images as pixels.
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "port/ui/core/internal.h"

namespace ui::detail {

// Converts strings, colours and rectangles between Qt's types and the layer's own, and copies
// images out as plain pixels; the functions keep no state.
QString ToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString ToQString(const wchar_t* text, int count)
{
    if (!text)
        return QString();
    // A negative count means null-terminated text.
    if (count < 0)
        return QString::fromWCharArray(text);
    return QString::fromWCharArray(text, count);
}

std::wstring FromQString(const QString& text)
{
    return text.toStdWString();
}

std::wstring Widen(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8).toStdWString() : std::wstring();
}

QColor ToQColor(COLORREF colour)
{
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

COLORREF FromQRgb(unsigned int rgb)
{
    // Red and blue swap places and alpha is dropped: 0xFF102030 becomes 0x00302010.
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QRect ToQRect(const RECT& r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

RECT FromQRect(const QRect& r)
{
    // Adds the width because QRect::right() is one less than the exclusive edge: x 10 and width 30
    // give right 40.
    return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

std::vector<std::uint32_t> ImagePixels(const QImage& grabbed, int* width, int* height)
{
    // Fixes the layout at one 32-bit value per pixel, which the cast below relies on.
    const QImage image = grabbed.convertToFormat(QImage::Format_ARGB32);
    if (width)
        *width = image.width();
    if (height)
        *height = image.height();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        // Copied row by row into a gapless array, so pixel (x, y) is at y * width + x.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + image.width(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width());
    }
    return pixels;
}

}  // namespace ui::detail
