#pragma once
// Keeps the display lit while a video plays, by holding the backlight's power requirement.
// Holds at most one requirement; used on the user-interface thread.
#include "port/power/power_requirement.h"

class CPowerKeeper {
public:
    CPowerKeeper() = default;
    virtual ~CPowerKeeper();
    CPowerKeeper(const CPowerKeeper&) = delete;
    CPowerKeeper& operator=(const CPowerKeeper&) = delete;

    // on: take the requirement unless one is held (a refused one is tried again next time);
    // off: let a held one go.
    void HoldBacklight(bool on);
    bool IsHolding() const { return m_hPowerReq != nullptr; }

private:
    HPOWERREQ m_hPowerReq = nullptr;
};
