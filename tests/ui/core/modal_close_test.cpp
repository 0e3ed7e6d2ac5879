// A window asked to close while a popup menu, a message box or a modal dialog it opened is still
// up: the menu, the box and the dialog return first (as a tap outside, Escape or cancel would end
// them), and the window goes after, asked to close once more and not again and again meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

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

enum class Modal { MessageBox, Dialog, PopupMenu };

struct Outcome {
    int answer = -1;
    bool goneWhileOpen = false;
    bool closeAsked = false;
    int closesHeard = 0;
};

int ShowPopupMenu(HWND window)
{
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenuW(MF_STRING, 32792, L"全屏");
    menu.AppendMenuW(MF_STRING, 32793, L"退出");
    return static_cast<int>(menu.TrackPopupMenu(TPM_RETURNCMD | TPM_BOTTOMALIGN, 0, 294, CWnd::FromHandle(window)));
}

// Opens the modal from a handler of `window`, asks the window to close once the modal is up, and
// runs until the window has gone.
Outcome CloseWhileModal(HWND window, Modal modal, const bool& gone,
                        std::function<void(std::function<bool(UINT, LRESULT&)>)> setHook)
{
    Outcome outcome;
    setHook([&, window, modal](UINT message, LRESULT& result) {
        if (message == WM_CLOSE)
            ++outcome.closesHeard;
        if (message != kOpenModal)
            return false;
        if (modal == Modal::Dialog) {
            CancelDialog dialog;
            outcome.answer = static_cast<int>(dialog.DoModal());
        } else if (modal == Modal::PopupMenu) {
            outcome.answer = ShowPopupMenu(window);
        } else {
            outcome.answer = ::MessageBoxW(window, L"是否获取视频推荐列表?", L"Tovalu", MB_YESNO | MB_ICONQUESTION);
        }
        // What the code after a box does with its window, which must still be there.
        outcome.goneWhileOpen = gone || !::IsWindow(window);
        result = 0;
        return true;
    });
    const int menusBefore = ui::testing::PopupMenusShown();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND front = ::GetForegroundWindow();
        bool modalUp = false;
        switch (modal) {
        case Modal::MessageBox: modalUp = ui::testing::IsMessageBoxOpen(); break;
        case Modal::Dialog: modalUp = front && front != window; break;
        case Modal::PopupMenu: modalUp = ui::testing::PopupMenusShown() > menusBefore; break;
        }
        if (!outcome.closeAsked && modalUp) {
            outcome.closeAsked = true;
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
    });
    poll.start(5);
    // A menu the close leaves open is ended here, so that the case fails instead of hanging.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    giveUp.start(10000);
    ::PostMessageW(window, kOpenModal, 0, 0);
    std::function<bool()> done = [&] { return outcome.answer != -1 && gone; };
    ui::testing::RunUntil([](void* context) { return (*static_cast<std::function<bool()>*>(context))(); }, &done,
                          10000);
    return outcome;
}

TEST_F(ModalClose, TheWindowGoesOnlyAfterItsMenuBoxOrDialogHasReturned)
{
    ui::RegisterStringResource(128, L"Tovalu");
    struct Case {
        const char* name;
        Modal modal;
        int answer;
    };
    const Case cases[] = {
        {"message box", Modal::MessageBox, IDNO},
        {"dialog", Modal::Dialog, IDCANCEL},
        {"popup menu", Modal::PopupMenu, 0},
    };
    for (const bool frameWindow : {false, true}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(frameWindow ? "frame, " : "window, ") + test.name);
            Outcome outcome;
            bool gone = false;
            if (frameWindow) {
                auto* frame = new HookedFrame();  // deletes itself with its window
                frame->gone = &gone;
                ASSERT_TRUE(frame->LoadFrame(128, WS_POPUP | WS_VISIBLE));
                outcome = CloseWhileModal(frame->m_hWnd, test.modal, gone,
                                          [frame](auto hook) { frame->hook = std::move(hook); });
            } else {
                uitest::RecordingWnd window;
                ASSERT_TRUE(window.Create(nullptr, L"window", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
                outcome = CloseWhileModal(
                    window.m_hWnd, test.modal, window.postNcDestroyed, [&window](auto hook) {
                        window.hook = [hook](UINT message, WPARAM, LPARAM, LRESULT& result) { return hook(message, result); };
                    });
                gone = window.postNcDestroyed;
            }
            EXPECT_TRUE(outcome.closeAsked);
            EXPECT_EQ(outcome.answer, test.answer);
            EXPECT_FALSE(outcome.goneWhileOpen);
            EXPECT_TRUE(gone);
            // The close asked, and once more after the modal loop: it does not go round the
            // queue while the loop ends.
            EXPECT_EQ(outcome.closesHeard, 2);
        }
    }
}

}  // namespace
