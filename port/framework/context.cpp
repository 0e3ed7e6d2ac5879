/*
 * Holds the framework's process-wide context and the settings its query calls answer. Context_Init
 * fills the record, Context_Wnd adds the window and Context_Done clears both, after which
 * Context_Init may run again. The record is guarded by one mutex and the feature map by another,
 * while the window, orientation and draw capability are atomics read without a lock.
 */
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "port/framework/control.h"
#include "port/framework/framework.h"
#include "port/win32/never_destroyed.h"

namespace {

constexpr int kContextVersion = 1;

struct ContextState {
    std::mutex mutex;
    bool initialised = false;
    FrameworkContext record{};
};

ContextState& State()
{
    static port::NeverDestroyed<ContextState> state;
    return state.Get();
}

// A copy of the record's window, so ContextWindow need not take the context's mutex; Context_Wnd
// and Context_Done change both together.
std::atomic<HWND> g_window{nullptr};
std::atomic<int> g_orientation{0};
std::atomic<int> g_drawCapability{0};

std::mutex& AdvancedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<int, int>& AdvancedFeatures()
{
    static port::NeverDestroyed<std::map<int, int>> features;
    return features.Get();
}

}  // namespace

namespace port::framework {

void SetScreenOrientation(int direction)
{
    g_orientation = direction;
}

void SetAdvancedFeature(int feature, int value)
{
    std::lock_guard lock(AdvancedMutex());
    AdvancedFeatures()[feature] = value;
}

void SetDrawNodeCapability(int capability)
{
    g_drawCapability = capability;
}

int DrawNodeCapability()
{
    return g_drawCapability;
}

HWND ContextWindow()
{
    return g_window;
}

}  // namespace port::framework

int Context_Init(const char*, const char*, int, const char*, int avcFlag)
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // A repeated call succeeds but keeps the first record, so its avcFlag is ignored.
    if (state.initialised)
        return 1;
    state.record = FrameworkContext{};
    state.record.version = kContextVersion;
    // Node decoding needs a decoder class; none ships, so only a registered one turns it on.
    state.record.nodeDecoding = NodeEnumObject(nullptr, FOURCC('A', 'V', 'C', '_')) ? 1 : 0;
    state.record.avcFlag = avcFlag;
    state.initialised = true;
    return 1;
}

FrameworkContext* Context()
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Points at the one shared record, not a copy; Context_Done resets it in place.
    return state.initialised ? &state.record : nullptr;
}

void Context_Wnd(HWND window)
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // A window given before Context_Init is dropped, not remembered.
    if (!state.initialised)
        return;
    state.record.window = window;
    g_window = window;
}

void Context_Done()
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.initialised = false;
    state.record = FrameworkContext{};
    g_window = nullptr;
}

int GetOrientation()
{
    return g_orientation;
}

int QueryAdvanced(int feature)
{
    std::lock_guard lock(AdvancedMutex());
    const auto found = AdvancedFeatures().find(feature);
    // Looks up with find because operator[] would add an entry for each unknown feature asked
    // about.
    return found == AdvancedFeatures().end() ? 0 : found->second;
}

void* malloc_win32(std::size_t bytes)
{
    return std::malloc(bytes);
}

void free_win32(void* block)
{
    std::free(block);
}
