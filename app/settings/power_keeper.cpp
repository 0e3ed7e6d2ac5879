/*
 * Takes and drops the backlight requirement; the handle doubles as the held flag, so a second take
 * is skipped.
 */
#include "app/settings/power_keeper.h"

CPowerKeeper::~CPowerKeeper()
{
    HoldBacklight(false);
}

void CPowerKeeper::HoldBacklight(bool on)
{
    if (on && !m_hPowerReq) {
        m_hPowerReq = SetPowerRequirement(L"BKL1:", D0, POWER_NAME, nullptr, 0);
    } else if (!on && m_hPowerReq) {
        ReleasePowerRequirement(m_hPowerReq);
        m_hPowerReq = nullptr;
    }
}
