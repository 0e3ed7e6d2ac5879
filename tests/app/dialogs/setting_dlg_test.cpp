// The settings dialog: round trips with odd stored values, the block-size notice, restoring the
// defaults, scrolling in step with the bar and by the wheel, moving between the fields with keys,
// the drop-down lists' keys, a failed write, and its layout at both dpis.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <memory>

#include "app/frame/app_messages.h"
#include "app/dialogs/setting_dlg.h"
#include "port/ui/afx.h"
#include "tests/app/local_files_fixture.h"
#include "tests/app/settings_test_fixture.h"
#include "tests/support/popup_keys.h"

namespace {

using apptest::ForegroundAs;
using apptest::MessageSink;
using apptest::ModalScript;

using testsupport::PressOn;
using testsupport::WhenPopupOpens;

// `inner` in the client coordinates of `outer`.
RECT RectIn(CWnd& outer, CWnd& inner)
{
    // Starts in screen coordinates and is converted with both corners. A control scrolled above
    // the visible area gets a negative top, which the focus test relies on.
    RECT r{};
    inner.GetWindowRect(&r);
    outer.ScreenToClient(&r);
    return r;
}

// Fixture that opens the settings dialog over a real session and runs a test's code inside its
// modal loop. SetUp reads `dpi`, so a derived fixture has to set it earlier, in its constructor.
class SettingDlgTest : public settingstest::SettingsTest {
protected:
    void SetUp() override
    {
        // Clears answers and recorded boxes from earlier tests, so a count of boxes belongs to the
        // current test.
        ui::testing::ScriptMessageBoxes({});
        ui::testing::ScriptPopupMenus({});
        ui::testing::ClearShownMessageBoxes();
        session = std::make_unique<ui::testing::Session>(dpi);
        ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 320}, nullptr, 0));
    }
    void TearDown() override
    {
        // The script goes before the window it acts beside, and the session goes last because the
        // window needs it.
        script.reset();
        owner.DestroyWindow();
        session.reset();
    }
    // Opens the dialog, runs `body` in it (which should end it) and returns the result.
    INT_PTR Run(std::function<void(CSettingDlg&)> body)
    {
        // The access point names come from this callback. The empty one is there to be left out of
        // the list: a fixed entry, CMCC-cmnet and office remain, which puts office at index 2.
        CSettingDlg dlg(&owner, [] { return std::vector<std::wstring>{L"", L"CMCC-cmnet", L"office"}; });
        script = std::make_unique<ModalScript>();
        // The body is copied, since it runs later, inside DoModal below. What it captures by
        // reference stays valid because Run does not return before the dialog is done.
        script->Arm([] { return ForegroundAs<CSettingDlg>() != nullptr; }, [body] {
            CSettingDlg& d = *ForegroundAs<CSettingDlg>();
            // Kept because the body usually ends the dialog; the handle tells afterwards whether
            // there is still a window to close.
            const HWND window = d.m_hWnd;
            body(d);
            ui::testing::ProcessEvents(0);
            // A body that left early, for example through a failed ASSERT, would otherwise keep
            // the modal loop going. IDABORT also sets that outcome apart from the IDOK and
            // IDCANCEL the tests expect.
            if (::IsWindow(window) && !d.IsEnding())
                d.EndDialog(IDABORT);
        });
        return dlg.DoModal();
    }
    static void Save(CSettingDlg& d) { d.SendMessageW(WM_COMMAND, ID_SETTINGS_SAVE, 0); }
    // The text of the current choice. It needs one: with no selection GetCurSel returns -1, which
    // is no valid index for GetLBText.
    static std::wstring Selected(CComboBox& list)
    {
        std::wstring text;
        list.GetLBText(list.GetCurSel(), text);
        return text;
    }

    int dpi = 96;
    std::unique_ptr<ui::testing::Session> session;
    MessageSink owner;
    std::unique_ptr<ModalScript> script;
};

// A stored value the lists do not offer is shown as no selection, and saving writes the old value
// back instead of replacing it with a default.
TEST_F(SettingDlgTest, OddStoredValuesAreShownAsNoChoiceAndKeptBySave)
{
    // The first case has three values that are not offered, the second has an odd buffer size
    // only, and in the third all three are in the lists.
    const struct {
        std::uint32_t buffer;
        std::uint32_t block;
        const wchar_t* accessPoint;
    } cases[] = {{900, 150, L"gone-net"}, {7, 1000, L"office"}, {800, 300, L"系统设置"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        PutDword(L"buffersize", c.buffer);
        PutDword(L"blocksize", c.block);
        PutString(L"accesspoint", c.accessPoint);
        PutDword(L"mp4file", 2);  // any non-zero flag counts as set
        // Defaults first, then the stored values, so that nothing from the previous case remains
        // in the settings object.
        g_Settings.SetDefaults();
        g_Settings.Load();
        // -2 is neither an index nor the -1 that means no choice, so a value that was never read
        // cannot pass for an empty selection.
        int bufferSelection = -2, blockSelection = -2, accessSelection = -2;
        bool mp4Ticked = false;
        EXPECT_EQ(Run([&](CSettingDlg& d) {
                      bufferSelection = d.List(CSettingDlg::kBuffer).GetCurSel();
                      blockSelection = d.List(CSettingDlg::kBlock).GetCurSel();
                      accessSelection = d.List(CSettingDlg::kAccessPoint).GetCurSel();
                      mp4Ticked = d.Check(2).GetCheck() == BST_CHECKED;
                      Save(d);
                  }),
                  IDOK);
        // The buffer list offers 400 to 1200 in steps of 200. 900 leaves a remainder of 100 and 7
        // is below the range, so both are odd; 800 is offered.
        const bool oddBuffer = c.buffer % 200 != 0 || c.buffer < 400 || c.buffer > 1200;
        EXPECT_EQ(bufferSelection == -1, oddBuffer);
        EXPECT_EQ(blockSelection == -1, c.block % 100 != 0);
        EXPECT_EQ(accessSelection == -1, std::wstring(c.accessPoint) == L"gone-net");
        EXPECT_TRUE(mp4Ticked);
        EXPECT_EQ(Dword(L"buffersize"), c.buffer) << "saved untouched";
        EXPECT_EQ(Dword(L"blocksize"), c.block);
        EXPECT_EQ(String(L"accesspoint"), std::wstring(c.accessPoint));
        // The flag went in as 2 and comes back as 1: a check box keeps whether it is set, not the
        // number.
        EXPECT_EQ(Dword(L"mp4file"), 1u);
        EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty()) << "the block size did not change";
        ui::testing::ClearShownMessageBoxes();
    }
}

TEST_F(SettingDlgTest, ChoicesAreSavedAndABlockChangeIsToldOnce)
{
    g_Settings.Load();
    // One answer for the one box expected, the notice about the block size.
    ui::testing::ScriptMessageBoxes({IDOK});
    EXPECT_EQ(Run([&](CSettingDlg& d) {
                  // The user's picks, as the drop-down lists' popups give them (item index + 1).
                  ui::testing::ScriptPopupMenus({5, 2, 3, 2, 1, 10, 3});
                  // The scripted answers are used up in this order of rows, so the two lists must
                  // be changed together. Answer 5 is index 4 of the buffer list, 400 + 4 * 200 =
                  // 1200; answer 10 is index 9 of the block list, 1000.
                  for (auto row : {CSettingDlg::kBuffer, CSettingDlg::kBacklight, CSettingDlg::kDrawMode,
                                   CSettingDlg::kLandscape, CSettingDlg::kBkPlay, CSettingDlg::kBlock,
                                   CSettingDlg::kAccessPoint})
                      d.List(row).ShowDropDown();
                  EXPECT_EQ(Selected(d.List(CSettingDlg::kAccessPoint)), L"office") << "empty labels are left out";
                  d.Check(0).SendMessageW(BM_SETCHECK, BST_CHECKED);
                  Save(d);
              }),
              IDOK);
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 1200);
    EXPECT_FALSE(g_Settings.m_bBacklightOn);
    EXPECT_EQ(g_Settings.m_nDrawMode, 2);
    EXPECT_FALSE(g_Settings.m_bLeftScreen);
    EXPECT_TRUE(g_Settings.m_bBkPlayVideo);
    EXPECT_EQ(g_Settings.m_nBlockSizeKB, 1000);
    EXPECT_EQ(g_Settings.m_szAccessPoint, L"office");
    EXPECT_EQ(Dword(L"flvfile"), 1u);
    EXPECT_EQ(Dword(L"blocksize"), 1000u);
    // Saving also applies the access point, not just stores it; the last one applied has to be the
    // new choice.
    ASSERT_FALSE(appliedAccessPoints.empty());
    EXPECT_EQ(appliedAccessPoints.back(), L"office");
    const auto boxes = ui::testing::ShownMessageBoxes();
    // Several settings changed, yet there is a single box, the one about the block size, since
    // that change waits for the next playback.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"下载分段大小会在下次播放生效,其他设置会当前生效");
}

// Restoring confirms and stores by itself: after Yes the dialog ends with IDOK without a save
// command.
TEST_F(SettingDlgTest, RestoreUnticksEverythingAndKeepsTheStates)
{
    // These three are not choices on this page. They get values that differ from a plain 0 or 1,
    // so a restore that reset or normalised them would show.
    PutDword(L"bfilerelate", 2);
    PutDword(L"avcflag", 2);
    PutDword(L"nSoftVolume", 1234);
    for (const wchar_t* flag : {L"flvfile", L"avifile", L"wmvfile"})
        PutDword(flag, 1);
    PutDword(L"buffersize", 1200);
    g_Settings.Load();
    // No first: nothing changes and the dialog stays.
    ui::testing::ScriptMessageBoxes({IDNO, IDYES});
    std::vector<int> ticks;
    EXPECT_EQ(Run([&](CSettingDlg& d) {
                  d.SendMessageW(WM_COMMAND, ID_SETTINGS_DEFAULTS, 0);
                  EXPECT_FALSE(d.IsEnding());
                  // After No the ticks from the stored flags are still there, which also proves
                  // that the boxes were set before the restore.
                  EXPECT_EQ(d.Check(0).GetCheck(), BST_CHECKED);
                  d.SendMessageW(WM_COMMAND, ID_SETTINGS_DEFAULTS, 0);
                  // The dialog is already ending, but its windows exist until this body returns,
                  // so the boxes can still be read.
                  for (int j = 0; j < 7; ++j)
                      ticks.push_back(d.Check(j).GetCheck());
              }),
              IDOK);
    EXPECT_EQ(ticks, std::vector<int>(7, BST_UNCHECKED));
    EXPECT_EQ(Dword(L"flvfile"), 0u);
    // Back from the stored 1200 to the default of 800, written to the registry and not just shown.
    EXPECT_EQ(Dword(L"buffersize"), 800u);
    EXPECT_EQ(Dword(L"bfilerelate"), 2u);
    EXPECT_EQ(Dword(L"avcflag"), 2u);
    EXPECT_EQ(Dword(L"nSoftVolume"), 1234u);
    EXPECT_EQ(g_Settings.m_nFirstRunState, 2);
}

// A choice made in a list stays in the dialog until it is saved. Going back leaves both the
// settings object and the registry as they were.
TEST_F(SettingDlgTest, BackChangesNothingAndAnnouncesItsEnd)
{
    g_Settings.Load();
    EXPECT_EQ(Run([&](CSettingDlg& d) {
                  ui::testing::ScriptPopupMenus({1});
                  d.List(CSettingDlg::kBuffer).ShowDropDown();
                  d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
              }),
              IDCANCEL);
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 800);
    EXPECT_FALSE(Dword(L"buffersize"));
    // The parent's messages are counted after the queue has run; there is one for the opening and
    // one for the end.
    ui::testing::ProcessEvents(0);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 1);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1);
}

TEST_F(SettingDlgTest, AFailedWriteIsShownAndTheDialogStays)
{
    g_Settings.Load();
    // The registry's file can no longer be replaced: its folder is a plain file now.
    std::ofstream(temp / "blocker") << "x";
    // A folder cannot be created below a plain file, so each attempt to write the registry fails
    // from here on. The settings were loaded before, while the file was still reachable.
    port::Registry::SetGlobalFile(temp / "blocker" / "registry.reg");
    bool stayed = false;
    Run([&](CSettingDlg& d) {
        // Picks the first buffer size, 400, so there is a change to save and the 800 checked at
        // the end means something.
        ui::testing::ScriptPopupMenus({1});
        d.List(CSettingDlg::kBuffer).ShowDropDown();
        ui::testing::ScriptMessageBoxes({IDOK});
        Save(d);
        stayed = !d.IsEnding();
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
    EXPECT_TRUE(stayed);
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The type also holds the button bits; the mask leaves the icon to compare.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 800) << "not stored, so not changed";
}

TEST_F(SettingDlgTest, ScrollingKeepsControlsAndBarInStep)
{
    g_Settings.Load();
    Run([&](CSettingDlg& d) {
        auto topOf = [&](CWnd& w) {
            RECT r{};
            w.GetWindowRect(&r);
            d.ScreenToClient(&r);
            return r.top;
        };
        // The last check box is the reference: it is the lowest field, and its place with the bar
        // at the top must be the one the layout computed.
        const int first = topOf(d.Check(6));
        EXPECT_EQ(first, d.Layout().checks[6].top);
        auto pos = [&] { return GetScrollPos(d.m_hWnd, SB_VERT); };
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        ASSERT_TRUE(GetScrollInfo(d.m_hWnd, SB_VERT, &info));
        // Positions start at 1, so the distance scrolled is the position less one. The checks
        // below subtract it for that reason.
        EXPECT_EQ(info.nMin, 1);
        EXPECT_EQ(info.nMax, d.Layout().scrollMax);
        // A scroll bar cannot go further than the maximum less the page plus one; a maximum of 600
        // with a page of 300 ends at 301. The lower bound covers a page larger than the content.
        const int highest = std::max<int>(info.nMax - static_cast<int>(info.nPage) + 1, info.nMin);
        // More steps than the way down needs, so the last ones meet the end. There neither the bar
        // nor the controls may move any further.
        for (int i = 0; i < 40; ++i) {
            d.SendMessageW(WM_VSCROLL, SB_LINEDOWN);
            EXPECT_EQ(topOf(d.Check(6)), first - (pos() - 1)) << "controls follow the bar";
        }
        EXPECT_EQ(pos(), highest);
        // A thumb dragged past the end stops at the highest position.
        d.SendMessageW(WM_VSCROLL, SB_TOP);
        EXPECT_EQ(pos(), 1);
        for (int i = 0; i < 40; ++i)
            d.SendMessageW(WM_VSCROLL, SB_LINEUP);
        EXPECT_EQ(pos(), 1);
        EXPECT_EQ(topOf(d.Check(6)), first);
        // A mixed trip down and up. The controls are moved by distances, so a step that moved them
        // by another amount than the bar would leave them off their starting place.
        d.SendMessageW(WM_VSCROLL, SB_BOTTOM);
        d.SendMessageW(WM_VSCROLL, SB_PAGEUP);
        d.SendMessageW(WM_VSCROLL, SB_LINEUP);
        d.SendMessageW(WM_VSCROLL, SB_TOP);
        EXPECT_EQ(topOf(d.Check(6)), first);
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
}

TEST_F(SettingDlgTest, KeysMoveTheFocusThroughTheFieldsAndScrollItIntoView)
{
    g_Settings.Load();
    Run([&](CSettingDlg& d) {
        // The fields in order: the eight lists by rows, then the seven check boxes.
        std::vector<CWnd*> fields;
        // This order is the expected order of the focus, so a new row or check box in the dialog
        // has to appear here at the same place.
        for (int row = 0; row < CSettingDlg::kRowCount; ++row)
            fields.push_back(&d.List(static_cast<CSettingDlg::Row>(row)));
        for (int j = 0; j < 7; ++j)
            fields.push_back(&d.Check(j));
        RECT client{};
        d.GetClientRect(&client);
        // Gives -1 when the focus is on something that is not one of the fields, such as the
        // dialog itself.
        auto focusIndex = [&] {
            const auto at = std::find(fields.begin(), fields.end(), CWnd::GetFocus());
            return at == fields.end() ? -1 : static_cast<int>(at - fields.begin());
        };
        // Fully visible means neither edge is cut off; a field that is partly below the client
        // area does not count.
        auto shown = [&](int index) {
            const RECT r = RectIn(d, *fields[static_cast<std::size_t>(index)]);
            return r.top >= 0 && r.bottom <= client.bottom;
        };
        ASSERT_EQ(focusIndex(), 0);
        const int count = static_cast<int>(fields.size());
        // Down through every field and round to the first again; up back round to the last.
        for (int step = 1; step <= count; ++step) {
            // One key and one pump for each step, so the focus change and the scrolling it causes
            // are done before they are checked.
            ui::testing::PressQtKey(Qt::Key_Down);
            ui::testing::ProcessEvents(0);
            EXPECT_EQ(focusIndex(), step % count) << "down, step " << step;
            EXPECT_TRUE(shown(step % count)) << "down, step " << step;
        }
        ui::testing::PressQtKey(Qt::Key_Up);
        ui::testing::ProcessEvents(0);
        EXPECT_EQ(focusIndex(), count - 1);
        EXPECT_TRUE(shown(count - 1));
        // Tab and Shift+Tab of the desktop's keyboard do the same.
        const struct {
            // The rows build on each other: from the last field Tab wraps to 0 and goes on to 1,
            // then Shift+Tab returns to 0 and wraps to the last.
            int qtKey;
            int expected;
        } tabs[] = {{Qt::Key_Tab, 0}, {Qt::Key_Tab, 1}, {Qt::Key_Backtab, 0}, {Qt::Key_Backtab, count - 1}};
        for (const auto& tab : tabs) {
            ui::testing::PressDesktopKey(tab.qtKey);
            ui::testing::ProcessEvents(0);
            EXPECT_EQ(focusIndex(), tab.expected);
            EXPECT_TRUE(shown(tab.expected));
        }
        // The bar followed: the controls still sit where the scroll position says.
        EXPECT_EQ(RectIn(d, d.Check(6)).top, d.Layout().checks[6].top - (GetScrollPos(d.m_hWnd, SB_VERT) - 1));
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
}

TEST_F(SettingDlgTest, AnOpenDropDownStartsAtTheChoiceAndKeepsItsKeys)
{
    g_Settings.Load();  // 800 KB
    Run([&](CSettingDlg& d) {
        CComboBox& buffer = d.List(CSettingDlg::kBuffer);
        // The key goes to the control with the focus, so the buffer list must have it before the
        // action key can open it.
        d.GotoDlgCtrl(&buffer);
        QString highlighted;
        // Prepared before the key press, because the popup runs its own loop and these keys have
        // to reach it while it is open.
        WhenPopupOpens([&](QMenu& menu) {
            highlighted = menu.activeAction() ? menu.activeAction()->text() : QString();
            // From 800KB one step down is 1000KB. Had the highlight started at the top of the
            // list, the same key would have chosen another size.
            PressOn(menu, Qt::Key_Down);
            PressOn(menu, Qt::Key_Return);
        });
        ui::testing::PressQtKey(Qt::Key_Space);  // the action key opens it
        ui::testing::ProcessEvents(0);
        EXPECT_EQ(highlighted.toStdString(), "800KB");
        EXPECT_EQ(Selected(buffer), L"1000KB") << "down moved on from the current choice";
        // Down moves between fields when no list is open, as in the test before; here the focus
        // must not have moved.
        EXPECT_EQ(CWnd::GetFocus(), &buffer) << "the keys stayed with the open list";
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
}

// The wheel scrolls the page whether the pointer is over a drop-down list or a label, by 30 pixels
// for each notch of 120.
TEST_F(SettingDlgTest, TheWheelScrollsTheDialogByLines)
{
    g_Settings.Load();
    Run([&](CSettingDlg& d) {
        CComboBox& list = d.List(CSettingDlg::kDrawMode);
        const int top = RectIn(d, list).top;
        // Looks up the control's place at each call, since the scrolling before has moved it.
        auto wheelOver = [&](CWnd& over, int delta) {
            RECT r{};
            over.GetWindowRect(&r);
            ui::testing::Wheel(POINT{r.left + 5, r.top + 5}, delta);
        };
        wheelOver(list, -240);  // two notches down
        // Two notches of 30 from the starting position 1 give 61, and the list has gone up by the
        // same 60.
        EXPECT_EQ(GetScrollPos(d.m_hWnd, SB_VERT), 61);
        EXPECT_EQ(RectIn(d, list).top, top - 60);
        wheelOver(d.Label(CSettingDlg::kDrawMode), 120);
        EXPECT_EQ(GetScrollPos(d.m_hWnd, SB_VERT), 31);
        EXPECT_EQ(RectIn(d, list).top, top - 30);
        // Five notches would be 150 pixels, but from position 31 just 30 are left to the top.
        wheelOver(list, 600);  // past the top: stops there
        EXPECT_EQ(GetScrollPos(d.m_hWnd, SB_VERT), 1);
        EXPECT_EQ(RectIn(d, list).top, top);
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
}

// The layout on the screen of each dpi.
class SettingDlgLayoutTest : public SettingDlgTest, public ::testing::WithParamInterface<int> {
protected:
    // The constructor runs before SetUp, which creates the session with this dpi.
    SettingDlgLayoutTest() { dpi = GetParam(); }
};

TEST_P(SettingDlgLayoutTest, LabelsFitOnOneLineAndFieldsLieBesideTheBar)
{
    g_Settings.Load();
    Run([&](CSettingDlg& d) {
        for (int row = 0; row < CSettingDlg::kRowCount; ++row) {
            CStatic& label = d.Label(static_cast<CSettingDlg::Row>(row));
            CClientDC dc(&label);
            // A new device context starts with the system font, so the label's own font is
            // selected to measure the width as drawn. The old one goes back before the context is
            // released.
            CFont* old = dc.SelectObject(label.GetFont());
            const std::wstring text = label.GetWindowTextString();
            const int width = dc.GetTextExtent(text).cx;
            dc.SelectObject(old);
            RECT client{};
            label.GetClientRect(&client);
            EXPECT_LE(width, client.right) << "label " << row << " would wrap";
        }
        // The bar has a window of its own, and its left edge is the limit. Both rectangles are in
        // screen coordinates and can be compared directly.
        const HWND bar = GetScrollBarWindow(d.m_hWnd, SB_VERT);
        ASSERT_NE(bar, nullptr);
        RECT barRect{};
        ::GetWindowRect(bar, &barRect);
        std::vector<CWnd*> fields;
        for (int row = 0; row < CSettingDlg::kRowCount; ++row)
            fields.push_back(&d.List(static_cast<CSettingDlg::Row>(row)));
        for (int j = 0; j < 7; ++j)
            fields.push_back(&d.Check(j));
        // The warning and the caption are fixed texts without an accessor, so they are fetched by
        // their ids; they have to keep clear of the bar too.
        fields.push_back(d.GetDlgItem(IDC_SETTINGS_WARNING));
        fields.push_back(d.GetDlgItem(IDC_SETTINGS_ASSOC_CAPTION));
        for (CWnd* field : fields) {
            ASSERT_NE(field, nullptr);
            RECT r{};
            field->GetWindowRect(&r);
            // A drop-down list's arrow is at its right edge: the whole field is left of the bar.
            EXPECT_LE(r.right, barRect.left) << "control " << field->GetDlgCtrlID() << " under the bar";
        }
        d.SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
    });
}

// At 192 everything is twice as large as at 96, and rounding or font widths may come out
// differently, so both are measured.
INSTANTIATE_TEST_SUITE_P(BothDpis, SettingDlgLayoutTest, ::testing::Values(96, 192));

TEST(SettingsScroll, DistancesStopAtTheEnds)
{
    // min 1, max 600, page 300: positions 1..301.
    const struct {
        // The distance is how far the controls move: positive is down, towards the start of the
        // page, and the new position is the old one less the distance. Page down at 200 would
        // reach 500, is held at 301 and gives -101. `track` matters for SB_THUMBTRACK;
        // SB_THUMBPOSITION yields 0 even with a track of 10.
        UINT request;
        int position, track, distance;
    } cases[] = {
        {SB_LINEUP, 1, 0, 0},         {SB_LINEUP, 20, 0, 19},      {SB_LINEUP, 100, 0, 30},
        {SB_LINEDOWN, 301, 0, 0},     {SB_LINEDOWN, 290, 0, -11},  {SB_LINEDOWN, 1, 0, -30},
        {SB_PAGEUP, 100, 0, 99},      {SB_PAGEDOWN, 1, 0, -300},   {SB_PAGEDOWN, 200, 0, -101},
        {SB_THUMBTRACK, 1, 900, -300}, {SB_THUMBTRACK, 100, -5, 99}, {SB_TOP, 150, 0, 149},
        {SB_BOTTOM, 150, 0, -151},    {SB_ENDSCROLL, 150, 0, 0},   {SB_THUMBPOSITION, 150, 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsScrollDistance(c.request, 1, 600, 300, c.position, c.track), c.distance)
            << c.request << " at " << c.position;
    // Everything fits: nothing moves.
    EXPECT_EQ(SettingsScrollDistance(SB_LINEDOWN, 1, 200, 320, 1, 0), 0);
    // A page of 320 is larger than the range of 200, so position 1 is the single one there is.
    EXPECT_EQ(SettingsScrollDistance(SB_PAGEDOWN, 1, 200, 320, 1, 0), 0);
}

TEST(SettingsLayoutRows, FollowTheFontMeasures)
{
    // W 54, H 13 (D 28), C 19 (K 19), R 240, a warning 390 wide.
    const SettingsLayout layout = ComputeSettingsLayout(54, 13, 19, 240, 390);
    for (int k = 0; k < 8; ++k) {
        // Rows follow each other at 33, the label height of 28 and a gap of 5: row 0 starts at 10,
        // row 7 at 241. The lists start 20 right of the label width of 54 and end 10 before the
        // right edge of 240.
        EXPECT_EQ(layout.labels[k].top, 10 + k * 33);
        EXPECT_EQ(layout.labels[k].bottom - layout.labels[k].top, 28);
        EXPECT_EQ(layout.lists[k].left, 74);
        EXPECT_EQ(layout.lists[k].right, 230);
        EXPECT_EQ(layout.lists[k].bottom - layout.lists[k].top, 19);
    }
    EXPECT_EQ(layout.warning.top, 8 * 28 + 50);
    // The divisor 220 is the client width of 240 less 20. In whole numbers 13 * 390 / 220 is 23,
    // and 20 more make 43. At a width of 20 the divisor would be zero; the last check expects 33
    // there, a single line of 13 plus 20.
    EXPECT_EQ(layout.warning.bottom - layout.warning.top, 13 * 390 / 220 + 20);
    EXPECT_EQ(layout.caption.top, 9 * 28 + 55);
    for (int j = 0; j < 7; ++j)
        EXPECT_EQ(layout.checks[j].top, 10 * 28 + 60 + j * 33);
    // The scroll range is tied to the bottom of the last check box, so a field added below it
    // would need a new end here.
    EXPECT_EQ(layout.scrollMax, layout.checks[6].bottom + 20);
    // A client too narrow for the margins does not divide by zero.
    EXPECT_EQ(ComputeSettingsLayout(54, 13, 19, 20, 390).warning.bottom -
                  ComputeSettingsLayout(54, 13, 19, 20, 390).warning.top,
              33);
}

}  // namespace
