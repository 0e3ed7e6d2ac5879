#pragma once
// Private to the device contexts (dc_*.cpp): what a DC keeps, the image it draws into and the
// painter over it, and the Qt forms of pens and brushes.
#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QRegion>

#include <memory>
#include <mutex>
#include <vector>

#include "port/ui/core/dc.h"

struct CBitmap::Data {
    QImage image;  // Format_RGB32
};

struct CDC::Impl {
    enum class Kind { None, Window, Screen, Memory };
    Kind kind = Kind::None;
    HWND window = nullptr;
    CBitmap* bitmap = nullptr;
    std::unique_ptr<CBitmap> defaultBitmap;
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    CPen* pen = static_cast<CPen*>(GetStockObject(BLACK_PEN));
    CBrush* brush = static_cast<CBrush*>(GetStockObject(WHITE_BRUSH));
    CFont* font = static_cast<CFont*>(GetStockObject(SYSTEM_FONT));
    POINT pos{0, 0};
    POINT origin{0, 0};
    bool clipped = false;
    QRegion clip;  // device coordinates, when clipped

    struct Saved {
        COLORREF text, bk;
        int bkMode, stretchMode;
        CPen* pen;
        CBrush* brush;
        CFont* font;
        CBitmap* bitmap;
        POINT pos, origin;
        bool clipped;
        QRegion clip;
    };
    std::vector<Saved> saved;

    QRect DeviceBounds() const;
};

namespace ui::detail {

// What a Target is wanted for: a draw into a window its children cover all of is seen nowhere,
// so it makes no surface; a read makes one, as the window's pixels are asked for.
enum class TargetUse { Read, Draw };

// The image a DC draws into, for one operation.
class Target {
public:
    explicit Target(const CDC::Impl* impl, TargetUse use = TargetUse::Read);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    QImage* Image() const { return m_image; }
    void Changed() { m_changed = true; }

private:
    const CDC::Impl* m_impl;
    QImage* m_image = nullptr;
    QImage m_wrapped;
    std::unique_lock<std::mutex> m_lock;
    bool m_changed = false;
};

// A painter over the DC's target with its clip and origin, for one operation.
class Painter {
public:
    explicit Painter(const CDC::Impl* impl);
    explicit operator bool() const { return m_painter.isActive(); }
    QPainter* operator->() { return &m_painter; }
    QPainter& operator*() { return m_painter; }

private:
    Target m_target;
    QPainter m_painter;
};

// The Qt pen and brush that draw like the DC's pen and brush (no pen, no brush for the null and
// hollow ones).
QPen MakePen(const CPen* pen);
QBrush MakeBrush(const CBrush* brush);

}  // namespace ui::detail
