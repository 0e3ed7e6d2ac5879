#pragma once
// "Now" and "today" as the settings keep them: seconds since 1970-01-01 UTC and the local date as
// yyyymmdd. Tests install a clock they set by hand.
#include <atomic>
#include <cstdint>

class ISettingsClock {
public:
    virtual ~ISettingsClock() = default;
    virtual std::int64_t NowUtcSeconds() const = 0;
    // Local date: year × 10000 + month × 100 + day.
    virtual std::int32_t TodayLocal() const = 0;
};

class CFakeSettingsClock : public ISettingsClock {
public:
    CFakeSettingsClock(std::int64_t now, std::int32_t today) : m_now(now), m_today(today) {}
    std::int64_t NowUtcSeconds() const override { return m_now.load(); }
    std::int32_t TodayLocal() const override { return m_today.load(); }
    void SetNow(std::int64_t now) { m_now = now; }
    void SetToday(std::int32_t today) { m_today = today; }

private:
    std::atomic<std::int64_t> m_now;
    std::atomic<std::int32_t> m_today;
};

// Null restores the system clock. The caller keeps the clock alive while it is installed.
void SetSettingsClock(const ISettingsClock* clock);
std::int64_t SettingsNowSeconds();
std::int32_t SettingsToday();

class CScopedSettingsClock {
public:
    explicit CScopedSettingsClock(const ISettingsClock& clock) { SetSettingsClock(&clock); }
    ~CScopedSettingsClock() { SetSettingsClock(nullptr); }
    CScopedSettingsClock(const CScopedSettingsClock&) = delete;
    CScopedSettingsClock& operator=(const CScopedSettingsClock&) = delete;
};
