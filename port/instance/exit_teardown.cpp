#include "port/instance/exit_teardown.h"

#include <stdlib.h>  // on_exit

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "port/win32/never_destroyed.h"

namespace port {
namespace {

struct Installed {
    std::mutex mutex;
    ExitTeardown teardown;
    std::thread::id owner;
    bool exitHandlerRegistered = false;
};

Installed& TheInstalled()
{
    static NeverDestroyed<Installed> installed;
    return installed.Get();
}

std::atomic<bool> g_ownerTeardownRan{false};

[[noreturn]] void EndNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

void RunOnOwnerThread()
{
    if (g_ownerTeardownRan.exchange(true))
        return;
    std::function<bool()> teardown;
    {
        Installed& installed = TheInstalled();
        std::lock_guard lock(installed.mutex);
        teardown = installed.teardown.onThisThread;
    }
    if (teardown && !teardown())
        EndNow(1);
}

// Destroyed when the installing thread calls exit(), before any static object.
struct OwnerThreadStorage {
    OwnerThreadStorage() = default;
    ~OwnerThreadStorage() { RunOnOwnerThread(); }
    OwnerThreadStorage(const OwnerThreadStorage&) = delete;
    OwnerThreadStorage& operator=(const OwnerThreadStorage&) = delete;
};

void OnExit(int status, void*)
{
    std::function<bool()> fromOther;
    {
        Installed& installed = TheInstalled();
        std::lock_guard lock(installed.mutex);
        // The installing thread's own exit: its storage has run the teardown already.
        if (std::this_thread::get_id() == installed.owner)
            return;
        fromOther = installed.teardown.fromOther;
    }
    // The installing thread still runs: what exit() would destroy next may be in its hands.
    if (fromOther && !g_ownerTeardownRan.load())
        fromOther();
    EndNow(status);
}

}  // namespace

void InstallExitTeardown(ExitTeardown teardown)
{
    // Built, and its destructor registered, the first time this thread passes here.
    thread_local OwnerThreadStorage ownerStorage;
    Installed& installed = TheInstalled();
    std::lock_guard lock(installed.mutex);
    installed.teardown = std::move(teardown);
    installed.owner = std::this_thread::get_id();
    if (!installed.exitHandlerRegistered)
        installed.exitHandlerRegistered = ::on_exit(&OnExit, nullptr) == 0;
}

}  // namespace port
