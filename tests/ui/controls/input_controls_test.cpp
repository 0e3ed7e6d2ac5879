// The stylus capture, drags, modifier keys, DrawEdge, the trackbar and the edit control.
#include <Qt>

#include <algorithm>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::Received;
using uitest::RecordingWnd;

// The last message of that number a window saw.
Received Last(const uitest::MessageLog& window, UINT message)
{
    // Searched from the newest entry back, so a window that saw a message several times yields the
    // final one.
    for (auto it = window.log.rbegin(); it != window.log.rend(); ++it)
        if (it->message == message)
            return *it;
    // A miss fails the test but does not stop it: the caller gets an empty Received and its
    // remaining checks still run.
    ADD_FAILURE() << "no message " << message;
    return Received{};
}

// Shared ground for the tests: one top window whose client area starts at screen row 26. Children
// are placed in its client coordinates, while the stylus works in screen coordinates, so each
// stylus point goes through OnTop.
class InputControls : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // OnTop adds the same 26 that this rectangle starts at; moving the window means changing
        // both.
        ASSERT_TRUE(top.Create(nullptr, L"top", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
        Pump();
    }
    void TearDown() override
    {
        // Released here as well as in the tests, because a test that stops early on an ASSERT
        // would otherwise leave the key down for the next one.
        ui::testing::HoldKey(VK_MENU, false);
        UiTest::TearDown();
    }
    // Screen point of a point in the top window's client area.
    static POINT OnTop(int x, int y) { return POINT{x, 26 + y}; }

    RecordingWnd top;
};

// ---- capture, drags and keys

TEST_F(InputControls, ADragStaysWithThePressedWindowPastItsEdges)
{
    RecordingWnd child;
    ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40}, &top, 1));
    Pump();
    // The press at (20, 20) is inside the child, which ends at (60, 40); the release at (150, 200)
    // is far outside it. The last argument is the number of moves expected below.
    ui::testing::Drag(OnTop(20, 20), OnTop(150, 200), 4);
    Pump();
    EXPECT_EQ(child.Count(WM_LBUTTONDOWN), 1);
    EXPECT_EQ(child.Count(WM_MOUSEMOVE), 4);
    EXPECT_EQ(child.Count(WM_LBUTTONUP), 1);
    const Received up = Last(child, WM_LBUTTONUP);
    // The coordinates stay relative to the child even outside it: (150, 200) less its origin (10,
    // 10) gives (140, 190), though the child is only 50 by 30.
    EXPECT_EQ(GET_X_LPARAM(up.lParam), 150 - 10);
    EXPECT_EQ(GET_Y_LPARAM(up.lParam), 200 - 10);
    for (const auto& r : child.log)
        if (r.message == WM_MOUSEMOVE) {
            EXPECT_EQ(r.wParam & MK_LBUTTON, MK_LBUTTON);
        }
}

TEST_F(InputControls, CaptureTakesTheMovesAndTheReleaseInItsOwnCoordinates)
{
    RecordingWnd pressed;
    RecordingWnd holder;
    ASSERT_TRUE(pressed.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 100}, &top, 1));
    ASSERT_TRUE(holder.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{120, 50, 220, 150}, &top, 2));
    // The window pressed hands the stylus to the other one.
    pressed.hook = [&](UINT message, WPARAM, LPARAM, LRESULT&) {
        if (message == WM_LBUTTONDOWN) {
            // SetCapture returns the previous holder. Null here means that the press alone does
            // not count as a capture, although an ordinary drag stays with the pressed window.
            EXPECT_EQ(::SetCapture(holder.m_hWnd), nullptr);
        }
        return false;
    };
    Pump();
    ui::testing::Drag(OnTop(50, 50), OnTop(130, 60), 2);
    Pump();
    EXPECT_EQ(pressed.Count(WM_LBUTTONDOWN), 1);
    EXPECT_EQ(pressed.Count(WM_MOUSEMOVE) + pressed.Count(WM_LBUTTONUP), 0);
    EXPECT_EQ(holder.Count(WM_MOUSEMOVE), 2);
    ASSERT_EQ(holder.Count(WM_LBUTTONUP), 1);
    // The drag ends at (130, 60) in the top window and the holder starts at (120, 50), which
    // leaves (10, 10).
    EXPECT_EQ(GET_X_LPARAM(Last(holder, WM_LBUTTONUP).lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(Last(holder, WM_LBUTTONUP).lParam), 10);
    // Lifting the stylus does not end a capture that was set explicitly; it lasts until
    // ReleaseCapture.
    EXPECT_EQ(::GetCapture(), holder.m_hWnd);
    EXPECT_TRUE(::ReleaseCapture());
    EXPECT_EQ(::GetCapture(), nullptr);

    // A window that goes takes its capture with it.
    ::SetCapture(holder.m_hWnd);
    holder.DestroyWindow();
    EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(InputControls, HeldKeysShowInTheKeyState)
{
    // GetKeyState sets the top bit of a signed 16-bit value while a key is down, so held reads as
    // negative and released as zero or more.
    EXPECT_GE(::GetKeyState(VK_MENU), 0);
    ui::testing::HoldKey(VK_MENU, true);
    EXPECT_LT(::GetKeyState(VK_MENU), 0);
    EXPECT_GE(::GetKeyState(VK_SHIFT), 0);
    ui::testing::HoldKey(VK_MENU, false);
    EXPECT_GE(::GetKeyState(VK_MENU), 0);
}

// ---- edges

TEST_F(InputControls, EdgesDrawTheirLinesAndAdjustTheRectangle)
{
    CDC memory;
    CBitmap bitmap;
    ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&memory, 20, 20));
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.FillSolidRect(RECT{0, 0, 20, 20}, RGB(0, 0, 255));
    // Set after the fill, since FillSolidRect may itself change the background colour. The odd
    // value makes it plain if DrawEdge leaves its own behind.
    memory.SetBkColor(RGB(1, 2, 3));

    RECT inner{2, 2, 12, 12};
    // Right and bottom are exclusive, so the far lines fall on column and row 11. A single
    // one-pixel edge with BF_ADJUST then shrinks 2..12 to 3..11 on both axes.
    ASSERT_TRUE(DrawEdge(&memory, &inner, BDR_SUNKENINNER, BF_RECT | BF_ADJUST));
    EXPECT_EQ(memory.GetPixel(2, 2), kEdgeDarkShadow);
    EXPECT_EQ(memory.GetPixel(11, 5), kEdgeLight);
    EXPECT_EQ(memory.GetPixel(5, 11), kEdgeLight);
    // Without BF_MIDDLE the inside keeps the blue it was filled with.
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(0, 0, 255));
    EXPECT_EQ(inner, (RECT{3, 3, 11, 11}));
    EXPECT_EQ(memory.GetBkColor(), RGB(1, 2, 3)) << "the caller's background colour is kept";

    RECT sunken{0, 14, 20, 20};
    // EDGE_SUNKEN is an outer and an inner edge, so the top takes rows 14 and 15, and BF_MIDDLE
    // fills from row 16 down.
    DrawEdge(&memory, &sunken, EDGE_SUNKEN, BF_TOP | BF_MIDDLE);
    EXPECT_EQ(memory.GetPixel(10, 14), kEdgeShadow);
    EXPECT_EQ(memory.GetPixel(10, 15), kEdgeDarkShadow);
    EXPECT_EQ(memory.GetPixel(10, 17), kEdgeFace);
    EXPECT_EQ(memory.GetPixel(0, 17), kEdgeFace) << "no left side asked for";
    EXPECT_FALSE(DrawEdge(nullptr, &sunken, EDGE_RAISED, BF_RECT));
    // The bitmap is declared after the DC and so destroyed before it; it must be deselected first,
    // as GDI does not delete a bitmap that is still selected.
    memory.SelectObject(old);
}

// ---- the trackbar

struct Scroll {
    UINT code;
    UINT pos;
    // The slider's own position, read while the notification is being handled. It shows whether
    // the control had already moved when it told the parent.
    int positionThen;
};

class TrackbarTest : public InputControls {
protected:
    void SetUp() override
    {
        InputControls::SetUp();
        // WM_HSCROLL carries the code in the low word of wParam, the position in the high word and
        // the slider's window in lParam.
        top.hook = [this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) {
            if (message == WM_HSCROLL) {
                EXPECT_EQ(reinterpret_cast<HWND>(lParam), slider.m_hWnd);
                scrolls.push_back({LOWORD(wParam), HIWORD(wParam), slider.GetPos()});
            }
            return false;
        };
        ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_NOTICKS, RECT{10, 50, 210, 80}, &top, 7));
        slider.SetRange(0, 115);
        slider.SetPageSize(12);
        // Setting the position from code must not notify: the tests compare complete lists of
        // codes and expect nothing from this call.
        slider.SetPos(62);
        Pump();
    }
    std::vector<UINT> Codes() const
    {
        std::vector<UINT> codes;
        for (const Scroll& s : scrolls)
            codes.push_back(s.code);
        return codes;
    }
    RECT Thumb() const
    {
        // The rectangle is in the slider's client coordinates, so the tests add the slider's
        // offset of 10 before passing it to OnTop.
        RECT thumb{};
        slider.GetThumbRect(&thumb);
        return thumb;
    }

    CSliderCtrl slider;
    std::vector<Scroll> scrolls;
};

TEST_F(TrackbarTest, RangePageAndPositionAreKeptInStep)
{
    EXPECT_EQ(slider.GetPos(), 62);
    EXPECT_EQ(slider.GetPageSize(), 12);
    EXPECT_EQ(slider.SendMessageW(TBM_GETRANGEMAX), 115);
    slider.SetPos(500);
    EXPECT_EQ(slider.GetPos(), 115);
    // Narrowing the range pulls the position along, from 115 to the new maximum of 40.
    slider.SetRange(0, 40);
    EXPECT_EQ(slider.GetPos(), 40);
    slider.SetRange(10, 5);
    EXPECT_EQ(slider.GetRangeMax(), 10) << "an upside-down range closes up";
    EXPECT_EQ(slider.GetPos(), 10);
    CSliderCtrl fresh;
    // No range was set, so the standard 0 to 100 applies, and a fifth of that is 20.
    EXPECT_EQ(fresh.GetPageSize(), 20) << "a fifth of the range by default";
}

TEST_F(TrackbarTest, KeysStepByLinesAndEndTheirTrack)
{
    slider.SetFocus();
    ui::testing::PressQtKey(Qt::Key_Left);
    ui::testing::PressQtKey(Qt::Key_Right);
    ui::testing::PressQtKey(Qt::Key_Right);
    Pump();
    // Each key press is a complete track of its own, a step and then its end. The position runs
    // 62, 61, 62, 63.
    EXPECT_EQ(Codes(), (std::vector<UINT>{TB_LINEUP, TB_ENDTRACK, TB_LINEDOWN, TB_ENDTRACK, TB_LINEDOWN, TB_ENDTRACK}));
    EXPECT_EQ(scrolls[0].positionThen, 61);
    EXPECT_EQ(slider.GetPos(), 63);
    // A step of 100 from 63 would reach 163; it stops at the maximum of 115.
    slider.SetLineSize(100);
    ui::testing::PressQtKey(Qt::Key_Right);
    Pump();
    EXPECT_EQ(slider.GetPos(), 115);
}

TEST_F(TrackbarTest, TapsBesideTheThumbPageAndTheThumbDrags)
{
    const RECT thumb = Thumb();
    // Column 195 of a slider 200 wide lies right of the thumb, so the position grows by one page:
    // 62 + 12 = 74. The tap at column 2 takes the page back.
    ui::testing::Tap(OnTop(10 + 195, 50 + 15));
    Pump();
    EXPECT_EQ(Codes(), (std::vector<UINT>{TB_PAGEDOWN, TB_ENDTRACK}));
    EXPECT_EQ(slider.GetPos(), 74);
    ui::testing::Tap(OnTop(10 + 2, 50 + 15));
    Pump();
    EXPECT_EQ(slider.GetPos(), 62);

    scrolls.clear();
    const int centre = (Thumb().left + Thumb().right) / 2;
    // Back at position 62, the thumb must be exactly where it was before the two taps.
    ASSERT_EQ(Thumb(), thumb);
    ui::testing::Drag(OnTop(10 + centre, 50 + 15), OnTop(10 + 250, 50 + 15), 5);
    Pump();
    // An ASSERT, because the checks below index size() - 2. The shortest valid drag is a track, a
    // final position and an end.
    ASSERT_GE(scrolls.size(), 3u);
    EXPECT_EQ(scrolls.front().code, TB_THUMBTRACK);
    EXPECT_EQ(scrolls[scrolls.size() - 2].code, TB_THUMBPOSITION);
    EXPECT_EQ(scrolls[scrolls.size() - 2].pos, 115u) << "past the end: the range's end";
    EXPECT_EQ(scrolls.back().code, TB_ENDTRACK);
    EXPECT_EQ(slider.GetPos(), 115);
    for (const Scroll& s : scrolls)
        if (s.code == TB_THUMBTRACK) {
            // Every tracking message must report the position the slider already has, so a parent
            // may use either.
            EXPECT_EQ(static_cast<int>(s.pos), s.positionThen);
        }
}

TEST_F(TrackbarTest, DisabledItIgnoresTheStylus)
{
    slider.EnableWindow(FALSE);
    ui::testing::Tap(OnTop(10 + 195, 50 + 15));
    Pump();
    EXPECT_TRUE(scrolls.empty());
    EXPECT_EQ(slider.GetPos(), 62);
}

// ---- the edit control

class EditTest : public InputControls {
protected:
    void SetUp() override
    {
        InputControls::SetUp();
        // Stands in for a dialog: it records the control's notifications and answers its colour
        // requests. The edit itself is created in each test, because the styles differ.
        top.hook = [this](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
            if (message == WM_COMMAND)
                notes.push_back(HIWORD(wParam));
            if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC) {
                colourAsks.push_back(message);
                // Here wParam carries a CDC pointer, not the HDC that Win32 passes.
                auto* dc = reinterpret_cast<CDC*>(wParam);
                dc->SetTextColor(RGB(255, 255, 255));
                result = reinterpret_cast<LRESULT>(static_cast<HBRUSH>(&brush));
                return true;
            }
            return false;
        };
        brush.CreateSolidBrush(RGB(0, 0, 64));
    }
    int Count(UINT code) const { return static_cast<int>(std::count(notes.begin(), notes.end(), code)); }

    // Declared before the edit, so it is destroyed after the control that paints with it.
    CBrush brush;
    CEdit edit;
    std::vector<UINT> notes;
    std::vector<UINT> colourAsks;
};

TEST_F(EditTest, TypingInsertsAtTheCaretWithinTheLimit)
{
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NUMBER, RECT{10, 10, 150, 40}, &top, 3));
    edit.SetFocus();
    edit.LimitText(4);
    Pump();
    for (int key : {Qt::Key_1, Qt::Key_2, Qt::Key_3})
        ui::testing::PressQtKey(key);
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"123");
    EXPECT_EQ(Count(EN_CHANGE), 3);
    // Moves the caret between the 2 and the 3, so the 9 lands there and gives 1293.
    ui::testing::PressQtKey(Qt::Key_Left);
    ui::testing::PressQtKey(Qt::Key_9);
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"1293");
    // A fifth character exceeds the limit of 4: the text stays and the parent gets EN_MAXTEXT
    // instead.
    ui::testing::PressQtKey(Qt::Key_8);
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"1293");
    EXPECT_EQ(Count(EN_MAXTEXT), 1);
    ui::testing::PressQtKey(Qt::Key_Backspace);
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"123");
    // Letters are not numbers.
    edit.SendMessageW(WM_CHAR, L'x', 1);
    EXPECT_EQ(edit.GetWindowTextString(), L"123");
    int start = -1;
    int end = -1;
    edit.GetSel(start, end);
    // The caret stood at 3 after the 9; Backspace took it to 2 and the refused letter did not move
    // it. An empty selection has equal ends.
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 2);
}

TEST_F(EditTest, SelectionIsReplacedAndSetTextTellsTheParent)
{
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE, RECT{10, 10, 150, 40}, &top, 3));
    edit.SetWindowTextW(L"abcdef");
    EXPECT_EQ(Count(EN_CHANGE), 1);
    // The end is exclusive, so 1 to 4 covers "bcd" and the result is "aXYef". Below, an end of -1
    // means the whole text, five characters.
    edit.SetSel(1, 4);
    edit.ReplaceSel(L"XY");
    EXPECT_EQ(edit.GetWindowTextString(), L"aXYef");
    edit.SetSel(0, -1);
    int start = 0;
    int end = 0;
    edit.GetSel(start, end);
    EXPECT_EQ(end, 5);
    edit.SendMessageW(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(8, 6));
    EXPECT_EQ(edit.GetMargins(), static_cast<DWORD>(MAKELPARAM(8, 6)));
}

TEST_F(EditTest, ReadOnlyTakesNoTypingAndAsksForStaticColours)
{
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_READONLY, RECT{10, 10, 150, 40}, &top, 3));
    edit.SetWindowTextW(L"12");
    edit.SetFocus();
    ui::testing::PressQtKey(Qt::Key_5);
    ui::testing::PressQtKey(Qt::Key_Backspace);
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"12");
    ASSERT_FALSE(colourAsks.empty());
    EXPECT_EQ(colourAsks.back(), WM_CTLCOLORSTATIC);
    // The parent's brush fills the control.
    int width = 0;
    int height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // Screen point (140, 38) is inside the control near its right end, clear of the short text, so
    // only the background shows there.
    EXPECT_EQ(uitest::PixelAt(pixels, width, 10 + 130, 26 + 10 + 2), RGB(0, 0, 64));

    edit.SetReadOnly(FALSE);
    // Cleared before Pump, so that only the repaint after the style change can supply the request
    // checked below.
    colourAsks.clear();
    Pump();
    ASSERT_FALSE(colourAsks.empty());
    EXPECT_EQ(colourAsks.back(), WM_CTLCOLOREDIT);
}

TEST_F(EditTest, MultiLineTextWrapsAndScrollsByLines)
{
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, RECT{10, 10, 110, 60}, &top, 3));
    // Leaves 100 - 16 = 84 pixels for text. The first paragraph can break at spaces, while the
    // Chinese one has none and must break between characters.
    edit.SetMargins(8, 8);
    edit.SetWindowTextW(L"one two three four five six seven eight nine ten\r\n"
                        L"版本号与版权说明在这里显示，这是一段较长的中文文字，用来测试换行。");
    const std::vector<std::wstring> lines = edit.WrappedLines();
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(edit.GetLineCount(), static_cast<int>(lines.size()));
    // rfind with position 0 only tests whether the line starts with the word.
    EXPECT_EQ(lines.front().rfind(L"one", 0), 0u);
    for (const std::wstring& line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_NE(line.front(), L' ') << "a break eats its space";
    }
    edit.SetFocus();
    ui::testing::PressQtKey(Qt::Key_Down);
    Pump();
    EXPECT_EQ(edit.GetFirstVisibleLine(), 1);
    ui::testing::PressQtKey(Qt::Key_Up);
    ui::testing::PressQtKey(Qt::Key_Up);
    Pump();
    EXPECT_EQ(edit.GetFirstVisibleLine(), 0);
    edit.LineScroll(1000);
    EXPECT_LT(edit.GetFirstVisibleLine(), edit.GetLineCount());
    EXPECT_GT(edit.GetFirstVisibleLine(), 0);
}

}  // namespace
