// Device contexts checked by the pixels of memory DCs.
#include <QBuffer>
#include <QImage>

#include <cstdlib>

#include "tests/ui/ui_fixture.h"

namespace {

// Fixture for tests that draw into `memory` and read the pixels back. Tests of the screen, of
// handles or of a window's surface do without Make, which leaves `old` null.
class Dc : public uitest::UiTest {
protected:
    // A memory DC over a black bitmap of the size.
    void Make(int width, int height)
    {
        ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
        ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&memory, width, height));
        // The bitmap selected until now is kept, to be put back in TearDown.
        old = memory.SelectObject(&bitmap);
        ASSERT_NE(old, nullptr);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, the bitmap before the DC, so the bitmap has to
        // be deselected here while both still exist.
        if (old)
            memory.SelectObject(old);
        UiTest::TearDown();
    }
    // Compares channel by channel, for colours whose rounding may differ a little.
    static bool Near(COLORREF a, COLORREF b, int tolerance = 2)
    {
        return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
               std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
    }
    CDC memory;
    CBitmap bitmap;
    CBitmap* old = nullptr;
};

TEST_F(Dc, FillSolidRectAndItsBackgroundColour)
{
    Make(20, 10);
    // Right and bottom are exclusive: columns 2 to 5 and rows 2 to 4 are filled, so (5, 4) is the
    // last pixel inside and (6, 4) and (5, 5) lie just outside.
    memory.FillSolidRect(RECT{2, 2, 6, 5}, RGB(10, 200, 30));
    EXPECT_EQ(memory.GetPixel(2, 2), RGB(10, 200, 30));
    EXPECT_EQ(memory.GetPixel(5, 4), RGB(10, 200, 30));
    EXPECT_EQ(memory.GetPixel(6, 4), RGB(0, 0, 0));
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(0, 0, 0));
    // As in the class library, the fill colour becomes the background colour.
    EXPECT_EQ(memory.GetBkColor(), RGB(10, 200, 30));
    // Read from the bitmap itself, to show that the DC draws into the selected bitmap and not into
    // a copy.
    EXPECT_EQ(bitmap.GetPixel(3, 3), RGB(10, 200, 30));
}

TEST_F(Dc, TextIsDrawnInTheTextColourWithTheCjkFont)
{
    Make(80, 24);
    CFont font;
    LOGFONTW lf{};
    // A negative height asks for the height of the characters, not of the whole line cell.
    lf.lfHeight = -18;
    lf.lfWeight = FW_BOLD;
    ASSERT_TRUE(font.CreateFontIndirectW(&lf));
    memory.SelectObject(&font);
    memory.SetTextColor(RGB(255, 0, 0));
    memory.SetBkMode(TRANSPARENT);
    RECT area{0, 0, 80, 24};
    memory.DrawTextW(L"播放中", &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    int red = 0, other = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            const COLORREF c = memory.GetPixel(x, y);
            // Untouched background is skipped, so `other` counts only inked pixels of a wrong hue.
            if (c == RGB(0, 0, 0))
                continue;
            // Anti-aliased edges are darker reds, never another hue.
            if (GetRValue(c) > 0 && GetGValue(c) < 16 && GetBValue(c) < 16)
                ++red;
            else
                ++other;
        }
    EXPECT_GT(red, 60);
    EXPECT_EQ(other, 0);
    // The measure of the same text.
    RECT measure{0, 0, 0, 0};
    // DT_CALCRECT widens the rectangle to the text and draws nothing. Three characters of an 18
    // pixel font must take at least 48 pixels.
    memory.DrawTextW(L"播放中", &measure, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GE(measure.right, 3 * 16);
    EXPECT_GE(measure.bottom, 18);
    // Opaque mode fills the text's cell with the background colour.
    memory.SetBkMode(OPAQUE);
    memory.SetBkColor(RGB(0, 0, 255));
    RECT second{0, 0, 80, 24};
    memory.DrawTextW(L"停止", &second, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
    // The text is right-aligned, so column 79 is the last of its cell, where the background shows
    // beside the glyph.
    EXPECT_EQ(memory.GetPixel(79, 12), RGB(0, 0, 255));
}

TEST_F(Dc, VerticalAndHorizontalGradients)
{
    Make(30, 40);
    // Vertex colours have 16 bits a channel with the 8-bit value in the high byte, hence the
    // shifts.
    TRIVERTEX v[2] = {{0, 0, 96 << 8, 122 << 8, 135 << 8, 0}, {30, 40, 45 << 8, 60 << 8, 73 << 8, 0}};
    GRADIENT_RECT r{0, 1};
    ASSERT_TRUE(memory.GradientFill(v, 2, &r, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(memory.GetPixel(0, 0), RGB(96, 122, 135));
    // The second vertex lies at (30, 40), outside the bitmap, yet the last row must have reached
    // its colour.
    EXPECT_EQ(memory.GetPixel(29, 39), RGB(45, 60, 73));
    // Red runs from 96 down to 45, so no row may be redder than the one above it.
    for (int y = 1; y < 40; ++y)
        EXPECT_LE(GetRValue(memory.GetPixel(5, y)), GetRValue(memory.GetPixel(5, y - 1)));
    // A vertical gradient does not change along a row.
    EXPECT_EQ(memory.GetPixel(0, 20), memory.GetPixel(29, 20));
    // The mesh `r` serves again, since it holds only the indices 0 and 1 into whichever vertex
    // array is passed.
    TRIVERTEX h[2] = {{0, 0, 0, 0, 0, 0}, {30, 10, 0xFF00, 0xFF00, 0xFF00, 0}};
    ASSERT_TRUE(::GradientFill(&memory, h, 2, &r, 1, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(memory.GetPixel(0, 5), RGB(0, 0, 0));
    EXPECT_EQ(memory.GetPixel(29, 5), RGB(255, 255, 255));
    // Column 15 is about halfway: 255 * 15 / 29 gives 132 and 255 * 15 / 30 gives 127. The
    // tolerance of 8 admits either way of stepping.
    EXPECT_TRUE(Near(memory.GetPixel(15, 5), RGB(132, 132, 132), 8));
}

TEST_F(Dc, TransparentBlitLeavesTheTransparentColourOut)
{
    Make(8, 8);
    // Green is in neither colour of the sprite, so a pixel left out by the blit can be told from
    // one copied.
    memory.FillSolidRect(RECT{0, 0, 8, 8}, RGB(0, 255, 0));
    // Resource pixels are 0xAARRGGBB, while a COLORREF has red in its low byte: M equals RGB(255,
    // 0, 255) and B equals RGB(0, 0, 255). They form a checkerboard of two rows, M B M B and B M B
    // M.
    const std::uint32_t M = 0xFFFF00FF, B = 0xFF0000FF;
    ui::RegisterBitmapResource(900, 4, 2, {M, B, M, B, B, M, B, M});
    CBitmap sprite;
    ASSERT_TRUE(sprite.LoadBitmapW(900));
    BITMAP info{};
    ASSERT_TRUE(sprite.GetBitmap(&info));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmHeight, 2);
    CDC source;
    source.CreateCompatibleDC(&memory);
    CBitmap* previous = source.SelectObject(&sprite);
    ASSERT_TRUE(memory.TransparentBlt(0, 0, 4, 2, &source, 0, 0, 4, 2, RGB(255, 0, 255)));
    EXPECT_EQ(memory.GetPixel(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(memory.GetPixel(1, 0), RGB(0, 0, 255));
    EXPECT_EQ(memory.GetPixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(memory.GetPixel(1, 1), RGB(0, 255, 0));
    // Stretched to twice the size.
    ASSERT_TRUE(memory.TransparentBlt(0, 4, 8, 4, &source, 0, 0, 4, 2, RGB(255, 0, 255)));
    // At twice the size, (2, 4) and (3, 5) both come from source pixel (1, 0), which is blue; (0,
    // 4) comes from the magenta (0, 0) and stays green.
    EXPECT_EQ(memory.GetPixel(2, 4), RGB(0, 0, 255));
    EXPECT_EQ(memory.GetPixel(3, 5), RGB(0, 0, 255));
    EXPECT_EQ(memory.GetPixel(0, 4), RGB(0, 255, 0));
    // BitBlt copies everything.
    ASSERT_TRUE(memory.BitBlt(4, 0, 4, 2, &source, 0, 0, SRCCOPY));
    // Source pixel (0, 0) lands here, its magenta copied like any other colour.
    EXPECT_EQ(memory.GetPixel(4, 0), RGB(255, 0, 255));
    // Deselects the sprite before it and its DC go out of scope.
    source.SelectObject(previous);
}

TEST_F(Dc, DashedPenLeavesGapsThatTakeTheBackgroundWhenOpaque)
{
    Make(120, 4);
    // Width 1 matters: a wider PS_DASH pen draws solid lines on Windows.
    CPen dashed(PS_DASH, 1, RGB(106, 108, 111));
    CPen* previous = memory.SelectObject(&dashed);
    memory.SetBkMode(TRANSPARENT);
    memory.MoveTo(0, 1);
    memory.LineTo(120, 1);
    int pen = 0, untouched = 0;
    for (int x = 0; x < 120; ++x) {
        const COLORREF c = memory.GetPixel(x, 1);
        // Each comparison adds 0 or 1. The bounds below are loose, so the test does not depend on
        // the exact length of dashes and gaps.
        pen += c == RGB(106, 108, 111);
        untouched += c == RGB(0, 0, 0);
    }
    EXPECT_GT(pen, 40);
    EXPECT_GT(untouched, 10);
    memory.SetBkMode(OPAQUE);
    memory.SetBkColor(RGB(255, 0, 0));
    // A fresh row, so that the dashes of the first line don't count for the second.
    memory.MoveTo(0, 2);
    memory.LineTo(120, 2);
    int gaps = 0, black = 0;
    for (int x = 0; x < 119; ++x) {
        gaps += memory.GetPixel(x, 2) == RGB(255, 0, 0);
        black += memory.GetPixel(x, 2) == RGB(0, 0, 0);
    }
    EXPECT_GT(gaps, 10);
    // With an opaque background the gaps are painted red, so no black of the bitmap may remain in
    // the columns looked at, 0 to 118.
    EXPECT_EQ(black, 0);
    memory.SelectObject(previous);
}

TEST_F(Dc, LinesLeaveOutTheirLastPixel)
{
    Make(12, 3);
    CPen white(PS_SOLID, 1, RGB(255, 255, 255));
    memory.SelectObject(&white);
    memory.MoveTo(0, 1);
    // Paints columns 0 to 9; the end point 10 is left for a line that would go on from there.
    memory.LineTo(10, 1);
    EXPECT_EQ(memory.GetPixel(0, 1), RGB(255, 255, 255));
    EXPECT_EQ(memory.GetPixel(9, 1), RGB(255, 255, 255));
    EXPECT_EQ(memory.GetPixel(10, 1), RGB(0, 0, 0));
}

TEST_F(Dc, RoundRectAndRectangleUsePenAndBrush)
{
    Make(40, 40);
    CBrush fill(RGB(200, 0, 0));
    CPen edge(PS_SOLID, 1, RGB(0, 0, 200));
    memory.SelectObject(&fill);
    memory.SelectObject(&edge);
    // Corner ellipses of 16 by 16 give a radius of 8, so (0, 0) lies outside the curve while (20,
    // 0) is on the straight part of the edge.
    memory.RoundRect(0, 0, 40, 40, 16, 16);
    EXPECT_EQ(memory.GetPixel(0, 0), RGB(0, 0, 0));        // the corner is cut off
    EXPECT_EQ(memory.GetPixel(20, 20), RGB(200, 0, 0));    // the inside takes the brush
    EXPECT_EQ(memory.GetPixel(20, 0), RGB(0, 0, 200));     // the edge takes the pen
    // The edge is drawn inside the exclusive bounds: columns and rows 5 and 14 take the pen, and
    // column 15 is no longer touched.
    memory.Rectangle(5, 5, 15, 15);
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(0, 0, 200));
    EXPECT_EQ(memory.GetPixel(14, 14), RGB(0, 0, 200));
    EXPECT_EQ(memory.GetPixel(10, 10), RGB(200, 0, 0));
    EXPECT_EQ(memory.GetPixel(15, 10), RGB(200, 0, 0));    // outside: the round rect's brush
    memory.SelectStockObject(NULL_BRUSH);
    // Blackens the area first; it was red from the round rect, so a black centre after Rectangle
    // shows that nothing was filled.
    memory.FillSolidRect(RECT{20, 20, 30, 30}, RGB(0, 0, 0));
    memory.Rectangle(20, 20, 30, 30);
    EXPECT_EQ(memory.GetPixel(25, 25), RGB(0, 0, 0));      // hollow brush
}

TEST_F(Dc, ImageListCutsAStripAndDrawsWithItsMask)
{
    Make(16, 8);
    memory.FillSolidRect(RECT{0, 0, 16, 8}, RGB(0, 0, 80));
    // Three 4x4 frames: red, green, blue squares with a magenta corner pixel.
    std::vector<std::uint32_t> strip(12 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const std::uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
            // x / 4 picks the frame and x % 4 the column in it. At y = 0, x = 4 is frame 1's
            // magenta corner and x = 5 is already green.
            strip[static_cast<std::size_t>(y) * 12 + x] = (x % 4 == 0 && y == 0) ? 0xFFFF00FF : colours[x / 4];
        }
    ui::RegisterBitmapResource(134, 12, 4, strip);
    CImageList frames;
    // The frame width of 4 cuts the 12 pixel strip into three frames; magenta is the mask colour.
    ASSERT_TRUE(frames.Create(134, 4, 0, RGB(255, 0, 255)));
    EXPECT_EQ(frames.GetImageCount(), 3);
    // Frame 1, the green one, covers (2, 2) to (5, 5), so the checks meet its masked corner, the
    // pixel beside it and its last pixel.
    ASSERT_TRUE(frames.Draw(&memory, 1, POINT{2, 2}, ILD_NORMAL));
    EXPECT_EQ(memory.GetPixel(2, 2), RGB(0, 0, 80));  // masked corner
    EXPECT_EQ(memory.GetPixel(3, 2), RGB(0, 255, 0));
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(0, 255, 0));
    // Adding a bitmap of another list's frames.
    CImageList scaled;
    // The list starts empty, with frames of 8 by 8.
    ASSERT_TRUE(scaled.Create(8, 8, ILC_COLOR32 | ILC_MASK, 0, 1));
    CBitmap big;
    ASSERT_TRUE(big.CreateCompatibleBitmap(&memory, 16, 8));
    // Add returns the index of the first new frame, 0 here, and the 16 pixel width yields two
    // frames.
    EXPECT_EQ(scaled.Add(&big, RGB(127, 127, 127)), 0);
    EXPECT_EQ(scaled.GetImageCount(), 2);
}

TEST_F(Dc, StretchBltScalesTheSource)
{
    Make(20, 20);
    CDC source;
    source.CreateCompatibleDC(&memory);
    CBitmap tile;
    tile.CreateCompatibleBitmap(&memory, 2, 2);
    CBitmap* previous = source.SelectObject(&tile);
    // Only this pixel is white; the other three keep the black of a new bitmap.
    source.SetPixel(0, 0, RGB(255, 255, 255));
    // Each source pixel becomes a block of 10 by 10. The change falls exactly between 9 and 10, so
    // the scaling must not blend neighbours.
    ASSERT_TRUE(memory.StretchBlt(0, 0, 20, 20, &source, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(memory.GetPixel(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(memory.GetPixel(9, 9), RGB(255, 255, 255));
    EXPECT_EQ(memory.GetPixel(10, 10), RGB(0, 0, 0));
    source.SelectObject(previous);
}

TEST_F(Dc, ScreenDcDrawsIntoTheFramebuffer)
{
    {
        // The block ends this DC before another is fetched below, so the second reading shows that
        // the pixels went to the screen and not into the DC alone.
        CWindowDC screen(nullptr);
        EXPECT_EQ(screen.GetDeviceCaps(HORZRES), 240);
        screen.FillSolidRect(RECT{0, 0, 240, 320}, RGB(0, 0, 0));
        screen.FillSolidRect(RECT{10, 10, 20, 20}, RGB(255, 255, 255));
        EXPECT_EQ(screen.GetPixel(15, 15), RGB(255, 255, 255));
        EXPECT_EQ(screen.GetPixel(25, 25), RGB(0, 0, 0));
    }
    HDC dc = ::GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // HDC is a pointer to the DC object here, so its methods can be called on the handle.
    EXPECT_EQ(dc->GetPixel(15, 15), RGB(255, 255, 255));
    ::ReleaseDC(nullptr, dc);
}

TEST_F(Dc, StockObjectsAndHandles)
{
    auto* black = static_cast<CBrush*>(GetStockObject(BLACK_BRUSH));
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->GetColor(), RGB(0, 0, 0));
    // Stock objects are shared, so deleting one is refused; the brush made below can be deleted.
    EXPECT_FALSE(::DeleteObject(black));
    HBRUSH made = ::CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(CBrush::FromHandle(made)->GetColor(), RGB(1, 2, 3));
    EXPECT_TRUE(::DeleteObject(made));
    CBrush member(RGB(4, 5, 6));
    EXPECT_NE(static_cast<HBRUSH>(member), nullptr);
    EXPECT_TRUE(member.DeleteObject());
    // After DeleteObject the wrapper object lives on but converts to a null handle.
    EXPECT_EQ(static_cast<HBRUSH>(member), nullptr);
    // No bitmap is registered here under this id, so loading reports failure.
    EXPECT_FALSE(CBitmap().LoadBitmapW(12345));
}

}  // namespace

// Image file bytes become a bitmap; anything else gives none.
TEST(BitmapFromBytes, ImageFilesLoadAndOtherBytesGiveNothing)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(2, 1, QColor(250, 5, 6));
    QByteArray png;
    // The buffer writes into `png`, so the file's bytes exist only in memory.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, which lets the colours below be compared exactly.
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    const auto bitmap = LoadBitmapFromBytes(png.constData(), static_cast<std::size_t>(png.size()));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetSize().cx, 3);
    EXPECT_EQ(bitmap->GetSize().cy, 2);
    EXPECT_EQ(bitmap->GetPixel(0, 0), RGB(10, 200, 30));
    // The one odd pixel sits in the far corner, so swapped axes or a flipped image would be
    // noticed.
    EXPECT_EQ(bitmap->GetPixel(2, 1), RGB(250, 5, 6));

    const std::string garbage = "not an image at all";
    // Each row must give null without a crash. The first pairs a null pointer with a length of 16,
    // so the length alone must not lead to a read; the last has a genuine PNG start but only half
    // of the data.
    const struct {
        const char* what;
        const void* bytes;
        std::size_t length;
    } refused[] = {
        {"no bytes", nullptr, 16},
        {"empty", png.constData(), 0},
        {"not an image", garbage.data(), garbage.size()},
        {"cut short", png.constData(), static_cast<std::size_t>(png.size()) / 2},
    };
    for (const auto& c : refused)
        EXPECT_EQ(LoadBitmapFromBytes(c.bytes, c.length), nullptr) << c.what;
}

namespace {

// A window's surface is made on its first draw, at the window's size then; what is drawn stays
// through later resizes, and a window gone to nothing starts black again.
TEST_F(Dc, WindowSurfaceFollowsItsSizeWhetherDrawnBeforeOrAfter)
{
    CWnd window;
    ASSERT_TRUE(window.Create(nullptr, L"surface", WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0));
    // Laid out twice before anything draws into it.
    window.MoveWindow(0, 0, 20, 20);
    window.MoveWindow(0, 0, 40, 30);
    {
        // Each stage takes a new DC in its own block, so what it reads comes from the window's
        // surface and not from an earlier DC.
        CClientDC dc(&window);
        EXPECT_EQ(dc.GetPixel(39, 29), RGB(0, 0, 0));
        dc.FillSolidRect(RECT{0, 0, 40, 30}, RGB(200, 0, 0));
        EXPECT_EQ(dc.GetPixel(39, 29), RGB(200, 0, 0));
        // Column 40 is just outside the 40 pixel wide client area, where GetPixel reports
        // CLR_INVALID instead of a colour.
        EXPECT_EQ(dc.GetPixel(40, 29), CLR_INVALID);
    }
    window.MoveWindow(0, 0, 60, 30);
    {
        CClientDC dc(&window);
        // Growing from 40 to 60 columns keeps the red that was drawn and adds black columns on the
        // right.
        EXPECT_EQ(dc.GetPixel(39, 29), RGB(200, 0, 0));
        EXPECT_EQ(dc.GetPixel(50, 10), RGB(0, 0, 0));
    }
    // At no size the old surface is given up. If it were kept, (10, 10) would still be red after
    // the window grows back.
    window.MoveWindow(0, 0, 0, 0);
    window.MoveWindow(0, 0, 40, 30);
    {
        CClientDC dc(&window);
        EXPECT_EQ(dc.GetPixel(10, 10), RGB(0, 0, 0));
    }
    window.DestroyWindow();
}

}  // namespace
