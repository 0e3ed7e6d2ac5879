#include "port/ui/core/font_set_up.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ui::detail {
namespace {

struct SetUpThread {
    // A process that ends before its first text (its display gone at the start) still waits for
    // the set-up: a thread left joinable at exit would end the process by std::terminate.
    ~SetUpThread()
    {
        if (thread.joinable())
            thread.join();
    }
    std::mutex mutex;
    std::thread thread;
    // Whether a thread may still need joining: the check every text call makes.
    std::atomic<bool> pending{false};
};

SetUpThread& TheSetUp()
{
    static SetUpThread setUp;
    return setUp;
}

}  // namespace

FontSetUp::FontSetUp()
{
    SetUpThread& setUp = TheSetUp();
    std::lock_guard lock(setUp.mutex);
    if (setUp.thread.joinable())
        return;
    setUp.thread = std::thread([] { FcInit(); });
    setUp.pending.store(true, std::memory_order_release);
}

FontSetUp::~FontSetUp()
{
    AwaitFontSetUp();
}

void AwaitFontSetUp()
{
    SetUpThread& setUp = TheSetUp();
    if (!setUp.pending.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(setUp.mutex);
    if (setUp.thread.joinable())
        setUp.thread.join();
    setUp.pending.store(false, std::memory_order_release);
}

}  // namespace ui::detail
