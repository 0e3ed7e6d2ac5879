// CWinApp::Run: the command line, the start-up calls, the end of the loop and its exit code.
#include "tests/ui/ui_fixture.h"

namespace {

// A frame that ends the test by itself: creation starts a 10 ms timer, and its first tick posts
// WM_CLOSE, so the message loop finishes without user input.
class ClosingFrame : public CFrameWnd {
public:
    // Shared by all instances, because the frame is gone by the time the test checks it; a test
    // sets it to 0 before running.
    static inline int deleted = 0;
    ~ClosingFrame() override { ++deleted; }
    int OnCreate(CREATESTRUCTW* cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        SetTimer(1, 10);
        return 0;
    }
    void OnTimer(UINT_PTR) override
    {
        // Stopped before the close is posted, so a further tick cannot post a second WM_CLOSE.
        KillTimer(1);
        PostMessageW(WM_CLOSE);
    }
};

class TestApp : public CWinApp {
public:
    std::vector<std::string> calls;
    bool failApplication = false;
    bool failInstance = false;
    // Below zero, InitInstance opens the frame; from 0 up, it posts this code and succeeds without
    // a window.
    int quitCode = -1;
    BOOL InitApplication() override
    {
        calls.push_back("InitApplication");
        return failApplication ? FALSE : CWinApp::InitApplication();
    }
    BOOL InitInstance() override
    {
        calls.push_back("InitInstance");
        if (failInstance)
            return FALSE;
        if (quitCode >= 0) {
            PostQuitMessage(quitCode);
            return TRUE;
        }
        // Not deleted here: the frame has to delete itself when its window is destroyed, which the
        // test checks through the count of 1.
        auto* frame = new ClosingFrame();
        m_pMainWnd = frame;
        if (!frame->LoadFrame(128))
            return FALSE;
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        return TRUE;
    }
    int ExitInstance() override
    {
        calls.push_back("ExitInstance");
        return CWinApp::ExitInstance();
    }
};

TEST(WinApp, RunsUntilTheMainWindowIsDestroyed)
{
    ui::RegisterStringResource(128, L"Tovalu");
    TestApp app;
    std::string program = "tovalu", file = "/tmp/视频.mp4";
    char* argv[] = {program.data(), file.data(), nullptr};
    ClosingFrame::deleted = 0;
    EXPECT_EQ(app.Run(2, argv), 0);
    EXPECT_EQ(app.m_lpCmdLine, L"/tmp/视频.mp4");
    EXPECT_EQ(app.calls, (std::vector<std::string>{"InitApplication", "InitInstance", "ExitInstance"}));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(ClosingFrame::deleted, 1);
    EXPECT_EQ(AfxGetApp(), &app);
}

TEST(WinApp, FailedInitEndsAtOnce)
{
    const struct {
        bool failApplication;
        std::vector<std::string> calls;
    } cases[] = {
        {false, {"InitApplication", "InitInstance", "ExitInstance"}},
        // A start that only hands its command line over: it has it, and goes no further.
        {true, {"InitApplication", "ExitInstance"}},
    };
    for (const auto& c : cases) {
        TestApp app;
        app.failApplication = c.failApplication;
        // Set in both cases, but the second never gets that far: InitApplication returns FALSE, so
        // InitInstance is skipped while ExitInstance still runs.
        app.failInstance = true;
        std::string program = "tovalu", file = "/tmp/片.mp4";
        char* argv[] = {program.data(), file.data(), nullptr};
        EXPECT_NE(app.Run(2, argv), 0);
        EXPECT_EQ(app.m_lpCmdLine, L"/tmp/片.mp4");
        EXPECT_EQ(app.calls, c.calls);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
    }
}

TEST(WinApp, PostQuitMessageGivesTheExitCode)
{
    TestApp app;
    // InitInstance posts the quit with 3 and returns TRUE, so the code has to come back through
    // the loop, not the failure path.
    app.quitCode = 3;
    std::string program = "tovalu";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(app.Run(1, argv), 3);
}

}  // namespace
