/*
 * Keeps one level, 0 to 65535, and writes it to output device 0. A change settles the level and
 * the mute flag first, then the device. Muting writes 0 but keeps the level for Unmute, and the
 * device's level at construction is kept apart for Restore.
 */
#include "app/settings/soft_volume.h"

#include <algorithm>

#include "port/waveout/waveout.h"

namespace {

// Device 0's own volume, not that of an open stream.
HWAVEOUT OutputDevice()
{
    return reinterpret_cast<HWAVEOUT>(static_cast<std::uintptr_t>(0));
}

}  // namespace

CSoftVolume& CSoftVolume::Instance()
{
    static CSoftVolume volume;
    return volume;
}

// Each initialiser reads the member before it, so the declaration order in the class must stay.
CSoftVolume::CSoftVolume()
    : m_nSavedDevice(ReadDeviceLevel()), m_nLevel(m_nSavedDevice), m_bMuted(m_nLevel == 0)
{
}

std::uint32_t CSoftVolume::ReadDeviceLevel()
{
    DWORD volume = 0;
    if (waveOutGetVolume(OutputDevice(), &volume) != MMSYSERR_NOERROR)
        return 0;
    return volume & 0xFFFF;
}

void CSoftVolume::SetDeviceLevel(std::uint32_t level)
{
    // Low word left channel, high word right: 0x4000 goes out as 0x40004000.
    waveOutSetVolume(OutputDevice(), (level << 16) | level);
}

bool CSoftVolume::Up()
{
    // The user may have changed the device volume outside the program.
    if (!m_bMuted)
        m_nLevel = ReadDeviceLevel();
    if (m_nLevel >= kMaxLevel)
        return false;
    m_nLevel = std::min(m_nLevel + kStep, kMaxLevel);
    m_bMuted = false;
    SetDeviceLevel(m_nLevel);
    return true;
}

void CSoftVolume::Down()
{
    // While muted the device reads 0, so the kept level is the starting point.
    if (!m_bMuted)
        m_nLevel = ReadDeviceLevel();
    // Compared before subtracting because the level is unsigned: 5000 - 6553 would wrap to a huge
    // value.
    m_nLevel = m_nLevel > kStep ? m_nLevel - kStep : 0;
    m_bMuted = m_nLevel == 0;
    SetDeviceLevel(m_bMuted ? 0 : m_nLevel);
}

void CSoftVolume::SetPercent(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent <= 3) {
        m_nLevel = 0;
        m_bMuted = true;
    } else if (percent > 97) {
        m_nLevel = kMaxLevel;
        m_bMuted = false;
    } else {
        m_nLevel = static_cast<std::uint32_t>(percent) * kMaxLevel / 100;
        m_bMuted = m_nLevel == 0;
    }
    SetDeviceLevel(m_bMuted ? 0 : m_nLevel);
}

void CSoftVolume::Mute()
{
    m_bMuted = true;
    SetDeviceLevel(0);
}

void CSoftVolume::Unmute()
{
    m_bMuted = false;
    SetDeviceLevel(m_nLevel);
}

void CSoftVolume::Apply()
{
    SetDeviceLevel(m_bMuted ? 0 : m_nLevel);
}

void CSoftVolume::Restore()
{
    SetDeviceLevel(m_nSavedDevice);
}

void CSoftVolume::StartAtStoredLevel(std::int64_t stored)
{
    m_nLevel = (stored < 0 || stored > kMaxLevel) ? 0 : static_cast<std::uint32_t>(stored);
    m_bMuted = m_nLevel == 0;
    Apply();
}

int CSoftVolume::Percent() const
{
    // Rounds down to tens: 40000 * 10 / 65535 is 6, shown as 60.
    return static_cast<int>(m_nLevel * 10 / kMaxLevel) * 10;
}
