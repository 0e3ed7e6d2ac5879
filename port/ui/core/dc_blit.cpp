// Bitmaps and blits: copies between DCs (raster operations, stretching, a transparent colour),
// whole bitmaps, and image lists.
#include "port/ui/core/dc.h"

#include <QImage>
#include <QPainter>

#include "port/ui/core/dc_internal.h"
#include "port/ui/core/internal.h"

using ui::detail::MakeBrush;
using ui::detail::Painter;
using ui::detail::Target;

namespace {

// Copies a rectangle out of a DC's target (logical coordinates of that DC).
QImage CopyOut(const CDC::Impl* impl, int x, int y, int width, int height)
{
    // The Target lives only until this function returns, so the source is released before a caller
    // opens a Painter on the destination. A DC can therefore be copied onto itself: the blit draws
    // from a separate copy of the pixels.
    Target source(impl);
    if (!source.Image())
        return QImage();
    // QImage::copy accepts a rectangle that reaches past the image and keeps the requested size,
    // so callers can rely on width by height. The part outside has zero pixels, which come out
    // black after the conversion to RGB32. The origin is added by hand because this reads the
    // image directly and not through a Painter; the DC's clip plays no part in a read.
    QImage piece = source.Image()->copy(QRect(x + impl->origin.x, y + impl->origin.y, width, height));
    return piece.convertToFormat(QImage::Format_RGB32);
}

// Codes not listed, SRCCOPY among them, fall to a plain overwrite. BLACKNESS, WHITENESS and
// PATCOPY are handled in BitBlt before it gets here.
QPainter::CompositionMode ModeFor(DWORD rop)
{
    switch (rop) {
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT: return QPainter::RasterOp_SourceXorDestination;
    case NOTSRCCOPY: return QPainter::RasterOp_NotSource;
    default: return QPainter::CompositionMode_Source;
    }
}

}  // namespace

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop)
{
    // An empty rectangle counts as success, and this is tested before the source, so a null source
    // does not matter here.
    if (width <= 0 || height <= 0)
        return TRUE;
    // These three codes need no source pixels, so they are finished before the null check on
    // source.
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
        Painter painter(m_impl.get());
        if (!painter)
            return FALSE;
        QColor colour = rop == BLACKNESS ? QColor(Qt::black) : QColor(Qt::white);
        if (rop == PATCOPY) {
            // Only the brush's plain colour is used for the fill. A hollow brush paints nothing
            // and still reports success.
            const QBrush brush = MakeBrush(m_impl->brush);
            if (brush.style() == Qt::NoBrush)
                return TRUE;
            colour = brush.color();
        }
        painter->fillRect(QRect(x, y, width, height), colour);
        return TRUE;
    }
    if (!source)
        return FALSE;
    // The pixels are taken before the destination painter exists. With overlapping areas of one
    // DC, the drawing below cannot disturb what is still to be read.
    const QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, width, height);
    if (piece.isNull())
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(ModeFor(rop));
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

// Negative extents are allowed and mean mirroring. Both rectangles are first turned into positive
// ones, then the piece is copied, scaled, mirrored and drawn with the raster operation. A zero
// extent on either side is a failure here, unlike in BitBlt.
BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, int widthSource,
                     int heightSource, DWORD rop)
{
    if (!source || width == 0 || height == 0 || widthSource == 0 || heightSource == 0)
        return FALSE;
    // This must be worked out before the signs are removed below. Only a difference in sign
    // mirrors: width -40 with widthSource 40 flips the picture, while -40 with -40 leaves it as it
    // was.
    bool mirrorX = (width < 0) != (widthSource < 0);
    bool mirrorY = (height < 0) != (heightSource < 0);
    // A negative extent runs back from the start point, so the start moves to the other edge. For
    // example, x = 100 and width = -40 become x = 60 and width = 40, covering 60 to 99.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    if (widthSource < 0) {
        xSource += widthSource;
        widthSource = -widthSource;
    }
    if (heightSource < 0) {
        ySource += heightSource;
        heightSource = -heightSource;
    }
    QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, widthSource, heightSource);
    if (piece.isNull())
        return FALSE;
    // The destination's stretch mode decides, not the source's. HALFTONE blends neighbouring
    // pixels; other modes pick the nearest one and so add no new colours.
    piece = piece.scaled(width, height, Qt::IgnoreAspectRatio,
                         m_impl->stretchMode == HALFTONE ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (mirrorX || mirrorY)
        piece = piece.mirrored(mirrorX, mirrorY);
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(ModeFor(rop));
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

// Pixels of the key colour are given zero alpha in a private copy, which is then blended over the
// destination. No raster operation or mirroring applies here, and extents that are zero or
// negative are refused.
BOOL CDC::TransparentBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource,
                         int widthSource, int heightSource, UINT transparentColour)
{
    if (!source || width <= 0 || height <= 0 || widthSource <= 0 || heightSource <= 0)
        return FALSE;
    QImage piece = CopyOut(source->m_impl.get(), xSource, ySource, widthSource, heightSource);
    if (piece.isNull())
        return FALSE;
    // Scaling comes before the key test and must use nearest-pixel sampling. Smooth scaling would
    // mix the key colour into its neighbours, and the mixed pixels would no longer match the key
    // and would show as a fringe.
    if (piece.width() != width || piece.height() != height)
        piece = piece.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    piece = piece.convertToFormat(QImage::Format_ARGB32);
    // A COLORREF keeps red in its low byte, a QRgb keeps it in bits 16 to 23, so the channels are
    // moved one by one. RGB(255, 128, 0) is 0x000080FF as a COLORREF and 0xFFFF8000 as the key.
    const QRgb key = qRgb(GetRValue(transparentColour), GetGValue(transparentColour), GetBValue(transparentColour));
    for (int row = 0; row < piece.height(); ++row) {
        auto* pixels = reinterpret_cast<QRgb*>(piece.scanLine(row));
        for (int column = 0; column < piece.width(); ++column) {
            // Only the 24 colour bits are compared, so alpha has no say in the match. Writing 0
            // clears the alpha too, and SourceOver then leaves the destination pixel as it is.
            if ((pixels[column] & 0xFFFFFF) == (key & 0xFFFFFF))
                pixels[column] = 0;
        }
    }
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPoint(x, y), piece);
    return TRUE;
}

BOOL CDC::DrawBitmap(const CBitmap* bitmap, int x, int y)
{
    if (!bitmap || !bitmap->GetData())
        return FALSE;
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(QPoint(x, y), bitmap->GetData()->image);
    return TRUE;
}

// An HDC is used directly as a pointer to the CDC, so these free functions only add a null check
// on the destination and forward the rest.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop)
{
    return dc ? dc->BitBlt(x, y, width, height, source, xSource, ySource, rop) : FALSE;
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource, int widthSource,
                int heightSource, DWORD rop)
{
    return dc ? dc->StretchBlt(x, y, width, height, source, xSource, ySource, widthSource, heightSource, rop) : FALSE;
}

BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                    int widthSource, int heightSource, UINT transparentColour)
{
    return dc ? dc->TransparentBlt(x, y, width, height, source, xSource, ySource, widthSource, heightSource,
                                   transparentColour)
              : FALSE;
}

// ---- image lists ------------------------------------------------------------------------------------------

struct CImageList::Data {
    // The size of one frame, fixed by Create. Add cuts bitmaps by it, and it stays when the images
    // are removed.
    int cx = 0;
    int cy = 0;
    std::vector<QImage> images;  // ARGB32, transparent where the mask colour was
};

CImageList::CImageList() = default;

CImageList::~CImageList() = default;

BOOL CImageList::Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    // Calling Create on a list that already exists replaces its data, so the images held before
    // are dropped.
    m_data = std::make_unique<Data>();
    m_data->cx = cx;
    m_data->cy = cy;
    return TRUE;
}

// Builds the list from a horizontal strip: cx is the width of one frame, and the frame height is
// the height of the bitmap. The bitmap is loaded first, so an unknown id leaves an existing list
// untouched. Add copies the pixels, which lets the local bitmap go at the end.
BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask)
{
    CBitmap bitmap;
    if (!bitmap.LoadBitmapW(bitmapId))
        return FALSE;
    const SIZE size = bitmap.GetSize();
    if (!Create(cx, size.cy, ILC_COLOR32 | ILC_MASK, 0, grow))
        return FALSE;
    return Add(&bitmap, mask) >= 0;
}

BOOL CImageList::DeleteImageList()
{
    if (!m_data)
        return FALSE;
    m_data.reset();
    return TRUE;
}

// Cuts the bitmap from left to right into frames of cx pixels and returns the index of the first
// new one, or -1 on failure.
int CImageList::Add(CBitmap* bitmap, COLORREF mask)
{
    if (!m_data || !bitmap || !bitmap->GetData())
        return -1;
    const QImage& source = bitmap->GetData()->image;
    if (source.width() < m_data->cx)
        return -1;
    // Whole frames only: a strip 100 wide with cx = 32 gives 3 frames, and the last 4 columns are
    // ignored.
    const int frames = source.width() / m_data->cx;
    const int first = static_cast<int>(m_data->images.size());
    const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    for (int i = 0; i < frames; ++i) {
        QImage frame(m_data->cx, m_data->cy, QImage::Format_ARGB32);
        // A new QImage has undefined contents. Where the bitmap is shorter than cy, the rows below
        // it are not drawn and stay transparent.
        frame.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the frame's pixels are edited and the image
            // is moved into the list; neither may happen while a painter is still active on it.
            QPainter painter(&frame);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(0, 0), source, QRect(i * m_data->cx, 0, m_data->cx, m_data->cy));
        }
        // CLR_NONE means no transparent colour. It has to be excluded, because its low 24 bits are
        // those of white, and white pixels would otherwise be cleared.
        if (mask != CLR_NONE) {
            for (int row = 0; row < frame.height(); ++row) {
                auto* pixels = reinterpret_cast<QRgb*>(frame.scanLine(row));
                for (int column = 0; column < frame.width(); ++column) {
                    if ((pixels[column] & 0xFFFFFF) == (key & 0xFFFFFF))
                        pixels[column] = 0;
                }
            }
        }
        m_data->images.push_back(std::move(frame));
    }
    return first;
}

BOOL CImageList::Remove(int index)
{
    if (!m_data)
        return FALSE;
    if (index == -1) {
        m_data->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(m_data->images.size()))
        return FALSE;
    // Later images move down by one, so indexes a caller keeps beyond this one must be adjusted.
    m_data->images.erase(m_data->images.begin() + index);
    return TRUE;
}

int CImageList::GetImageCount() const
{
    return m_data ? static_cast<int>(m_data->images.size()) : 0;
}

SIZE CImageList::GetImageSize() const
{
    return m_data ? SIZE{m_data->cx, m_data->cy} : SIZE{0, 0};
}

BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT)
{
    if (!dc || !m_data || index < 0 || index >= static_cast<int>(m_data->images.size()))
        return FALSE;
    Painter painter(dc->GetImpl());
    if (!painter)
        return FALSE;
    // SourceOver makes the cleared mask pixels work: they have zero alpha and let the destination
    // show through.
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPoint(point.x, point.y), m_data->images[static_cast<std::size_t>(index)]);
    return TRUE;
}
