#pragma once
// A drawing surface in memory, compatible with the screen, of a given size: painted into, then
// copied to a window in one step. Black when made.
#include "port/ui/afx.h"

class COffscreenDC : public CDC {
public:
    // Width or height of 0 or less gives a DC without a surface (IsValid false; drawing into it
    // does nothing).
    COffscreenDC(int width, int height);
    ~COffscreenDC() override;
    COffscreenDC(const COffscreenDC&) = delete;
    COffscreenDC& operator=(const COffscreenDC&) = delete;

    bool IsValid() const { return m_bValid; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }

private:
    CBitmap m_bitmap;
    CBitmap* m_pOldBitmap = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bValid = false;
};
