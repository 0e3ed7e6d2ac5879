/*
 * Loads, saves and applies the player's settings, and keeps the update-check time and traffic
 * counters in the same registry key. Load fills the fields from the registry, then pushes the
 * association choices to the desktop and the access point to a registered hook; Save writes the
 * user's choices back and applies the associations again. The first-run state, the sound volume
 * and the decoder probe's flag are saved by functions of their own. Multi-value updates run inside
 * a registry batch. Mutexes guard the probe flag's recording and the hook.
 */
#include "app/settings/player_settings.h"

#include <algorithm>
#include <mutex>

#include "app/settings/config_key.h"
#include "app/settings/file_associations.h"
#include "app/settings/settings_clock.h"

PlayerSettings g_Settings;

namespace {

// Value names of the association flags, entries 1..7 (entry 0 has none).
constexpr std::array<const wchar_t*, PlayerSettings::kAssocCount> kAssocFlagNames = {
    nullptr, L"flvfile", L"avifile", L"mp4file", L"3gpfile", L"mkvfile", L"wmvfile", L"f4vfile"};

std::mutex g_avcFlagMutex;

struct AccessPointSlot {
    std::mutex mutex;
    AccessPointHook hook;
};

AccessPointSlot& TheAccessPointSlot()
{
    static AccessPointSlot slot;
    return slot;
}

// A flag of 0 becomes restore = true, so an unticked type is given back and a ticked one claimed.
// Entry 0 is left out because it has no user choice.
void ApplyAssociationChoices(const PlayerSettings& settings)
{
    for (std::size_t index = 1; index < PlayerSettings::kAssocCount; ++index)
        SetFileAssociation(static_cast<int>(index), settings.m_bAssoc[index] == 0);
}

}  // namespace

// Copies field by field, reading m_nAvcFlag through load(). A new setting has to be added here as
// well, or a copy silently keeps its old value.
PlayerSettings& PlayerSettings::operator=(const PlayerSettings& other)
{
    if (this == &other)
        return *this;
    m_bBkPlayVideo = other.m_bBkPlayVideo;
    m_bBacklightOn = other.m_bBacklightOn;
    m_bLeftScreen = other.m_bLeftScreen;
    m_bAutoGetRecmd = other.m_bAutoGetRecmd;
    m_nFirstRunState = other.m_nFirstRunState;
    m_nDecoderOpt = other.m_nDecoderOpt;
    m_nAvcFlag = other.m_nAvcFlag.load();
    m_nBufferSizeKB = other.m_nBufferSizeKB;
    m_nBlockSizeKB = other.m_nBlockSizeKB;
    m_nDrawMode = other.m_nDrawMode;
    m_nSoftVolume = other.m_nSoftVolume;
    m_bAssoc = other.m_bAssoc;
    m_szAccessPoint = other.m_szAccessPoint;
    return *this;
}

// Changes memory only: nothing is written or applied until the caller does so.
void PlayerSettings::SetDefaults()
{
    m_bBkPlayVideo = false;
    m_bBacklightOn = true;
    m_bLeftScreen = true;
    m_bAutoGetRecmd = false;
    m_nFirstRunState = 0;
    m_nDecoderOpt = 0;
    m_nAvcFlag = 0;
    m_nBufferSizeKB = kDefaultBufferSizeKB;
    m_nBlockSizeKB = kDefaultBlockSizeKB;
    m_nDrawMode = 0;
    m_nSoftVolume = 0;
    m_bAssoc.fill(0);
    m_szAccessPoint = kSystemAccessPoint;
}

// A value missing from the registry leaves its field as it was, so defaults have to be set
// beforehand. The order of the last steps matters: other programs' openers are recorded before the
// player claims their types.
void PlayerSettings::Load()
{
    // The key's creation on a fresh file and the kept openers of other programs: one save.
    port::RegistryBatch batch;
    LoadAvcFlag();
    {
        CConfigKey key;
        if (key.IsOpen()) {
            for (std::size_t index = 1; index < kAssocCount; ++index) {
                if (const auto flag = key.ReadDword(kAssocFlagNames[index]))
                    m_bAssoc[index] = *flag != 0 ? 1 : 0;
            }
            // Stored as an unsigned 32-bit number and cast back, so a negative value survives the
            // round trip: -1 is kept as 0xFFFFFFFF.
            if (const auto volume = key.ReadDword(L"nSoftVolume"))
                m_nSoftVolume = static_cast<std::int32_t>(*volume);
            if (const auto mode = key.ReadDword(L"drawmode")) {
                const auto signedMode = static_cast<std::int32_t>(*mode);
                // Modes 0 to 2 are accepted; a stored 7 or a negative number becomes 0.
                m_nDrawMode = (signedMode >= 0 && signedMode <= 2) ? signedMode : 0;
            }
            if (const auto block = key.ReadDword(L"blocksize")) {
                // Compared as unsigned, so a number with its top bit set counts as too large
                // instead of turning negative.
                const bool inRange = *block >= static_cast<std::uint32_t>(kMinBlockSizeKB) &&
                                     *block <= static_cast<std::uint32_t>(kMaxBlockSizeKB);
                m_nBlockSizeKB = inRange ? static_cast<std::int32_t>(*block) : kDefaultBlockSizeKB;
            }
            const std::pair<const wchar_t*, bool*> switches[] = {
                {L"bkplayvedio", &m_bBkPlayVideo},
                {L"bklighton", &m_bBacklightOn},
                {L"leftscreen", &m_bLeftScreen},
                {L"Autogetrecmd", &m_bAutoGetRecmd},
            };
            for (const auto& [name, field] : switches) {
                // Exactly 1 means on and another number means off, unlike the association flags
                // above, where each nonzero number counts as on.
                if (const auto value = key.ReadDword(name))
                    *field = *value == 1;
            }
            if (auto accessPoint = key.ReadString(L"accesspoint", kAccessPointMaxChars))
                m_szAccessPoint = std::move(*accessPoint);
            // Taken over without a range check; BufferSizeBytes clamps it when it is used.
            if (const auto buffer = key.ReadDword(L"buffersize"))
                m_nBufferSizeKB = static_cast<std::int32_t>(*buffer);
            // Has to come after drawmode, because a GDIDraw of 1 overrides the mode read there. A
            // missing value does not compare equal to 1.
            if (key.ReadDword(L"GDIDraw") == 1u)
                m_nDrawMode = 1;
        }
    }
    LoadFirstRunState();
    SaveForeignOpenCommands();
    // Finished before the claims below, so the previous openers are recorded before the desktop's
    // defaults change.
    batch.Finish();
    ApplyAssociationChoices(*this);
    ApplyAccessPoint();
}

LONG PlayerSettings::Save()
{
    // One save of the registry file for all the values, whose failure is the command's.
    const LONG status = WriteConfigValues([this](CConfigKey& key) {
        LONG written = ERROR_SUCCESS;
        auto note = [&written](LONG result) {
            // Keeps the first failure but lets the remaining values be written, so one bad value
            // does not cost the user the others.
            if (written == ERROR_SUCCESS && result != ERROR_SUCCESS)
                written = result;
        };
        if (key.IsOpen()) {
            note(key.WriteDword(L"buffersize", static_cast<std::uint32_t>(m_nBufferSizeKB)));
            note(key.WriteDword(L"blocksize", static_cast<std::uint32_t>(m_nBlockSizeKB)));
            note(key.WriteDword(L"bkplayvedio", m_bBkPlayVideo ? 1 : 0));
            note(key.WriteDword(L"bklighton", m_bBacklightOn ? 1 : 0));
            note(key.WriteDword(L"leftscreen", m_bLeftScreen ? 1 : 0));
            note(key.WriteDword(L"decoderopt", 0));
            note(key.WriteDword(L"drawmode", static_cast<std::uint32_t>(m_nDrawMode)));
            note(key.WriteDword(L"Autogetrecmd", m_bAutoGetRecmd ? 1 : 0));
            // Cut to the limit that Load reads with, since ReadString refuses a longer text
            // altogether.
            note(key.WriteString(L"accesspoint", m_szAccessPoint.substr(0, kAccessPointMaxChars)));
            for (std::size_t index = 1; index < kAssocCount; ++index)
                note(key.WriteDword(kAssocFlagNames[index], m_bAssoc[index] != 0 ? 1 : 0));
        } else {
            // Guarantees an error code for a key that is not open, even if the open's status says
            // success.
            note(key.OpenStatus() != ERROR_SUCCESS ? key.OpenStatus() : ERROR_INVALID_HANDLE);
        }
        return written;
    });
    // Applied whether or not the save succeeded, so the desktop follows the choices in memory.
    ApplyAssociationChoices(*this);
    return status;
}

void PlayerSettings::LoadAvcFlag()
{
    CConfigKey key;
    if (const auto flag = key.ReadDword(L"avcflag"))
        m_nAvcFlag = static_cast<std::int32_t>(*flag);
}

void PlayerSettings::LoadFirstRunState()
{
    CConfigKey key;
    if (const auto state = key.ReadDword(L"bfilerelate"))
        m_nFirstRunState = static_cast<std::int32_t>(*state);
}

LONG PlayerSettings::SaveFirstRunState()
{
    return WriteConfigValues([this](CConfigKey& key) {
        return key.WriteDword(L"bfilerelate", static_cast<std::uint32_t>(m_nFirstRunState));
    });
}

LONG PlayerSettings::SaveSoftVolume()
{
    return WriteConfigValues([this](CConfigKey& key) {
        return key.WriteDword(L"nSoftVolume", static_cast<std::uint32_t>(m_nSoftVolume));
    });
}

// The first-run state, the probe flag and the volume are carried across the reset. Save does not
// write these three, so resetting them would leave memory and registry disagreeing until the next
// load.
LONG PlayerSettings::RestoreDefaults()
{
    const std::int32_t firstRunState = m_nFirstRunState;
    const std::int32_t avcFlag = m_nAvcFlag;
    const std::int32_t softVolume = m_nSoftVolume;
    SetDefaults();
    m_nFirstRunState = firstRunState;
    m_nAvcFlag = avcFlag;
    m_nSoftVolume = softVolume;
    const LONG status = Save();
    ApplyAccessPoint();
    return status;
}

std::int64_t PlayerSettings::BufferSizeBytes() const
{
    // Widened before multiplying, since a 32-bit product would overflow from 2097152 KB upwards.
    return std::int64_t{std::clamp(m_nBufferSizeKB, kMinBufferSizeKB, kMaxBufferSizeKB)} * 1024;
}

std::int64_t PlayerSettings::BlockSizeBytes() const
{
    // Unlike the buffer size, a block size out of range falls back to the default, not to the
    // nearest bound.
    const bool inRange = m_nBlockSizeKB >= kMinBlockSizeKB && m_nBlockSizeKB <= kMaxBlockSizeKB;
    return std::int64_t{inRange ? m_nBlockSizeKB : kDefaultBlockSizeKB} * 1024;
}

bool PlayerSettings::UsesSystemAccessPoint() const
{
    // Only the beginning has to match, so the system name followed by more text still counts as
    // the system's access point.
    return m_szAccessPoint.starts_with(kSystemAccessPoint);
}

// ------------------------------------------------------------------ decoder probe

int RecordAvcFlag(int value)
{
    // Two media threads may probe at once; 2 must stay final in memory and in the registry.
    std::lock_guard lock(g_avcFlagMutex);
    // The test, the change and the save stay under one lock. Otherwise a thread that had seen
    // another value could still write 1 after a second thread recorded 2.
    if (g_Settings.m_nAvcFlag == 2)
        return ERROR_SUCCESS;
    g_Settings.m_nAvcFlag = value;
    return WriteConfigValues(
        [value](CConfigKey& key) { return key.WriteDword(L"avcflag", static_cast<std::uint32_t>(value)); });
}

// ------------------------------------------------------------------ update check

LONG ScheduleUpdateCheck()
{
    // An absolute time is stored, so the interval also runs while the program is closed.
    const std::int64_t next = SettingsNowSeconds() + kUpdateCheckIntervalSeconds;
    return WriteConfigValues(
        [next](CConfigKey& key) { return key.WriteQword(L"checktime", static_cast<std::uint64_t>(next)); });
}

bool IsUpdateCheckDue()
{
    // A first check is scheduled with the key's creation in one save.
    port::RegistryBatch batch;
    const std::int64_t now = SettingsNowSeconds();
    std::int64_t stored = 0;
    {
        CConfigKey key;
        if (key.IsOpen()) {
            const auto checkTime = key.ReadSigned64(L"checktime");
            if (!checkTime) {
                // With no time stored yet, the first check falls due one interval from now instead
                // of at once.
                ScheduleUpdateCheck();
                return false;
            }
            stored = *checkTime;
        }
    }
    // If the key could not be opened, stored is still 0 and the check counts as due. A true answer
    // does not move the time on; ScheduleUpdateCheck does that.
    return now > stored;
}

// ------------------------------------------------------------------ traffic counters

void GetTrafficCounters(std::uint64_t* day, std::uint64_t* month, std::uint64_t* total)
{
    // The counts are added to what the caller passes in, so the variables must be initialized. All
    // four values are read before anything is added: if one is missing, the outputs stay
    // untouched. A null pointer skips that counter.
    const std::int32_t today = SettingsToday();
    CConfigKey key;
    const auto dayCount = key.ReadUnsigned64(L"dayflowcount");
    if (!dayCount)
        return;
    const auto monthCount = key.ReadUnsigned64(L"monthflowcount");
    if (!monthCount)
        return;
    const auto totalCount = key.ReadUnsigned64(L"totalflowcount");
    if (!totalCount)
        return;
    const auto recordDate = key.ReadDword(L"flowrectime");
    if (!recordDate)
        return;
    if (day && *recordDate == static_cast<std::uint32_t>(today))
        *day += *dayCount;
    // The division and multiplication drop the last two decimal digits, the day: 115 and 102 both
    // become 100 and so share a month. A record from another month adds nothing.
    if (month && *recordDate / 100 * 100 == static_cast<std::uint32_t>(today) / 100 * 100)
        *month += *monthCount;
    if (total)
        *total += *totalCount;
}

namespace {

// The four values as one save: a counter is never on disk without the date it counts from.
LONG WriteTrafficCounters(std::uint64_t day, std::uint64_t month, std::uint64_t total)
{
    const auto today = static_cast<std::uint32_t>(SettingsToday());
    return WriteConfigValues([&](CConfigKey& key) {
        if (!key.IsOpen())
            return key.OpenStatus();
        // Stops at the first failure, with the date last, so a new date is not set after a counter
        // failed to be written.
        LONG status = key.WriteQword(L"dayflowcount", day);
        if (status == ERROR_SUCCESS)
            status = key.WriteQword(L"monthflowcount", month);
        if (status == ERROR_SUCCESS)
            status = key.WriteQword(L"totalflowcount", total);
        if (status == ERROR_SUCCESS)
            status = key.WriteDword(L"flowrectime", today);
        return status;
    });
}

}  // namespace

LONG AddTraffic(std::int64_t bytes)
{
    // Refused before the cast below, which would turn -1 into a huge unsigned count.
    if (bytes < 0)
        return ERROR_INVALID_PARAMETER;
    // Read and written back with one save, also when the read creates the key.
    port::RegistryBatch batch;
    std::uint64_t day = 0;
    std::uint64_t month = 0;
    std::uint64_t total = 0;
    // Counts of an earlier day or month are not added, which restarts them. With day 500, month
    // 900 and total 2000 stored yesterday in the same month, adding 100 writes 100, 1000 and 2100.
    GetTrafficCounters(&day, &month, &total);
    const auto added = static_cast<std::uint64_t>(bytes);
    const LONG status = WriteTrafficCounters(day + added, month + added, total + added);
    const LONG saved = batch.Finish();
    // A failed write is reported ahead of a failed save, as in WriteConfigValues.
    return status != ERROR_SUCCESS ? status : saved;
}

LONG ResetTrafficCounters()
{
    // Also stamps today's date, so the zeros count from now.
    return WriteTrafficCounters(0, 0, 0);
}

// ------------------------------------------------------------------ access point

void SetAccessPointHook(AccessPointHook hook)
{
    // Only stores the hook; it is first called at the next ApplyAccessPoint.
    AccessPointSlot& slot = TheAccessPointSlot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

void PlayerSettings::ApplyAccessPoint() const
{
    AccessPointHook hook;
    {
        AccessPointSlot& slot = TheAccessPointSlot();
        std::lock_guard lock(slot.mutex);
        // Copied so that the hook runs without the lock and may replace itself through
        // SetAccessPointHook.
        hook = slot.hook;
    }
    // An empty text tells the hook to use the system's access point. Without a hook nothing
    // happens.
    if (hook)
        hook(UsesSystemAccessPoint() ? std::wstring() : m_szAccessPoint);
}
