// The settings record in the registry: load rules, save, first-run and probe states, the update
// check and the traffic counters.
#include <functional>
#include <optional>

#include "tests/app/settings_test_fixture.h"

namespace {

using settingstest::SettingsTest;

// An empty registry must leave the record as it was built. Load still applies the access point,
// and the system label is passed on as an empty name.
TEST_F(SettingsTest, FreshKeyKeepsEveryDefault)
{
    g_Settings.Load();
    const PlayerSettings defaults;
    EXPECT_FALSE(g_Settings.m_bBkPlayVideo);
    EXPECT_TRUE(g_Settings.m_bBacklightOn);
    EXPECT_TRUE(g_Settings.m_bLeftScreen);
    EXPECT_FALSE(g_Settings.m_bAutoGetRecmd);
    EXPECT_EQ(g_Settings.m_nFirstRunState, 0);
    EXPECT_EQ(g_Settings.m_nAvcFlag, 0);
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 800);
    EXPECT_EQ(g_Settings.m_nBlockSizeKB, 300);
    EXPECT_EQ(g_Settings.m_nDrawMode, 0);
    EXPECT_EQ(g_Settings.m_nSoftVolume, 0);
    EXPECT_EQ(g_Settings.m_bAssoc, defaults.m_bAssoc);
    EXPECT_EQ(g_Settings.m_szAccessPoint, L"系统设置");
    EXPECT_EQ(appliedAccessPoints, std::vector<std::wstring>{L""});
}

// One stored number and the field it should end up in. The pointer to member lets a single loop
// check different fields.
struct LoadCase {
    const wchar_t* name;
    std::uint32_t stored;
    std::int32_t PlayerSettings::*field;
    std::int32_t expected;
};

// A block size outside 100 to 1000 falls back to 300 and a draw mode outside its range to 0, while
// both limits of the block size are accepted. The buffer size loads unchecked, even 0 or 7,
// because BufferSizeBytes bounds it later.
TEST_F(SettingsTest, NumbersLoadByTheirRangeRules)
{
    const LoadCase cases[] = {
        {L"blocksize", 50, &PlayerSettings::m_nBlockSizeKB, 300},
        {L"blocksize", 5000, &PlayerSettings::m_nBlockSizeKB, 300},
        {L"blocksize", 0xFFFFFF9C, &PlayerSettings::m_nBlockSizeKB, 300},  // -100 as unsigned
        {L"blocksize", 100, &PlayerSettings::m_nBlockSizeKB, 100},
        {L"blocksize", 1000, &PlayerSettings::m_nBlockSizeKB, 1000},
        {L"drawmode", 3, &PlayerSettings::m_nDrawMode, 0},
        {L"drawmode", 0xFFFFFFFF, &PlayerSettings::m_nDrawMode, 0},
        {L"drawmode", 2, &PlayerSettings::m_nDrawMode, 2},
        {L"buffersize", 7, &PlayerSettings::m_nBufferSizeKB, 7},
        {L"buffersize", 0, &PlayerSettings::m_nBufferSizeKB, 0},
        {L"nSoftVolume", 30000, &PlayerSettings::m_nSoftVolume, 30000},
        {L"bfilerelate", 5, &PlayerSettings::m_nFirstRunState, 5},
        {L"decoderopt", 9, &PlayerSettings::m_nDecoderOpt, 0},  // never loaded
    };
    for (const LoadCase& c : cases) {
        // Both the record and the registry start over, so a value left by an earlier case, such as
        // draw mode 2, cannot pass for this one's result.
        g_Settings.SetDefaults();
        port::Registry::SetGlobalFile({});
        PutDword(c.name, c.stored);
        g_Settings.Load();
        EXPECT_EQ(g_Settings.*c.field, c.expected) << c.name << "=" << c.stored;
    }
}

// A stored 2 counts as false although it is not zero; the rule is equality with 1.
TEST_F(SettingsTest, SwitchesAreTrueOnlyForExactlyOne)
{
    const std::pair<const wchar_t*, bool PlayerSettings::*> switches[] = {
        {L"bkplayvedio", &PlayerSettings::m_bBkPlayVideo},
        {L"bklighton", &PlayerSettings::m_bBacklightOn},
        {L"leftscreen", &PlayerSettings::m_bLeftScreen},
        {L"Autogetrecmd", &PlayerSettings::m_bAutoGetRecmd},
    };
    for (const auto& [name, field] : switches) {
        for (const auto& [stored, expected] : {std::pair{1u, true}, {2u, false}, {0u, false}}) {
            // Back to the defaults each time: two of these switches start as true, so their false
            // results show that the stored value replaced the default.
            g_Settings.SetDefaults();
            PutDword(name, stored);
            g_Settings.Load();
            EXPECT_EQ(g_Settings.*field, expected) << name << "=" << stored;
        }
    }
}

// A GDIDraw of 1 wins over the stored draw mode 2 and gives 1. Association flags become 0 or 1:
// the 5 for mp4 (index 3) and the 0xFFFFFFFF for mkv (index 5) both load as 1, and the 0 for wmv
// stays 0.
TEST_F(SettingsTest, GdiOverrideAssociationFlagsAndAccessPoint)
{
    PutDword(L"GDIDraw", 1);
    PutDword(L"drawmode", 2);
    PutDword(L"mp4file", 5);
    PutDword(L"mkvfile", 0xFFFFFFFF);
    PutDword(L"wmvfile", 0);
    PutString(L"accesspoint", L"CMNET");
    g_Settings.Load();
    EXPECT_EQ(g_Settings.m_nDrawMode, 1);
    EXPECT_EQ(g_Settings.m_bAssoc, (std::array<std::int32_t, 8>{0, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(g_Settings.m_szAccessPoint, L"CMNET");
    EXPECT_EQ(appliedAccessPoints, std::vector<std::wstring>{L"CMNET"});
}

// A value of the wrong type or size is skipped, not converted and not replaced by a default.
TEST_F(SettingsTest, UnreadableValuesLeaveTheFieldAsItWas)
{
    PutString(L"buffersize", L"1200");                          // wrong type
    PutString(L"accesspoint", std::wstring(300, L'x'));        // longer than the field
    CConfigKey().WriteQword(L"blocksize", 500);                // wrong size for a setting
    // 600 is neither the default 800 nor the stored 1200, so finding it after Load proves the
    // field was not touched.
    g_Settings.m_nBufferSizeKB = 600;
    g_Settings.Load();
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 600);
    EXPECT_EQ(g_Settings.m_szAccessPoint, L"系统设置");
    EXPECT_EQ(g_Settings.m_nBlockSizeKB, 300);
}

// Save leaves out the first-run state, the probe flag and the volume, although all three are
// changed here; they have writes of their own.
TEST_F(SettingsTest, SaveWritesTheUserSettingsOnly)
{
    g_Settings.m_nBufferSizeKB = 1200;
    g_Settings.m_nBlockSizeKB = 700;
    g_Settings.m_bBkPlayVideo = true;
    g_Settings.m_bBacklightOn = false;
    g_Settings.m_nDrawMode = 2;
    // Set to 4 to show that the field does not reach the registry: Save stores 0 under decoderopt.
    g_Settings.m_nDecoderOpt = 4;
    g_Settings.m_bAutoGetRecmd = true;
    g_Settings.m_szAccessPoint = L"CMWAP";
    g_Settings.m_bAssoc[2] = 1;
    g_Settings.m_nFirstRunState = 2;
    g_Settings.m_nAvcFlag = 1;
    g_Settings.m_nSoftVolume = 1234;
    g_Settings.Save();

    EXPECT_EQ(Dword(L"buffersize"), 1200u);
    EXPECT_EQ(Dword(L"blocksize"), 700u);
    EXPECT_EQ(Dword(L"bkplayvedio"), 1u);
    EXPECT_EQ(Dword(L"bklighton"), 0u);
    EXPECT_EQ(Dword(L"leftscreen"), 1u);
    EXPECT_EQ(Dword(L"decoderopt"), 0u);
    EXPECT_EQ(Dword(L"drawmode"), 2u);
    EXPECT_EQ(Dword(L"Autogetrecmd"), 1u);
    EXPECT_EQ(String(L"accesspoint"), L"CMWAP");
    EXPECT_EQ(Dword(L"avifile"), 1u);
    EXPECT_EQ(Dword(L"flvfile"), 0u);
    for (const wchar_t* notSaved : {L"bfilerelate", L"avcflag", L"nSoftVolume", L"checktime", L"dayflowcount"})
        EXPECT_FALSE(Exists(notSaved)) << notSaved;

    // A second record starts from its own defaults, so the values checked below must have come
    // through the registry.
    PlayerSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.m_nBufferSizeKB, 1200);
    EXPECT_EQ(loaded.m_bAssoc[2], 1);
    EXPECT_EQ(loaded.m_szAccessPoint, L"CMWAP");
}

// Each of the two calls stores its own value without a full Save, and a fresh record then loads
// both.
TEST_F(SettingsTest, FirstRunStateAndVolumeHaveTheirOwnWrites)
{
    g_Settings.m_nFirstRunState = 1;
    EXPECT_EQ(g_Settings.SaveFirstRunState(), ERROR_SUCCESS);
    g_Settings.m_nSoftVolume = 40000;
    EXPECT_EQ(g_Settings.SaveSoftVolume(), ERROR_SUCCESS);
    PlayerSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.m_nFirstRunState, 1);
    EXPECT_EQ(loaded.m_nSoftVolume, 40000);
}

// Restoring is more than resetting fields: it also saves the result and applies the access point
// once. The first three fields get values other than their defaults, so their survival can be
// seen.
TEST_F(SettingsTest, RestoringDefaultsKeepsFirstRunProbeAndVolume)
{
    g_Settings.m_nFirstRunState = 2;
    g_Settings.m_nAvcFlag = 2;
    g_Settings.m_nSoftVolume = 777;
    g_Settings.m_nBufferSizeKB = 400;
    g_Settings.m_bLeftScreen = false;
    g_Settings.m_bAssoc[1] = 1;
    g_Settings.m_szAccessPoint = L"CMWAP";
    g_Settings.RestoreDefaults();
    EXPECT_EQ(g_Settings.m_nFirstRunState, 2);
    EXPECT_EQ(g_Settings.m_nAvcFlag, 2);
    EXPECT_EQ(g_Settings.m_nSoftVolume, 777);
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 800);
    EXPECT_TRUE(g_Settings.m_bLeftScreen);
    EXPECT_EQ(g_Settings.m_bAssoc[1], 0);
    EXPECT_EQ(Dword(L"buffersize"), 800u);
    EXPECT_EQ(String(L"accesspoint"), L"系统设置");
    EXPECT_EQ(appliedAccessPoints, std::vector<std::wstring>{L""});
}

// The test is on the start of the text: the label with a suffix still means the system's choice
// and is applied as an empty name. The shorter 系统 does not contain the whole label, so it is
// passed on as a name.
TEST_F(SettingsTest, AccessPointStartingWithTheSystemLabelIsTheSystemsChoice)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"系统设置", L""}, {L"系统设置(自动)", L""}, {L"系统", L"系统"}, {L"CMNET", L"CMNET"}, {L"", L""}};
    for (const auto& [stored, applied] : cases) {
        // The list grows with each apply, so it is emptied to compare this case's single entry.
        appliedAccessPoints.clear();
        g_Settings.m_szAccessPoint = stored;
        g_Settings.ApplyAccessPoint();
        EXPECT_EQ(appliedAccessPoints, std::vector<std::wstring>{applied});
    }
}

// The two sizes treat bad values differently. A buffer size is clamped to 100 to 8192 KB, so 7
// becomes 100. A block size outside 100 to 1000 is replaced by 300, so 99 becomes 300 and not 100.
TEST_F(SettingsTest, BufferAndBlockSizesAreBoundedWhereUsed)
{
    // The result is 64-bit: 2100000 KB is 2150400000 bytes, more than a signed 32-bit number
    // holds, and it must still end at the upper bound.
    const std::pair<std::int32_t, std::int64_t> buffers[] = {
        {800, 800 * 1024}, {0, 100 * 1024}, {-5, 100 * 1024}, {7, 100 * 1024},
        {8192, 8192 * 1024}, {2100000, 8192 * 1024}};
    for (const auto& [kb, bytes] : buffers) {
        g_Settings.m_nBufferSizeKB = kb;
        EXPECT_EQ(g_Settings.BufferSizeBytes(), bytes) << kb;
    }
    const std::pair<std::int32_t, std::int64_t> blocks[] = {
        {100, 100 * 1024}, {1000, 1000 * 1024}, {0, 300 * 1024}, {99, 300 * 1024}, {-1, 300 * 1024}};
    for (const auto& [kb, bytes] : blocks) {
        g_Settings.m_nBlockSizeKB = kb;
        EXPECT_EQ(g_Settings.BlockSizeBytes(), bytes) << kb;
    }
}

// The flag may go from 1 to 2 but not back: the last RecordAvcFlag(1) changes neither the record
// nor the registry.
TEST_F(SettingsTest, ProbeFlagTwoIsFinal)
{
    EXPECT_EQ(RecordAvcFlag(1), ERROR_SUCCESS);
    EXPECT_EQ(Dword(L"avcflag"), 1u);
    RecordAvcFlag(2);
    RecordAvcFlag(1);
    EXPECT_EQ(g_Settings.m_nAvcFlag, 2);
    EXPECT_EQ(Dword(L"avcflag"), 2u);
    PlayerSettings loaded;
    // Reads the probe flag without a full Load.
    loaded.LoadAvcFlag();
    EXPECT_EQ(loaded.m_nAvcFlag, 2);
}

// Fifteen days are 15 * 86400 = 1296000 seconds. Asking with no stored time writes one, so the
// first question has a side effect and answers no.
TEST_F(SettingsTest, UpdateCheckIsScheduledFifteenDaysAhead)
{
    EXPECT_FALSE(IsUpdateCheckDue());  // missing: scheduled now, not due
    EXPECT_EQ(CConfigKey().ReadSigned64(L"checktime"), kNow + 1296000);
    clock.SetNow(kNow + 1296000);
    EXPECT_FALSE(IsUpdateCheckDue());  // due only once later
    clock.SetNow(kNow + 1296001);
    EXPECT_TRUE(IsUpdateCheckDue());
    // Past 2038 the time still counts forward.
    clock.SetNow(std::int64_t{5000000000});
    // 5000000000 does not fit in 32 bits, so the time has to be written as an eight-byte value.
    EXPECT_EQ(ScheduleUpdateCheck(), ERROR_SUCCESS);
    EXPECT_EQ(CConfigKey().ReadSigned64(L"checktime"), 5000000000 + 1296000);
    EXPECT_FALSE(IsUpdateCheckDue());
}

// A four-byte time is accepted next to the eight-byte one. With kNow + 10 stored, the check is not
// due at kNow and is due at kNow + 11.
TEST_F(SettingsTest, OldFourByteCheckTimeIsStillRead)
{
    PutDword(L"checktime", static_cast<std::uint32_t>(kNow + 10));
    EXPECT_FALSE(IsUpdateCheckDue());
    clock.SetNow(kNow + 11);
    EXPECT_TRUE(IsUpdateCheckDue());
    // The four bytes are sign-extended. Read as unsigned they would be 4294967295, a time still
    // ahead, and the check would not be due.
    PutDword(L"checktime", 0xFFFFFFFF);  // -1 as the old signed value
    EXPECT_TRUE(IsUpdateCheckDue());
}

// A date stored as year, month and day digits, with the counters expected after 10 more bytes.
struct TrafficCase {
    const char* what;
    std::uint32_t storedDate;
    std::uint64_t expectedDay, expectedMonth, expectedTotal;
};

// The counters start at 500, 1000 and 5000. A counter whose period has ended restarts from zero
// and holds just the new 10, while the total runs on.
TEST_F(SettingsTest, AddingTrafficStartsANewDayAndMonth)
{
    const TrafficCase cases[] = {
        {"today", 20231115, 510, 1010, 5010},
        {"yesterday", 20231114, 10, 1010, 5010},
        {"last month", 20231031, 10, 10, 5010},
        {"same day last year", 20221115, 10, 10, 5010},
    };
    for (const TrafficCase& c : cases) {
        PutQword(L"dayflowcount", 500);
        PutQword(L"monthflowcount", 1000);
        PutQword(L"totalflowcount", 5000);
        PutDword(L"flowrectime", c.storedDate);
        EXPECT_EQ(AddTraffic(10), ERROR_SUCCESS);
        std::uint64_t day = 0, month = 0, total = 0;
        GetTrafficCounters(&day, &month, &total);
        EXPECT_EQ(day, c.expectedDay) << c.what;
        EXPECT_EQ(month, c.expectedMonth) << c.what;
        EXPECT_EQ(total, c.expectedTotal) << c.what;
        // The date moves on to today, so the next amount on the same day is added instead of
        // restarting the counters.
        EXPECT_EQ(Dword(L"flowrectime"), static_cast<std::uint32_t>(kToday));
    }
}

// 0xFFFFFFF0 + 0x100 is 0x1000000F0. In 32 bits the sum would wrap to 0xF0, so old four-byte
// values have to be widened before adding.
TEST_F(SettingsTest, CountersAre64BitAndReadOldFourByteValues)
{
    PutDword(L"dayflowcount", 0xFFFFFFF0);
    PutDword(L"monthflowcount", 0xFFFFFFF0);
    PutDword(L"totalflowcount", 0xFFFFFFF0);
    // Today's date keeps the day and month counters from restarting, so all three show the same
    // sum.
    PutDword(L"flowrectime", kToday);
    EXPECT_EQ(AddTraffic(0x100), ERROR_SUCCESS);
    std::uint64_t day = 0, month = 0, total = 0;
    GetTrafficCounters(&day, &month, &total);
    EXPECT_EQ(day, 0x1000000F0u);
    EXPECT_EQ(month, 0x1000000F0u);
    EXPECT_EQ(total, 0x1000000F0u);
    EXPECT_EQ(AddTraffic(std::int64_t{3} << 40), ERROR_SUCCESS);
    // GetTrafficCounters adds to what the variable holds, so it has to be zeroed before it is used
    // again.
    total = 0;
    // A null pointer leaves that counter out.
    GetTrafficCounters(nullptr, nullptr, &total);
    EXPECT_EQ(total, (std::uint64_t{3} << 40) + 0x1000000F0u);
}

// The amount is checked before anything is stored: the first refusal creates no counter, and the
// second leaves the total at 25 instead of taking 100 from it.
TEST_F(SettingsTest, NegativeTrafficIsRefusedAndNothingWritten)
{
    EXPECT_EQ(AddTraffic(-1), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Exists(L"totalflowcount"));
    EXPECT_EQ(AddTraffic(25), ERROR_SUCCESS);
    EXPECT_EQ(AddTraffic(-100), ERROR_INVALID_PARAMETER);
    std::uint64_t total = 0;
    GetTrafficCounters(nullptr, nullptr, &total);
    EXPECT_EQ(total, 25u);
}

// The outputs start at 1 to show that counters are added to them. With one counter missing, none
// is added, not even the 5 and 6 that are present. After the reset all three exist as zero, so the
// outputs stay at 1.
TEST_F(SettingsTest, MissingCounterAddsNothingAndResetZeroesAll)
{
    PutQword(L"dayflowcount", 5);
    PutQword(L"monthflowcount", 6);
    PutDword(L"flowrectime", kToday);  // "totalflowcount" missing
    std::uint64_t day = 1, month = 1, total = 1;
    GetTrafficCounters(&day, &month, &total);
    EXPECT_EQ(std::vector<std::uint64_t>({day, month, total}), std::vector<std::uint64_t>({1, 1, 1}));
    EXPECT_EQ(ResetTrafficCounters(), ERROR_SUCCESS);
    GetTrafficCounters(&day, &month, &total);
    EXPECT_EQ(std::vector<std::uint64_t>({day, month, total}), std::vector<std::uint64_t>({1, 1, 1}));
    EXPECT_EQ(Dword(L"flowrectime"), static_cast<std::uint32_t>(kToday));
}

// Each act that writes settings is one save of the registry file, the key's creation on a fresh
// file included, and answers with that save's failure (the settings dialog then says it failed).
TEST_F(SettingsTest, EachSettingsActSavesTheRegistryFileOnce)
{
    const struct {
        const char* what;
        // Empty for acts that return no result; for those only the number of file writes is
        // checked.
        std::function<std::optional<LONG>()> act;  // the act's answer, when it gives one
    } acts[] = {
        {"save", [] { return g_Settings.Save(); }},
        {"restore defaults", [] { return g_Settings.RestoreDefaults(); }},
        {"first-run state", [] { return g_Settings.SaveFirstRunState(); }},
        {"volume", [] { return g_Settings.SaveSoftVolume(); }},
        {"probe flag", [] { return static_cast<LONG>(RecordAvcFlag(1)); }},
        {"update check", [] { return ScheduleUpdateCheck(); }},
        {"traffic", [] { return AddTraffic(10); }},
        {"traffic reset", [] { return ResetTrafficCounters(); }},
        {"other programs' openers",
         []() -> std::optional<LONG> {
             SaveForeignOpenCommands();
             return std::nullopt;
         }},
        {"load",
         []() -> std::optional<LONG> {
             g_Settings.Load();
             return std::nullopt;
         }},
        {"update check due",
         []() -> std::optional<LONG> {
             IsUpdateCheckDue();
             return std::nullopt;
         }},
    };
    // Gives other programs some defaults, so the act that keeps their openers has something to
    // store.
    WriteMimeApps("[Default Applications]\nvideo/mp4=vlc.desktop;\nvideo/x-flv=vlc.desktop;\n"
                  "video/3gpp=mpv.desktop;\n");
    // A regular file where the registry's folder should be: no save can succeed there.
    WriteText(temp / "blocker", "");
    int round = 0;
    for (const auto& act : acts) {
        for (const bool writable : {true, false}) {
            SCOPED_TRACE(std::string(act.what) + (writable ? "" : ", cannot be written"));
            // Each writable round gets a file name of its own, so every act meets a registry that
            // has no key yet.
            const std::filesystem::path file =
                writable ? temp / ("fresh" + std::to_string(++round) + ".reg") : temp / "blocker" / "registry.reg";
            port::Registry::SetGlobalFile(file);
            g_Settings.SetDefaults();
            // Read after the switch to the new file, so the difference below belongs to the act
            // alone.
            const std::uint64_t writes = port::Registry::Global().FileWrites();
            const std::optional<LONG> answer = act.act();
            // The count rises by one in the unwritable round too, so it counts attempts and not
            // successes. An act that saved once for each value would fail here.
            EXPECT_EQ(port::Registry::Global().FileWrites(), writes + 1);
            if (answer) {
                // The failed save must come back as the act's own answer, not as success.
                EXPECT_EQ(*answer, writable ? ERROR_SUCCESS : ERROR_WRITE_FAULT);
            }
        }
    }
}

TEST_F(SettingsTest, WithoutAUsableRegistryFileNothingFails)
{
    // A registry file that is a folder cannot be written: writes report it, reads change nothing.
    std::filesystem::create_directories(temp / "blocked.reg");
    port::Registry::SetGlobalFile(temp / "blocked.reg");
    // Only the failure matters here, not its code.
    EXPECT_NE(AddTraffic(10), ERROR_SUCCESS);
    g_Settings.Load();
    EXPECT_EQ(g_Settings.m_nBufferSizeKB, 800);
    // The result is left unchecked: the call just has to return without bringing the program down.
    g_Settings.Save();
}

}  // namespace
