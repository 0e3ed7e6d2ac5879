#pragma once
// The spinning busy icon of the view's status strip: the frames of the busy bitmap, scaled to the
// screen, drawn one after the other.
#include "port/ui/afx.h"

class CBusyAnimation {
public:
    // Loads the busy strip and scales its frames to size x size. FALSE when the bitmap is missing
    // (the animation then draws nothing).
    BOOL Create(int size);
    // Draws the current frame at (x, y) and moves on to the next.
    void DrawNext(CDC* dc, int x, int y);

    int FrameCount() const { return m_nFrameCount; }
    int CurrentFrame() const { return m_nFrame; }

private:
    CImageList m_images;
    int m_nFrame = 0;
    int m_nFrameCount = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
