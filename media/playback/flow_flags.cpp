// The table of running flow-flag owners, and the wakes that reach them.
#include "media/playback/flow_flags.h"

#include <mutex>
#include <utility>
#include <vector>

#include "media/playback/source_waker.h"
#include "port/win32/never_destroyed.h"

namespace {

// The running sources by the address of their flow flags. A source leaves before it is deleted,
// under the lock, so a wake never reaches a gone source.
struct FlowFlagsOwners {
    std::mutex mutex;
    std::vector<std::pair<const std::atomic<std::int32_t>*, CSourceWaker*>> owners;
};

FlowFlagsOwners& Owners()
{
    static port::NeverDestroyed<FlowFlagsOwners> owners;
    return owners.Get();
}

template <typename Wake>
void WithOwner(const std::atomic<std::int32_t>* flags, Wake wake)
{
    if (!flags)
        return;
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    for (const auto& [owned, waker] : table.owners)
        if (owned == flags)
            wake(*waker);
}

}  // namespace

CFlowFlagsOwner::CFlowFlagsOwner(const std::atomic<std::int32_t>* flags, CSourceWaker& waker)
    : m_flags(flags), m_waker(&waker)
{
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    table.owners.emplace_back(flags, &waker);
}

CFlowFlagsOwner::~CFlowFlagsOwner()
{
    FlowFlagsOwners& table = Owners();
    std::lock_guard guard(table.mutex);
    std::erase_if(table.owners,
                  [this](const auto& entry) { return entry.first == m_flags && entry.second == m_waker; });
}

void WakeFlowFlagsOwner(const std::atomic<std::int32_t>* flags)
{
    WithOwner(flags, [](CSourceWaker& waker) { waker.Flow(); });
}

void WakeFlowFlagsOwnerAt(const std::atomic<std::int32_t>* flags, std::chrono::steady_clock::time_point due)
{
    WithOwner(flags, [due](CSourceWaker& waker) { waker.DueAt(due); });
}
