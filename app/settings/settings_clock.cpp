/*
 * Answers both time questions through one replaceable pointer: the public functions ask Clock(),
 * which picks the installed clock or, while the pointer is null, the system one. The pointer is
 * atomic, so a clock can be installed while other threads read it.
 */
#include "app/settings/settings_clock.h"

#include <ctime>

namespace {

class CSystemSettingsClock : public ISettingsClock {
public:
    std::int64_t NowUtcSeconds() const override
    {
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return 0;
        return static_cast<std::int64_t>(now.tv_sec);
    }

    std::int32_t TodayLocal() const override
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (!::localtime_r(&now, &local))
            return 0;
        // tm counts years from 1900 and months from 0: 124, 2 and 5 give 20240305.
        return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    }
};

const CSystemSettingsClock g_systemClock;
std::atomic<const ISettingsClock*> g_clock{nullptr};

const ISettingsClock& Clock()
{
    const ISettingsClock* installed = g_clock.load();
    return installed ? *installed : g_systemClock;
}

}  // namespace

void SetSettingsClock(const ISettingsClock* clock)
{
    g_clock = clock;
}

std::int64_t SettingsNowSeconds()
{
    return Clock().NowUtcSeconds();
}

std::int32_t SettingsToday()
{
    return Clock().TodayLocal();
}
