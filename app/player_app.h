#pragma once
// The application object: hands a second start's command line to the running instance, checks
// the platform, creates the main frame, and listens for later starts while it runs.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "port/ui/afx.h"

namespace port {
class EndingSignals;
class SingleInstance;
namespace deferred {
class BackgroundOpening;
}
}

class CPlayerApp : public CWinApp {
public:
    CPlayerApp();
    ~CPlayerApp() override;

    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* message) override;

    // This start gave its command line to the running instance and ends.
    bool HandedOver() const { return m_bHandedOver; }

    // On a platform that is not the one the program was made for, asks whether to go on; true to
    // continue. No question on the right platform.
    static bool ConfirmPlatform(bool isPocketPC);

private:
    // SIGTERM, SIGINT and SIGHUP close the main window; one that comes before the window exists
    // closes it as soon as it does.
    void OnEndingSignal();
    // The threads of the application object (signal watcher, hand-over listener, library
    // opening) stopped and joined: they post to the main window.
    void StopBackgroundWork();
    // The process ends by exit() before the normal end ran (a library called it: Qt does when the
    // display's connection breaks). On the window's thread: the background work stopped, the
    // play ended and its threads gone, the services released and what a close saves saved, all
    // before exit() destroys anything. False when the play did not end.
    bool EndAtExit();
    // The same from another thread that called exit(): the window's thread does it; waits for it
    // within a bound.
    bool EndAtExitFromOtherThread();
    // The main window once it exists (from any thread).
    HWND FrameWindow();

    std::unique_ptr<port::SingleInstance> m_instance;
    std::unique_ptr<port::EndingSignals> m_endingSignals;
    std::unique_ptr<port::deferred::BackgroundOpening> m_libraryOpening;
    std::mutex m_closeMutex;
    HWND m_closeTarget = nullptr;
    bool m_closeAsked = false;
    bool m_bHandedOver = false;
    // An end at exit() handed from another thread to the window's thread.
    struct ExitHandOff {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
        bool playEnded = false;
    } m_exitHandOff;
};
