#include "port/waveout/open_device.h"
#include "port/win32/never_destroyed.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace port::waveout {
namespace {

// Handles start above every device id, so a device id cast to a handle is never taken for one.
constexpr std::uintptr_t kFirstHandle = 0x10000;

// Callback threads that a close left inside a callback, so their end can be waited for.
struct LeftThread {
    std::shared_ptr<WaveQueue> queue;
    std::thread::id id;
};

struct LeftThreads {
    std::mutex mutex;
    std::vector<LeftThread> threads;
};

LeftThreads& TheLeftThreads()
{
    static NeverDestroyed<LeftThreads> left;
    return left.Get();
}

void KeepTrackOfLeftThread(std::shared_ptr<WaveQueue> queue, std::thread::id id)
{
    auto& left = TheLeftThreads();
    std::lock_guard lock(left.mutex);
    std::erase_if(left.threads, [](const LeftThread& t) { return t.queue->CallbackThreadHasEnded(); });
    left.threads.push_back({std::move(queue), id});
}

struct DeviceTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OpenDevice>> devices;
    std::uintptr_t nextHandle = kFirstHandle;
};

DeviceTable& Table()
{
    // Neither is destroyed at exit: a device's callback thread may still run then.
    static NeverDestroyed<DeviceTable> table;
    return table.Get();
}

}  // namespace

OpenDevice::~OpenDevice()
{
    bool callbackRunning = false;
    if (queue->Close(/*force=*/true, callbackRunning) == MMSYSERR_NOERROR)
        Shutdown(callbackRunning);
}

void OpenDevice::StartCallbackThread(HWAVEOUT handle, WAVEOUTPROC callback, DWORD_PTR instance)
{
    // The thread shares only the queue: it may outlive this object when a close leaves it inside
    // a callback.
    callbackThread = std::thread([queue = queue, handle, callback, instance] {
        while (const auto header = queue->NextCompletion()) {
            callback(handle, MM_WOM_DONE, instance, reinterpret_cast<DWORD_PTR>(*header), 0);
            queue->CompletionDelivered();
        }
        queue->CallbackThreadEnded();
    });
}

void OpenDevice::Shutdown(bool callbackRunning)
{
    if (backend)
        backend->Stop();
    if (!callbackThread.joinable())
        return;
    // A thread inside a callback may be waiting for a lock the closer holds: never wait for it.
    if (callbackRunning || callbackThread.get_id() == std::this_thread::get_id()) {
        KeepTrackOfLeftThread(queue, callbackThread.get_id());
        callbackThread.detach();
    } else {
        callbackThread.join();
    }
}

HWAVEOUT RegisterDevice(std::shared_ptr<OpenDevice> device)
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t handle = table.nextHandle++;
    table.devices.emplace(handle, std::move(device));
    return reinterpret_cast<HWAVEOUT>(handle);
}

std::shared_ptr<OpenDevice> FindDevice(HWAVEOUT handle)
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    const auto found = table.devices.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.devices.end() ? nullptr : found->second;
}

void ForgetDevice(HWAVEOUT handle)
{
    std::shared_ptr<OpenDevice> last;  // released after the table's lock
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    const auto found = table.devices.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found != table.devices.end()) {
        last = std::move(found->second);
        table.devices.erase(found);
    }
}

std::atomic<DWORD>& OutputDeviceVolume()
{
    static std::atomic<DWORD> volume{kFullVolume};
    return volume;
}

void WaitForLeftCallbackThreads()
{
    std::vector<LeftThread> waited;
    {
        auto& left = TheLeftThreads();
        std::lock_guard lock(left.mutex);
        // A callback thread cannot wait for its own end: it stays on the list.
        const auto others = std::partition(left.threads.begin(), left.threads.end(),
                                           [](const LeftThread& t) { return t.id == std::this_thread::get_id(); });
        waited.assign(std::make_move_iterator(others), std::make_move_iterator(left.threads.end()));
        left.threads.erase(others, left.threads.end());
    }
    for (const auto& thread : waited)
        thread.queue->WaitForCallbackThread();
}

}  // namespace port::waveout
