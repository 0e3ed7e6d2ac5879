// The update dialog: what it shows and asks of the service for each result, its progress, the
// end of a download, cancelling, and results that come too late or twice.
#include <gtest/gtest.h>

#include <Qt>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/controls/app_bitmaps.h"
#include "app/frame/app_messages.h"
#include "app/dialogs/update_dlg.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "tests/app/modal_script.h"

namespace apptest {
namespace {

// Records every call in order; Check and StartDownload answer as told.
class RecordingUpdateService : public IUpdateService {
public:
    // The arguments go into the text, so a test compares both the order and the values of the
    // calls in one vector. The call is recorded even when the answer is false.
    bool Check(int package, int updateType) override
    {
        calls.push_back("Check(" + std::to_string(package) + "," + std::to_string(updateType) + ")");
        return checkAnswer;
    }
    bool StartDownload() override
    {
        calls.push_back("StartDownload");
        return startAnswer;
    }
    void CancelDownload() override { calls.push_back("CancelDownload"); }
    // Three fields of the record are kept, and a difference in any other would not show in the
    // tests.
    void AddUpdInfo(const UpdInfoRecord& record) override
    {
        calls.push_back("AddUpdInfo(" + std::to_string(record.TYPE) + "," + std::to_string(record.STATUS) + "," +
                        record.P_VER + ")");
    }
    void SetUpdStatus(int status) override { calls.push_back("SetUpdStatus(" + std::to_string(status) + ")"); }
    void ScheduleNextCheck() override { calls.push_back("ScheduleNextCheck"); }

    // The calls since the last Take.
    std::vector<std::string> Take()
    {
        // Swapping with an empty vector clears the log as it is read, so the next expectation sees
        // only newer calls. A test calls this without using the result to drop the calls of a
        // setup step.
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;
    // True means that the request started. The fixture keeps one service for a whole test, so a
    // changed answer holds for later dialogs until it is set again.
    bool checkAnswer = true;
    bool startAnswer = true;
};

using Calls = std::vector<std::string>;

// The frame's stand-in: hears the install request.
class InstallParent : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_UPDATE_INSTALL)
            installs.push_back(static_cast<int>(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
    // A list rather than a flag, so that a repeated install request shows up as a second entry.
    std::vector<int> installs;
};

// Gives a child's rectangle in the dialog's client coordinates, going through screen coordinates.
// A missing child gives an all-zero rectangle.
RECT ChildRect(CWnd& dialog, UINT id)
{
    RECT rect{};
    CWnd* child = dialog.GetDlgItem(static_cast<int>(id));
    if (!child)
        return rect;
    child->GetWindowRect(&rect);
    dialog.ScreenToClient(&rect);
    return rect;
}

class UpdateDlgTest : public testing::Test {
protected:
    // As the first member, the session is set up before the parent window and torn down after it.
    UpdateDlgTest() : session(96)
    {
        parent.Create(nullptr, L"在线升级", WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0);
    }

    // Opens `dialog` without a modal loop, as the frame would set it up.
    void Open(CUpdateDlg& dialog, int package, int mode)
    {
        // Service, package and mode must be set before Create, because the dialog sends its first
        // request while opening: the tests find it in the log as soon as this function returns.
        dialog.SetService(&service);
        dialog.m_nPackage = package;
        dialog.m_nMode = mode;
        ASSERT_TRUE(dialog.Create(IDD_UPDATE_DIALOG, &parent));
        ui::testing::ProcessEvents();
    }
    // Runs `dialog` modally; `script` runs inside once it is in front. Returns DoModal's answer.
    INT_PTR RunModal(CUpdateDlg& dialog, int package, int mode, std::function<void(CUpdateDlg&)> script)
    {
        // The same setup as in Open, needed before DoModal for the same reason.
        dialog.SetService(&service);
        dialog.m_nPackage = package;
        dialog.m_nMode = mode;
        // Must be armed before DoModal, which does not return until the dialog ends. The first
        // function says when the dialog is in front, the second then runs inside the modal loop.
        modal.Arm([] { return ForegroundAs<CUpdateDlg>() != nullptr; },
                  [&dialog, script] {
                      script(dialog);
                      // A script that did not end it must not leave the test hanging.
                      if (dialog.IsOpen())
                          dialog.EndDialog(-5);
                  });
        const INT_PTR answer = dialog.DoModal();
        // Without this, a dialog that ended before the script ran could pass with none of the
        // script's checks made.
        EXPECT_TRUE(modal.Ran());
        return answer;
    }

    static std::wstring Shown(CUpdateDlg& dialog)
    {
        CWnd* text = dialog.GetDlgItem(IDC_UPDATE_TEXT);
        // The marker differs from every expected text, so a missing control fails the comparison
        // instead of crashing the test.
        return text ? text->GetWindowTextString() : L"<none>";
    }
    static std::wstring SoftKey(CUpdateDlg& dialog) { return ui::MenuBarButtonText(SHFindMenuBar(dialog), 0); }
    // The command is read apart from the label because a result can change the label while the
    // command has to stay the same.
    static UINT SoftKeyCommand(CUpdateDlg& dialog) { return ui::MenuBarButtonCommand(SHFindMenuBar(dialog), 0); }

    ui::testing::Session session;
    InstallParent parent;
    RecordingUpdateService service;
    ModalScript modal;
};

// For package 1 the check is followed by one AddUpdInfo record; for package 2 there is the check
// alone. The order counts, since the record comes after the check has been started.
TEST_F(UpdateDlgTest, CheckModeStartsTheCheckAndRecordsOnlyThePlayersCheck)
{
    const struct {
        int package;
        const wchar_t* text;
        Calls calls;
    } cases[] = {
        {1, L"正在检查更新信息...", {"Check(1,0)", "AddUpdInfo(1,0,2.2.3.24)"}},
        {2, L"正在检查KX浏览器版本...", {"Check(2,0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        CUpdateDlg dialog(&parent);
        Open(dialog, c.package, kUpdateModeCheck);
        EXPECT_EQ(service.Take(), c.calls);
        EXPECT_EQ(Shown(dialog), c.text);
        EXPECT_TRUE(dialog.GetDlgItem(IDC_UPDATE_TEXT)->IsWindowVisible());
        EXPECT_FALSE(dialog.Progress().IsWindowVisible());
        EXPECT_EQ(SoftKey(dialog), L"取消");
        EXPECT_TRUE(dialog.IsOpen());
        dialog.DestroyWindow();
        EXPECT_FALSE(dialog.IsOpen());
    }
}

// Codes 2 and 3 both start a download, 0 and 4 end the wait with a text and the confirming label,
// and 5, 7 and -1 change nothing in this state. SetUpdStatus(1) is expected for package 1 alone,
// and after the download has been started.
TEST_F(UpdateDlgTest, CheckResultsShowTheirTextsAndAskTheServiceInOrder)
{
    const struct {
        int package, code;
        const wchar_t* text;
        bool relabelled, barShown;
        Calls calls;
    } cases[] = {
        {1, 0, L"暂时未检测到新版本.", true, false, {"ScheduleNextCheck"}},
        {2, 0, L"暂时未检测到KX浏览器!", true, false, {"ScheduleNextCheck"}},
        {1, 2, L"正在更新，请稍候...", false, true, {"StartDownload", "ScheduleNextCheck", "SetUpdStatus(1)"}},
        {1, 3, L"正在更新，请稍候...", false, true, {"StartDownload", "ScheduleNextCheck", "SetUpdStatus(1)"}},
        {2, 2, L"正在下载KX浏览器,请稍候...", false, true, {"StartDownload", "ScheduleNextCheck"}},
        {1, 4, L"更新失败.", true, false, {}},
        {2, 4, L"下载KX浏览器失败!", true, false, {}},
        // No package arrives without a download: nothing happens.
        {1, 5, L"正在检查更新信息...", false, false, {}},
        {1, 7, L"正在检查更新信息...", false, false, {}},
        {1, -1, L"正在检查更新信息...", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "package " << c.package << " code " << c.code);
        CUpdateDlg dialog(&parent);
        Open(dialog, c.package, kUpdateModeCheck);
        // Drops the calls made while opening, so that what follows belongs to the result alone.
        service.Take();
        dialog.OnUpdateResult(c.code);
        EXPECT_EQ(service.Take(), c.calls);
        EXPECT_EQ(Shown(dialog), c.text);
        EXPECT_EQ(dialog.m_strText, c.text);
        EXPECT_EQ(SoftKey(dialog), c.relabelled ? L"确定" : L"取消");
        // Relabelling keeps the command, so the key still goes through the cancel path.
        EXPECT_EQ(SoftKeyCommand(dialog), ID_UPDATE_CANCEL);
        // The window call returns a BOOL; comparing with FALSE gives a bool that matches the
        // table's field.
        EXPECT_EQ(dialog.Progress().IsWindowVisible() != FALSE, c.barShown);
        EXPECT_TRUE(dialog.IsOpen());
        EXPECT_TRUE(parent.installs.empty());
        dialog.DestroyWindow();
    }
}

// When Check answers false, the failure text appears at once and no AddUpdInfo record is written,
// even for package 1. The soft key changes its label in the same way as for a failure reported
// later by code 4.
TEST_F(UpdateDlgTest, ARequestThatDoesNotStartShowsTheFailure)
{
    const struct {
        int package, mode;
        bool checkAnswer, startAnswer;
        const wchar_t* text;
        Calls calls;
    } cases[] = {
        {1, kUpdateModeCheck, false, true, L"更新失败.", {"Check(1,0)"}},
        {2, kUpdateModeCheck, false, true, L"下载KX浏览器失败!", {"Check(2,0)"}},
        {1, kUpdateModeDownload, true, false, L"更新失败.", {"StartDownload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "package " << c.package << " mode " << c.mode);
        // Set for every row, because the service and its answers are shared by all of them.
        service.checkAnswer = c.checkAnswer;
        service.startAnswer = c.startAnswer;
        CUpdateDlg dialog(&parent);
        Open(dialog, c.package, c.mode);
        EXPECT_EQ(service.Take(), c.calls);
        EXPECT_EQ(Shown(dialog), c.text);
        EXPECT_EQ(SoftKey(dialog), L"确定");
        dialog.DestroyWindow();
    }
    // A new version whose download does not start: the failure, and no STATUS 1.
    service.checkAnswer = true;
    service.startAnswer = false;
    CUpdateDlg dialog(&parent);
    Open(dialog, 1, kUpdateModeCheck);
    service.Take();
    dialog.OnUpdateResult(2);
    // The next check is scheduled even though the download did not start; only the status call is
    // left out.
    EXPECT_EQ(service.Take(), (Calls{"StartDownload", "ScheduleNextCheck"}));
    EXPECT_EQ(Shown(dialog), L"更新失败.");
    EXPECT_EQ(SoftKey(dialog), L"确定");
}

// Both byte counts are turned into whole KB by rounding down, and a negative count shows as 0. The
// percentage is rounded down too, and -1 means that there is none to show because the total is
// zero or less. A received count above the total is shown as it is, while the percentage stops at
// 100: 5000 of 1000 gives 4KB / 0KB and 100.
TEST(UpdateProgress, TextAndBarInSixtyFourBits)
{
    // With the largest total, received * 100 would not fit in 64 bits either. Half of it, rounded
    // down, is just under 50 percent and gives 49; one byte short of it gives 99, though both KB
    // figures are already equal.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t total, received;
        const wchar_t* text;
        int percent;
    } cases[] = {
        {1048576, 524288, L"正在接受数据: 512KB / 1024KB", 50},
        // received * 100 leaves 32 bits from about 20 MiB on.
        {62914560, 31457280, L"正在接受数据: 30720KB / 61440KB", 50},
        {3221225472LL, 2684354560LL, L"正在接受数据: 2621440KB / 3145728KB", 83},
        {kMax, kMax / 2, L"正在接受数据: 4503599627370495KB / 9007199254740991KB", 49},
        {kMax, kMax - 1, L"正在接受数据: 9007199254740991KB / 9007199254740991KB", 99},
        // Nothing said about the total: the bar stays.
        {0, 4096, L"正在接受数据: 4KB / 0KB", -1},
        {-5, 10, L"正在接受数据: 0KB / 0KB", -1},
        // More than announced, or less than nothing: kept inside 0..100.
        {1000, 5000, L"正在接受数据: 4KB / 0KB", 100},
        {2048, -3, L"正在接受数据: 0KB / 2KB", 0},
        {1023, 1023, L"正在接受数据: 0KB / 0KB", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " / " << c.received);
        EXPECT_EQ(UpdateProgressText(c.total, c.received), c.text);
        EXPECT_EQ(UpdateProgressPercent(c.total, c.received), c.percent);
    }
}

// The first progress report writes SetUpdStatus(2) and later ones write nothing, so the dialog has
// to remember that it has done so.
TEST_F(UpdateDlgTest, DownloadFromTheQuestionRecordsStatusTwoOnceAndMovesTheBar)
{
    CUpdateDlg dialog(&parent);
    Open(dialog, 1, kUpdateModeDownload);
    // Started from the question: no check, no STATUS 1.
    EXPECT_EQ(service.Take(), Calls{"StartDownload"});
    EXPECT_EQ(Shown(dialog), L"正在更新，请稍候...");
    EXPECT_TRUE(dialog.Progress().IsWindowVisible());
    EXPECT_EQ(SoftKey(dialog), L"取消");

    // The steps run on one dialog, so each starts from the bar the last one left. The second has
    // no total: its text changes to 600000 / 1024 = 585KB but the bar keeps its 50. The last one
    // moves the bar back from 100 to 33, so it follows the newest report and not the highest.
    const struct {
        std::int64_t total, received;
        const wchar_t* text;
        int bar;
        Calls calls;
    } steps[] = {
        {1048576, 524288, L"正在接受数据: 512KB / 1024KB", 50, {"SetUpdStatus(2)"}},
        {0, 600000, L"正在接受数据: 585KB / 0KB", 50, {}},
        {1048576, 2000000, L"正在接受数据: 1953KB / 1024KB", 100, {}},
        {3221225472LL, 1073741824LL, L"正在接受数据: 1048576KB / 3145728KB", 33, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.total << " / " << step.received);
        dialog.OnProgress(step.total, step.received);
        EXPECT_EQ(Shown(dialog), step.text);
        EXPECT_EQ(dialog.Progress().GetPos(), step.bar);
        EXPECT_EQ(service.Take(), step.calls);
    }
}

// Package 2 goes through the same start and progress steps as package 1, but neither step may
// write a status. 512 of 1024 bytes puts the bar at 50.
TEST_F(UpdateDlgTest, TheBrowsersDownloadRecordsNoStatus)
{
    CUpdateDlg dialog(&parent);
    Open(dialog, 2, kUpdateModeCheck);
    service.Take();
    dialog.OnUpdateResult(2);
    service.Take();
    dialog.OnProgress(1024, 512);
    EXPECT_EQ(service.Take(), Calls{});
    EXPECT_EQ(dialog.Progress().GetPos(), 50);
}

// A download can be running after a check or straight from the opening, and both ways must block a
// later check result. Without that, code 2 or 3 would start a second download and code 0 would
// replace the progress text and the label.
TEST_F(UpdateDlgTest, NoSecondDownloadAndNoLateCheckAnswerOverARunningOne)
{
    const struct {
        int mode;
        Calls opening;
    } cases[] = {
        {kUpdateModeCheck, {"Check(1,0)", "AddUpdInfo(1,0,2.2.3.24)"}},
        {kUpdateModeDownload, {"StartDownload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CUpdateDlg dialog(&parent);
        Open(dialog, 1, c.mode);
        EXPECT_EQ(service.Take(), c.opening);
        if (c.mode == kUpdateModeCheck) {
            dialog.OnUpdateResult(2);
            EXPECT_EQ(service.Take(), (Calls{"StartDownload", "ScheduleNextCheck", "SetUpdStatus(1)"}));
        }
        // Under 1024 bytes both figures round down to 0KB. This text differs from the one shown at
        // the start of the download, so a late result that reset the text would be noticed.
        dialog.OnProgress(1000, 250);
        // Drops the SetUpdStatus(2) that the first progress report wrote.
        service.Take();
        // The start-up check's answer arriving now: no second download, the text stays.
        for (int code : {2, 3, 0}) {
            dialog.OnUpdateResult(code);
            EXPECT_EQ(service.Take(), Calls{}) << code;
            EXPECT_EQ(Shown(dialog), L"正在接受数据: 0KB / 0KB") << code;
            EXPECT_EQ(SoftKey(dialog), L"取消") << code;
        }
        EXPECT_TRUE(dialog.DownloadStarted());
        dialog.DestroyWindow();
    }
}

// Code 5 acts here because a download is running, unlike in the check-mode table. For package 1
// the progress report gives status 2 and the finished package status 3; package 2 gives neither.
TEST_F(UpdateDlgTest, APackageEndsTheDialogAndAsksTheParentToInstall)
{
    const struct {
        int package;
        Calls calls;
    } cases[] = {
        {1, {"SetUpdStatus(2)", "SetUpdStatus(3)"}},
        {2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        // The parent lives through all the rows, so the installs of the row before are removed
        // first.
        parent.installs.clear();
        CUpdateDlg dialog(&parent);
        // Starts as true, so the check below passes only if the script ran and saw the dialog
        // closed.
        bool openAfter = true;
        const INT_PTR answer = RunModal(dialog, c.package, kUpdateModeDownload, [&](CUpdateDlg& d) {
            // Removes the StartDownload call made while opening.
            service.Take();
            d.OnProgress(4096, 4096);
            d.OnUpdateResult(5);
            openAfter = d.IsOpen();
        });
        // A finished download ends with IDCANCEL as well, so the answer alone does not tell
        // success from cancelling; the install message to the parent does.
        EXPECT_EQ(answer, IDCANCEL);
        EXPECT_FALSE(openAfter);
        EXPECT_EQ(service.Take(), c.calls);
        // Lets the install request reach the parent before the list is read.
        ui::testing::ProcessEvents();
        EXPECT_EQ(parent.installs, std::vector<int>{c.package});
        EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);

        // What the request still reports after the dialog went is dropped.
        dialog.OnUpdateResult(2);
        // With the window gone, results and progress must leave the service and the parent alone:
        // a second code 5 would otherwise ask for the same install again.
        dialog.OnUpdateResult(5);
        dialog.OnProgress(4096, 4096);
        ui::testing::ProcessEvents();
        EXPECT_EQ(service.Take(), Calls{});
        EXPECT_EQ(parent.installs, std::vector<int>{c.package});
    }
}

// Each way must give exactly one CancelDownload, the answer IDCANCEL and no install request. This
// also holds for the relabelled key, where the check has already found nothing and no download was
// started.
TEST_F(UpdateDlgTest, EveryWayOutCancelsTheRequestAndEndsWithCancel)
{
    enum class Way { SoftKey, Escape, Return, RelabelledKey, CloseMessage };
    for (Way way : {Way::SoftKey, Way::Escape, Way::Return, Way::RelabelledKey, Way::CloseMessage}) {
        SCOPED_TRACE(static_cast<int>(way));
        CUpdateDlg dialog(&parent);
        // Result 0 changes the label only while no download is running, so this way has to begin
        // with a check.
        const int mode = way == Way::RelabelledKey ? kUpdateModeCheck : kUpdateModeDownload;
        const INT_PTR answer = RunModal(dialog, 2, mode, [&](CUpdateDlg& d) {
            if (way == Way::RelabelledKey) {
                d.OnUpdateResult(0);
                EXPECT_EQ(SoftKey(d), L"确定");
            }
            // Taken after the result has been sent, so that neither the opening calls nor
            // ScheduleNextCheck mix with the cancelling.
            service.Take();
            switch (way) {
            case Way::SoftKey:
            case Way::RelabelledKey: ui::MenuBarPressButton(SHFindMenuBar(d), 0); break;
            case Way::Escape: ui::testing::PressQtKey(Qt::Key_Escape); break;
            case Way::Return: ui::testing::PressQtKey(Qt::Key_Return); break;
            // A second start closes whatever dialog is open.
            case Way::CloseMessage: d.SendMessageW(WM_CLOSE); break;
            }
            ui::testing::ProcessEvents();
        });
        EXPECT_EQ(answer, IDCANCEL);
        EXPECT_EQ(service.Take(), Calls{"CancelDownload"});
        EXPECT_TRUE(parent.installs.empty());
    }
}

// Both what was started and what was recorded must be cleared on each opening. If the status note
// stayed, the second run would lack SetUpdStatus(2); if the running download stayed noted, code 3
// in the last part would be ignored.
TEST_F(UpdateDlgTest, TheObjectIsReusedWithoutWhatTheLastRunNoted)
{
    CUpdateDlg dialog(&parent);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Open(dialog, 1, kUpdateModeDownload);
        dialog.OnProgress(100, 10);
        EXPECT_EQ(service.Take(), (Calls{"StartDownload", "SetUpdStatus(2)"}));
        // The window has to go before the same object can create the next one.
        dialog.DestroyWindow();
    }
    // A check after a download starts its own download again.
    Open(dialog, 1, kUpdateModeCheck);
    dialog.OnUpdateResult(3);
    EXPECT_EQ(service.Take(),
              (Calls{"Check(1,0)", "AddUpdInfo(1,0,2.2.3.24)", "StartDownload", "ScheduleNextCheck", "SetUpdStatus(1)"}));
}

// Separate from UpdateDlgTest, whose session is fixed at 96 dpi; here the test opens its own
// session at the parameter's dpi.
class UpdateDlgLayoutTest : public testing::TestWithParam<int> {};

TEST_P(UpdateDlgLayoutTest, BarAndTextSitAtTheBottomOfTheClient)
{
    const int dpi = GetParam();
    ui::testing::Session session(dpi);
    RecordingUpdateService service;
    CUpdateDlg dialog;
    dialog.SetService(&service);
    ASSERT_TRUE(dialog.Create(IDD_UPDATE_DIALOG, nullptr));
    ui::testing::ProcessEvents();
    RECT client{};
    dialog.GetClientRect(&client);
    const int w = client.right;
    const int h = client.bottom;
    // Whole-number scaling is enough for the two values used: 1 at 96 dpi and 2 at 192.
    const int k = dpi / 96;
    // The bar takes 35 units above the text's 25, with a margin of 2 on each side. The extra
    // parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((ChildRect(dialog, IDC_UPDATE_PROGRESS) == RECT{2 * k, h - 60 * k, w - 2 * k, h - 25 * k}));
    EXPECT_TRUE((ChildRect(dialog, IDC_UPDATE_TEXT) == RECT{2 * k, h - 25 * k, w - 2 * k, h}));
    // The soft-key bar stays visible below the dialog.
    RECT window{};
    dialog.GetWindowRect(&window);
    EXPECT_LE(window.bottom, ui::testing::MenuBarRect().top);
}

INSTANTIATE_TEST_SUITE_P(Dpi, UpdateDlgLayoutTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

// Checks the arithmetic without a window. At 268 high the bar runs from 268 - 60 = 208 to 243 and
// the text from there to 268; at 192 dpi the distances double, so 536 - 120 = 416.
TEST(UpdateDlgLayout, RowsFromTheClientSize)
{
    // In the last row the right edge would be 3 - 2 = 1, left of the left edge at 2, so it is held
    // at 2 and the width is 0. The tops may be negative, as -50 is, because the rows keep their
    // heights.
    const struct {
        int width, height, dpi;
        RECT progress, text;
    } cases[] = {
        {240, 268, 96, {2, 208, 238, 243}, {2, 243, 238, 268}},
        {480, 536, 192, {4, 416, 476, 486}, {4, 486, 476, 536}},
        // Too small for the rows: nothing gets a negative size.
        {3, 10, 96, {2, -50, 2, -15}, {2, -15, 2, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.dpi);
        const UpdateDlgLayout layout = ComputeUpdateDlgLayout(c.width, c.height, c.dpi);
        EXPECT_TRUE(layout.progress == c.progress);
        EXPECT_TRUE(layout.text == c.text);
    }
}

TEST_F(UpdateDlgTest, TheBackgroundIsBlackWithTheLogoInTheMiddle)
{
    CUpdateDlg dialog(&parent);
    Open(dialog, 1, kUpdateModeCheck);
    // Has the dialog painted before the screen is read.
    dialog.UpdateWindow();
    ui::testing::ProcessEvents();
    RECT window{};
    dialog.GetWindowRect(&window);
    int width = 0;
    int height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // Stops here if the grab gave no picture, as the width is needed to index the pixels.
    ASSERT_GT(width, 0);
    // Takes dialog coordinates and adds the window's place on the screen, because the pixels cover
    // the whole screen row by row. The mask drops the alpha byte, and at() throws on an index
    // outside the picture.
    auto at = [&](int x, int y) { return pixels.at(static_cast<std::size_t>(window.top + y) * width + window.left + x) & 0xFFFFFF; };
    const int w = window.right - window.left;
    const int h = window.bottom - window.top;
    EXPECT_EQ(at(1, 1), 0x000000u);
    EXPECT_EQ(at(w - 2, 1), 0x000000u);
    const ArgbImage logo = DrawLogoImage();
    // Whole-number halves: an odd remainder leaves the extra pixel on the right or at the bottom.
    const int left = (w - logo.width) / 2;
    const int top = (h - logo.height) / 2;
    // One point at the centre and two near opposite corners, so a logo that is shifted or scaled
    // is likely to differ at one of them.
    for (const POINT p : {POINT{logo.width / 2, logo.height / 2}, POINT{10, 10}, POINT{logo.width - 10, logo.height - 10}})
        EXPECT_EQ(at(left + p.x, top + p.y), logo.pixels.at(static_cast<std::size_t>(p.y) * logo.width + p.x) & 0xFFFFFF)
            << p.x << "," << p.y;
}

}  // namespace
}  // namespace apptest
