/*
 * Carries the handset's power calls over to a desktop screen keeper. SetPowerRequirement obtains a
 * cookie from the keeper and files it under a new id, which the caller holds as an opaque handle;
 * ReleasePowerRequirement trades that handle back for the cookie. All state sits in one
 * PowerState, whose mutex the entry points hold even during the keeper's call.
 */
#include "port/power/power_requirement.h"

#include <cwchar>
#include <map>
#include <mutex>
#include <optional>

#include "port/win32/clock.h"

namespace {

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidHandle = 6;

struct PowerState {
    std::mutex mutex;
    std::unique_ptr<port::ScreenKeeper> keeper;
    std::map<std::uintptr_t, std::uint32_t> held;  // handle id -> the keeper's cookie
    // Starts at 1, because id 0 would turn into the null handle that reports failure.
    std::uintptr_t nextId = 1;
    std::optional<std::uint64_t> lastIdleResetMs;

    port::ScreenKeeper& Keeper()
    {
        // Made on first use, so a keeper installed beforehand prevents the D-Bus one from being
        // created. The caller must hold the mutex.
        if (!keeper)
            keeper = port::MakeDbusScreenKeeper();
        return *keeper;
    }
};

PowerState& ThePowerState()
{
    static PowerState state;
    return state;
}

bool IsBacklight(const wchar_t* device)
{
    return device && std::wcscmp(device, L"BKL1:") == 0;
}

}  // namespace

HPOWERREQ SetPowerRequirement(const wchar_t* device, CEDEVICE_POWER_STATE state, DWORD deviceFlags,
                              const void*, DWORD)
{
    // Only "keep the display lit" has a desktop equivalent.
    if (!IsBacklight(device) || (deviceFlags & POWER_NAME) == 0 || state > D2)
        return nullptr;
    PowerState& power = ThePowerState();
    std::lock_guard lock(power.mutex);
    const auto cookie = power.Keeper().Inhibit("Tovalu", "Playing a video");
    if (!cookie)
        return nullptr;
    const std::uintptr_t id = power.nextId++;
    power.held.emplace(id, *cookie);
    return reinterpret_cast<HPOWERREQ>(id);
}

DWORD ReleasePowerRequirement(HPOWERREQ request)
{
    PowerState& power = ThePowerState();
    std::lock_guard lock(power.mutex);
    const auto found = power.held.find(reinterpret_cast<std::uintptr_t>(request));
    if (found == power.held.end())
        return kErrorInvalidHandle;
    const std::uint32_t cookie = found->second;
    // The cookie is copied first, as erasing invalidates the iterator. A second release of the
    // same handle finds nothing and gets kErrorInvalidHandle.
    power.held.erase(found);
    power.Keeper().UnInhibit(cookie);
    return kErrorSuccess;
}

void SystemIdleTimerReset()
{
    PowerState& power = ThePowerState();
    std::lock_guard lock(power.mutex);
    const std::uint64_t now = port::TickNowMs();
    // The first call passes because no time is stored. Skipped calls leave the stored time alone,
    // so frequent calls cannot postpone the next signal.
    if (power.lastIdleResetMs && now - *power.lastIdleResetMs < kIdleResetEveryMs)
        return;
    power.lastIdleResetMs = now;
    power.Keeper().SimulateUserActivity();
}

namespace port {

void SetScreenKeeper(std::unique_ptr<ScreenKeeper> keeper)
{
    PowerState& power = ThePowerState();
    std::lock_guard lock(power.mutex);
    // The cookies mean nothing to another keeper. nextId keeps counting, so an old handle cannot
    // match a newer requirement.
    power.held.clear();
    power.lastIdleResetMs.reset();
    power.keeper = std::move(keeper);
}

std::size_t HeldPowerRequirementCount()
{
    PowerState& power = ThePowerState();
    std::lock_guard lock(power.mutex);
    return power.held.size();
}

}  // namespace port
