#pragma once
// The program's own end when exit() ends the process before that end has run. Returning from main
// calls exit(), and so may a library from inside the event loop: Qt's X11 platform does when the
// display's connection breaks. exit() then destroys the static objects under threads that still
// use them, unless the program stops those threads first; this is where it does.
//
// On the thread that installs it (the user-interface thread), the teardown runs as the first step
// of that thread's exit(): it is a destructor of the thread's own storage, which C++ runs before
// any object of static storage is destroyed or any atexit function is called. Thread storage that
// the teardown itself uses must therefore exist before the install (it is destroyed in the reverse
// order of its construction).
//
// When another thread calls exit(), the installing thread goes on running meanwhile: `fromOther`
// runs on the exiting thread (it should have the installing thread run the teardown and wait for
// it), and the process then ends at once with exit's status, without the exit-time destructors
// that would otherwise run under the still running thread. Static objects built after the install
// are destroyed before `fromOther` runs (exit() runs its handlers newest first): what threads or
// the teardown reach lives in a port::NeverDestroyed.
//
// Either call answers false when something it had to end still runs: the process then ends at
// once (with status 1 on the installing thread, whose exit() does not tell its status; with exit's
// own status on another thread), so nothing is destroyed under it.
#include <functional>

namespace port {

struct ExitTeardown {
    std::function<bool()> onThisThread;
    std::function<bool()> fromOther;
};

// Once per process, on the user-interface thread; a later call replaces the functions.
void InstallExitTeardown(ExitTeardown teardown);

}  // namespace port
