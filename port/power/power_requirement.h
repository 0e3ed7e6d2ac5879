#pragma once
// Power requirements with the handset platform's calls. The one requirement the program makes,
// keeping the backlight device "BKL1:" at full power, keeps the desktop's screensaver and screen
// blanking away while it is held. A desktop without a screensaver service gives no handle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/win32/types.h"

enum CEDEVICE_POWER_STATE { D0 = 0, D1 = 1, D2 = 2, D3 = 3, D4 = 4 };

constexpr DWORD POWER_NAME = 0x00000001;

// A held requirement; null when none was granted.
struct HPOWERREQ__;
using HPOWERREQ = HPOWERREQ__*;

// Null when the requirement cannot be held (not the backlight at D0..D2, or no screensaver
// service answers).
HPOWERREQ SetPowerRequirement(const wchar_t* device, CEDEVICE_POWER_STATE state, DWORD deviceFlags,
                              const void* systemState, DWORD stateFlags);
// ERROR_SUCCESS (0), or ERROR_INVALID_HANDLE (6) for a handle that is not held.
DWORD ReleasePowerRequirement(HPOWERREQ request);

// Tells the desktop the user is there, so that it neither blanks the screen nor suspends. Called
// twice a second by the player; passed on at most once every kIdleResetEveryMs (desktop idle
// times are a minute or more).
void SystemIdleTimerReset();
inline constexpr std::uint64_t kIdleResetEveryMs = 10000;

namespace port {

// What keeps the screen on. Inhibit answers a cookie, or nothing when it cannot.
class ScreenKeeper {
public:
    virtual ~ScreenKeeper() = default;
    virtual std::optional<std::uint32_t> Inhibit(const std::string& application,
                                                 const std::string& reason) = 0;
    virtual void UnInhibit(std::uint32_t cookie) = 0;
    // The user is active: the idle time starts again.
    virtual void SimulateUserActivity() {}
};

// org.freedesktop.ScreenSaver on the session bus at `busAddress` (empty: the session bus of this
// login, found as libdbus would without ever starting one, and none in test runs, where
// TOVALU_TEST is set). The bus is connected at the first Inhibit; when that fails it is not tried
// again.
std::unique_ptr<ScreenKeeper> MakeDbusScreenKeeper(std::string busAddress = {});

// Replaces the keeper behind the power requirement calls (tests); null restores the session-bus
// keeper. Requirements held through the old keeper are forgotten.
void SetScreenKeeper(std::unique_ptr<ScreenKeeper> keeper);

// The number of requirements held now.
std::size_t HeldPowerRequirementCount();

}  // namespace port
