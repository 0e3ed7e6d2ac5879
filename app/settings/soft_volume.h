#pragma once
// The program's own sound volume, set on the wave-out device while the program is in front and
// taken back to the device's earlier volume when it is not. Used on the user-interface thread.
#include <cstdint>

class CSoftVolume {
public:
    static constexpr std::uint32_t kMaxLevel = 65535;
    static constexpr std::uint32_t kStep = 6553;

    // The process's one volume, made at the first call.
    static CSoftVolume& Instance();

    // Reads the device volume (left channel) as the saved volume and the level.
    CSoftVolume();

    // One step up; false, with nothing changed, when the level is at its top already.
    bool Up();
    // One step down; reaching 0 mutes.
    void Down();
    // From the control panel's knob, 0..100.
    void SetPercent(int percent);
    void Mute();
    void Unmute();
    // The program's volume onto the device (0 while muted).
    void Apply();
    // The device's own volume back.
    void Restore();
    // The level stored at the last exit: above 65535 counts as 0; 0 mutes. Applied at once.
    void StartAtStoredLevel(std::int64_t stored);

    std::uint32_t Level() const { return m_nLevel; }
    bool IsMuted() const { return m_bMuted; }
    std::uint32_t SavedDeviceVolume() const { return m_nSavedDevice; }
    // What the control panel shows: 0, 10, ... 100.
    int Percent() const;

private:
    static std::uint32_t ReadDeviceLevel();
    static void SetDeviceLevel(std::uint32_t level);

    std::uint32_t m_nSavedDevice = 0;
    std::uint32_t m_nLevel = 0;
    bool m_bMuted = false;
};
