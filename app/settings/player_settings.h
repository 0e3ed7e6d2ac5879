#pragma once
// The user's settings, the first-run and decoder-probe states, the next update-check time and the
// traffic counters, all kept under HKLM "Software\STRAVO\Config". One record, g_Settings, holds
// the settings in memory; the user-interface thread loads, edits and saves it.
//
// Times and traffic counters are 64-bit (written as 8-byte values; older 4-byte values are still
// read). The buffer size is kept as stored and bounded where it is used (BufferSizeBytes).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "port/win32/types.h"

struct PlayerSettings {
    static constexpr std::size_t kAssocCount = 8;
    // The access point text keeps at most this many characters.
    static constexpr std::size_t kAccessPointMaxChars = 255;
    static constexpr std::int32_t kDefaultBufferSizeKB = 800;
    static constexpr std::int32_t kMinBufferSizeKB = 100;
    static constexpr std::int32_t kMaxBufferSizeKB = 8192;
    static constexpr std::int32_t kDefaultBlockSizeKB = 300;
    static constexpr std::int32_t kMinBlockSizeKB = 100;
    static constexpr std::int32_t kMaxBlockSizeKB = 1000;

    bool m_bBkPlayVideo = false;
    bool m_bBacklightOn = true;
    bool m_bLeftScreen = true;
    bool m_bAutoGetRecmd = false;
    std::int32_t m_nFirstRunState = 0;
    std::int32_t m_nDecoderOpt = 0;
    // Written by a media thread through RecordAvcFlag.
    std::atomic<std::int32_t> m_nAvcFlag{0};
    std::int32_t m_nBufferSizeKB = kDefaultBufferSizeKB;
    std::int32_t m_nBlockSizeKB = kDefaultBlockSizeKB;
    std::int32_t m_nDrawMode = 0;
    std::int32_t m_nSoftVolume = 0;
    // Entry 0 (seed files) is never stored; entries 1..7 are 0 or 1 after Load.
    std::array<std::int32_t, kAssocCount> m_bAssoc{};
    std::wstring m_szAccessPoint;

    PlayerSettings() { SetDefaults(); }
    PlayerSettings(const PlayerSettings& other) { *this = other; }
    PlayerSettings& operator=(const PlayerSettings& other);

    void SetDefaults();
    // Start-up: the values, the first-run state, the other programs' handlers kept, the
    // associations applied as chosen, the access point applied.
    void Load();
    // The user's settings, then the seven media associations. The registry's code of the first
    // open or write that failed (ERROR_SUCCESS when all were stored), so a caller can tell the
    // user; the associations are applied either way.
    LONG Save();
    void LoadAvcFlag();
    void LoadFirstRunState();
    LONG SaveFirstRunState();
    // "nSoftVolume", written when the main window goes.
    LONG SaveSoftVolume();
    // The settings dialog's "restore defaults": every field but the first-run state, the probe
    // state and the volume goes back to its default, is saved, and the access point is applied.
    // Returns Save's code.
    LONG RestoreDefaults();

    // The play buffer in bytes, bounded to kMinBufferSizeKB..kMaxBufferSizeKB.
    std::int64_t BufferSizeBytes() const;
    // The download block in bytes; a size outside 100..1000 KB counts as 300 KB.
    std::int64_t BlockSizeBytes() const;
    // The access point text means the system's own choice.
    bool UsesSystemAccessPoint() const;
    // Hands the access point to the hook of SetAccessPointHook (empty for the system's choice).
    void ApplyAccessPoint() const;
};

extern PlayerSettings g_Settings;

// The access point label that means "the system's choice" (a text starting with it counts too).
inline constexpr const wchar_t* kSystemAccessPoint = L"系统设置";

// The decoding library's probe hook: records 1 (a probe started) or 2 (the node accepted a
// stream; final) as "avcflag". Safe from any thread. Returns the registry's code.
int RecordAvcFlag(int value);

// "checktime" = now + 15 days.
inline constexpr std::int64_t kUpdateCheckIntervalSeconds = 1296000;
LONG ScheduleUpdateCheck();
// True when now is past "checktime"; a missing "checktime" is scheduled and answers false.
bool IsUpdateCheckDue();

// Adds the stored counters that are still current (the day's, the month's, the total) to the
// caller's variables; any pointer may be null.
void GetTrafficCounters(std::uint64_t* day, std::uint64_t* month, std::uint64_t* total);
// Adds the bytes to all three counters, dated today. Negative bytes are refused
// (ERROR_INVALID_PARAMETER) and nothing is written.
LONG AddTraffic(std::int64_t bytes);
LONG ResetTrafficCounters();

// Where the chosen access point goes: the connection manager, once it exists. An empty text
// means the system's own choice.
using AccessPointHook = std::function<void(const std::wstring& accessPoint)>;
void SetAccessPointHook(AccessPointHook hook);
