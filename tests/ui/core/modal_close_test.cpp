// A window asked to close while a message box or a modal dialog it opened is still up: the box
// and the dialog return first (as Escape or cancel would end them), and the window goes after.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

#include "tests/ui/ui_fixture.h"

namespace {

constexpr UINT kOpenModal = WM_APP + 1;

class ModalClose : public uitest::UiTest {};

class CancelDialog : public CDialog {
public:
    CancelDialog() : CDialog(4713) {}
};

// A frame as the player's: it deletes itself once its window is gone, and says so.
class HookedFrame : public CFrameWnd {
public:
    std::function<bool(UINT, LRESULT&)> hook;
    bool* gone = nullptr;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        LRESULT result = 0;
        if (hook && hook(message, result))
            return result;
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    void PostNcDestroy() override
    {
        *gone = true;
        CFrameWnd::PostNcDestroy();
    }
};

struct Outcome {
    int answer = -1;
    bool goneWhileOpen = false;
    bool closeAsked = false;
};

// Opens the modal from a handler of `window`, asks the window to close once the modal is up, and
// runs until the window has gone.
Outcome CloseWhileModal(HWND window, bool useDialog, const bool& gone,
                        std::function<void(std::function<bool(UINT, LRESULT&)>)> setHook)
{
    Outcome outcome;
    setHook([&, window, useDialog](UINT message, LRESULT& result) {
        if (message != kOpenModal)
            return false;
        if (useDialog) {
            CancelDialog dialog;
            outcome.answer = static_cast<int>(dialog.DoModal());
        } else {
            outcome.answer = ::MessageBoxW(window, L"是否获取视频推荐列表?", L"Tovalu", MB_YESNO | MB_ICONQUESTION);
        }
        // What the code after a box does with its window, which must still be there.
        outcome.goneWhileOpen = gone || !::IsWindow(window);
        result = 0;
        return true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND front = ::GetForegroundWindow();
        const bool modalUp = useDialog ? front && front != window : ui::testing::IsMessageBoxOpen();
        if (!outcome.closeAsked && modalUp) {
            outcome.closeAsked = true;
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
    });
    poll.start(5);
    ::PostMessageW(window, kOpenModal, 0, 0);
    std::function<bool()> done = [&] { return outcome.answer != -1 && gone; };
    ui::testing::RunUntil([](void* context) { return (*static_cast<std::function<bool()>*>(context))(); }, &done,
                          10000);
    return outcome;
}

TEST_F(ModalClose, TheWindowGoesOnlyAfterItsMessageBoxOrDialogHasReturned)
{
    ui::RegisterStringResource(128, L"Tovalu");
    for (const bool frameWindow : {false, true}) {
        for (const bool useDialog : {false, true}) {
            SCOPED_TRACE(std::string(frameWindow ? "frame, " : "window, ") + (useDialog ? "dialog" : "message box"));
            Outcome outcome;
            bool gone = false;
            if (frameWindow) {
                auto* frame = new HookedFrame();  // deletes itself with its window
                frame->gone = &gone;
                ASSERT_TRUE(frame->LoadFrame(128, WS_POPUP | WS_VISIBLE));
                outcome = CloseWhileModal(frame->m_hWnd, useDialog, gone,
                                          [frame](auto hook) { frame->hook = std::move(hook); });
            } else {
                uitest::RecordingWnd window;
                ASSERT_TRUE(window.Create(nullptr, L"window", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
                outcome = CloseWhileModal(
                    window.m_hWnd, useDialog, window.postNcDestroyed, [&window](auto hook) {
                        window.hook = [hook](UINT message, WPARAM, LPARAM, LRESULT& result) { return hook(message, result); };
                    });
                gone = window.postNcDestroyed;
            }
            EXPECT_TRUE(outcome.closeAsked);
            EXPECT_EQ(outcome.answer, useDialog ? IDCANCEL : IDNO);
            EXPECT_FALSE(outcome.goneWhileOpen);
            EXPECT_TRUE(gone);
        }
    }
}

}  // namespace
