// Text: DrawText's formats, text out, extents and metrics, in the DC's font and colours.
#include "port/ui/core/dc.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <cwchar>

#include "port/ui/core/dc_internal.h"
#include "port/ui/core/internal.h"

using ui::detail::Painter;
using ui::detail::ToQColor;
using ui::detail::ToQRect;
using ui::detail::ToQString;

namespace {

// Draws and measures text through Qt in the DC's font and colours. DrawTextW cleans the string,
// translates the DT_ flags into Qt's, and then either measures for DT_CALCRECT or paints. The
// TextOutW overloads end in ExtTextOutW, which places one run of text by its top left corner. The
// extent and metrics methods build no Painter, so they work on a DC that has no image.
QString WithoutPrefix(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // A marker is dropped and the character after it kept as it is, so "A&&B &Open" becomes
        // "A&B Open". A lone marker at the end falls through both branches and disappears.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
            result += text[i];
        } else if (text[i] != QLatin1Char('&')) {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

int CDC::DrawTextW(const wchar_t* text, int count, RECT* rect, UINT format)
{
    if (!text || !rect)
        return 0;
    QString s = ToQString(text, count);
    // Done before any measuring, so the markers add no width.
    if (!(format & DT_NOPREFIX))
        s = WithoutPrefix(s);
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics metrics(font);
    const bool single = format & DT_SINGLELINE;
    // A line break becomes a single space so that words stay apart: "a\r\nb" turns into "a b".
    if (single)
        s.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    else
        s.remove(QLatin1Char('\r'));
    int flags = 0;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // Vertical centring and bottom alignment count only together with DT_SINGLELINE; otherwise
    // text starts at the top.
    if (single && (format & DT_VCENTER))
        flags |= Qt::AlignVCenter;
    else if (single && (format & DT_BOTTOM))
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    if (single)
        flags |= Qt::TextSingleLine;
    if (format & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if (format & DT_EXPANDTABS)
        flags |= Qt::TextExpandTabs;
    QRect area = ToQRect(*rect);
    // Shortened before the DT_CALCRECT branch, so the measured size is that of the shortened text.
    // Wrapped text of several lines is left whole.
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
        if (single || !(format & DT_WORDBREAK))
            s = metrics.elidedText(s, (format & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight,
                                   std::max(area.width(), 0));
    }
    // Only measures: right and bottom of the caller's rectangle change, left and top stay, and
    // nothing is drawn.
    if (format & DT_CALCRECT) {
        QRect bounds;
        if (single) {
            bounds = QRect(area.left(), area.top(), metrics.horizontalAdvance(s), metrics.height());
        } else {
            // Wrapping needs the real width, at least 1; without it a width of 1048576 keeps Qt
            // from limiting the lines.
            const int width = (format & DT_WORDBREAK) ? std::max(area.width(), 1) : 1 << 20;
            bounds = metrics.boundingRect(QRect(area.left(), area.top(), width, 1 << 20), flags & ~Qt::AlignVertical_Mask, s);
            // Centred or right-aligned text lies far across that wide box. Only its size matters,
            // so it is moved back to the corner.
            bounds.moveTopLeft(area.topLeft());
        }
        rect->right = rect->left + bounds.width();
        rect->bottom = rect->top + bounds.height();
        return bounds.height();
    }
    const QRect bounds = metrics.boundingRect(area, flags, s);
    Painter painter(m_impl.get());
    if (!painter)
        return 0;
    // Narrows an existing clip, since replacing it would let text out of the DC's own clip region.
    if (!(format & DT_NOCLIP))
        painter->setClipRect(area, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Fills only behind the text's bounds, not the whole rectangle, and before the text so as not
    // to cover it.
    if (m_impl->bkMode == OPAQUE)
        painter->fillRect(bounds, ToQColor(m_impl->bk));
    painter->setFont(font);
    painter->setPen(ToQColor(m_impl->text));
    painter->drawText(area, flags, s);
    // Measured from the top of the rectangle to the bottom of the text, so any gap above centred
    // text is included. With a top of 10 and a last row of 29 the result is 20.
    return bounds.bottom() + 1 - area.top();
}

int CDC::DrawTextW(const std::wstring& text, RECT* rect, UINT format)
{
    return DrawTextW(text.c_str(), static_cast<int>(text.size()), rect, format);
}

BOOL CDC::ExtTextOutW(int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT count, const int*)
{
    Painter painter(m_impl.get());
    if (!painter)
        return FALSE;
    // Comes before the text check, so a call without text can serve as a plain fill in the
    // background colour.
    if ((options & ETO_OPAQUE) && rect)
        painter->fillRect(ToQRect(*rect), ToQColor(m_impl->bk));
    if (!text || count == 0)
        return TRUE;
    const QString s = ToQString(text, static_cast<int>(count));
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics metrics(font);
    if ((options & ETO_CLIPPED) && rect)
        painter->setClipRect(ToQRect(*rect), painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // With ETO_OPAQUE the rectangle is the background, so the text's own box is not filled as
    // well.
    if (m_impl->bkMode == OPAQUE && !(options & ETO_OPAQUE))
        painter->fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), ToQColor(m_impl->bk));
    painter->setFont(font);
    painter->setPen(ToQColor(m_impl->text));
    // Qt places text by its baseline while y is the top, hence the ascent: y = 10 with an ascent
    // of 12 draws at 22.
    painter->drawText(QPoint(x, y + metrics.ascent()), s);
    return TRUE;
}

BOOL CDC::TextOutW(int x, int y, const wchar_t* text, int count)
{
    if (!text)
        return FALSE;
    // A negative count means the text ends at its null character; ExtTextOutW takes an unsigned
    // count, so the length is settled here.
    if (count < 0)
        count = static_cast<int>(std::wcslen(text));
    return ExtTextOutW(x, y, 0, nullptr, text, static_cast<UINT>(count));
}

BOOL CDC::TextOutW(int x, int y, const std::wstring& text)
{
    return TextOutW(x, y, text.c_str(), static_cast<int>(text.size()));
}

SIZE CDC::GetTextExtent(const wchar_t* text, int count) const
{
    if (!text)
        return SIZE{0, 0};
    const QFontMetrics metrics(ui::detail::MakeFont(m_impl->font));
    // The text is measured as one line exactly as given, so unlike in DrawTextW an ampersand
    // counts towards the width.
    const QString s = ToQString(text, count);
    return SIZE{metrics.horizontalAdvance(s), metrics.height()};
}

SIZE CDC::GetTextExtent(const std::wstring& text) const
{
    return GetTextExtent(text.c_str(), static_cast<int>(text.size()));
}

BOOL CDC::GetTextExtentPoint32W(const wchar_t* text, int count, SIZE* size) const
{
    // Only a missing size fails; null text gives a size of 0 by 0 and TRUE.
    if (!size)
        return FALSE;
    *size = GetTextExtent(text, count);
    return TRUE;
}

BOOL CDC::GetTextMetricsW(TEXTMETRICW* metrics) const
{
    if (!metrics)
        return FALSE;
    const QFont font = ui::detail::MakeFont(m_impl->font);
    const QFontMetrics fm(font);
    *metrics = TEXTMETRICW{};
    // Fields that are not assigned here keep the zero from the reset above.
    metrics->tmHeight = fm.height();
    metrics->tmAscent = fm.ascent();
    metrics->tmDescent = fm.descent();
    // The part of the line height beyond the font's pixel size: 19 with a 16-pixel font gives 3.
    // It is held at 0 when the font is the larger.
    metrics->tmInternalLeading = std::max(0, fm.height() - font.pixelSize());
    metrics->tmExternalLeading = std::max(0, fm.leading());
    metrics->tmAveCharWidth = fm.averageCharWidth();
    metrics->tmMaxCharWidth = fm.maxWidth();
    metrics->tmWeight = font.weight();
    return TRUE;
}

int DrawTextW(HDC dc, const wchar_t* text, int count, RECT* rect, UINT format)
{
    return dc ? dc->DrawTextW(text, count, rect, format) : 0;
}
