#pragma once
// Image lists: equal-sized images cut from a bitmap, drawn with a transparent colour.
#include <memory>

#include "port/ui/core/ui_types.h"

// Creation flags, drawing styles and mask colours.
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;

class CImageList {
public:
    CImageList();
    ~CImageList();
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    // An empty list of cx x cy images.
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // A list made from bitmap resource `bitmapId` cut into frames `cx` wide, `mask` transparent.
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    BOOL DeleteImageList();
    // Adds the bitmap cut into frames of the list's width (one image when it is that wide);
    // pixels of `mask` (CLR_NONE: none) become transparent. Index of the first image added, -1 on
    // failure.
    int Add(CBitmap* bitmap, COLORREF mask);
    BOOL Remove(int index);
    int GetImageCount() const;
    SIZE GetImageSize() const;
    // Draws image `index` with its top-left at `point`; transparent pixels leave the DC as it is.
    BOOL Draw(CDC* dc, int index, POINT point, UINT style);

    struct Data;  // internal

private:
    std::unique_ptr<Data> m_data;
};
