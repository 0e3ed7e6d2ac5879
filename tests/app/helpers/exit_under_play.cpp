// The player as a library ends it: exit() called from inside the event loop while the window
// lives, as Qt's X11 platform does when the display's connection breaks. Usage:
//   exit_under_play CASE [FILE]
// CASE chooses what runs when exit(1) comes: "playing" (FILE plays), "paused" (FILE plays, then
// is paused), "dialog" (FILE plays under the local playlist dialog), "other-thread" (FILE plays
// and another thread calls exit), "question" (no FILE: the first start's question is open).
// FILE may be a seed file for an online play. The player's settings come from the environment,
// as for the player itself. Ends with status 3 when the run never got to its exit.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/online/service_access.h"
#include "app/player_app.h"
#include "service/session/play_session.h"

namespace {

// Heard and seen: the play's position has moved this far.
constexpr int kPlayedMs = 300;

class ExitingApp : public CPlayerApp {
public:
    void SetCase(std::string name) { m_case = std::move(name); }

    BOOL InitInstance() override
    {
        if (!CPlayerApp::InitInstance())
            return FALSE;
        // Looks at the play's state on the window's thread, inside modal loops too.
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [this] { Step(); });
        timer->start(20);
        return TRUE;
    }

private:
    static bool Played()
    {
        CPlaySession* session = app_services::PlaySession();
        return session && session->GetState() == PlaySessionState::Playing && session->CurrentPosition() >= kPlayedMs;
    }

    static bool Paused()
    {
        CPlaySession* session = app_services::PlaySession();
        return session && session->GetState() == PlaySessionState::Paused;
    }

    // A box, dialog or menu runs its own loop inside the window's.
    static bool InsideModalLoop() { return QThread::currentThread()->loopLevel() > 1; }

    CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }

    void Step()
    {
        if (m_exitAsked)
            return;
        if (m_case == "question") {
            if (InsideModalLoop())
                ExitHere();
            return;
        }
        if (!m_acted) {
            if (!Played())
                return;
            m_acted = true;
            if (m_case == "playing")
                ExitHere();
            else if (m_case == "paused")
                Frame()->OnPause();
            else if (m_case == "dialog")
                Frame()->PostMessageW(WM_COMMAND, ID_LOCAL_PLAY, 0);
            else if (m_case == "other-thread")
                ExitFromAnotherThread();
            return;
        }
        if ((m_case == "paused" && Paused()) || (m_case == "dialog" && InsideModalLoop()))
            ExitHere();
    }

    void ExitHere()
    {
        m_exitAsked = true;
        std::exit(1);
    }

    void ExitFromAnotherThread()
    {
        m_exitAsked = true;
        std::thread([] { std::exit(1); }).detach();
    }

    std::string m_case;
    bool m_acted = false;
    bool m_exitAsked = false;
};

ExitingApp theApp;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: exit_under_play CASE [FILE]\n", stderr);
        return 2;
    }
    theApp.SetCase(argv[1]);
    std::vector<char*> arguments = {argv[0]};
    if (argc > 2)
        arguments.push_back(argv[2]);
    arguments.push_back(nullptr);
    const int code = theApp.Run(static_cast<int>(arguments.size()) - 1, arguments.data());
    std::fprintf(stderr, "exit_under_play: the run ended by itself with %d\n", code);
    return 3;
}
