/*
 * Points the global settings object's surroundings at a temporary folder for the length of one
 * test. The constructor redirects the registry file, the desktop folders and the hooks, then
 * resets g_Settings, and the destructor undoes this before the members go. Tests seed values with
 * the Put helpers or WriteMimeApps, run the settings code, then read the registry or files back or
 * look at the calls recorded in the two vectors. The state is global to the process, so two of
 * these fixtures must not be alive at once.
 */
#pragma once
// The settings over a registry file, XDG folders and a clock of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/config_key.h"
#include "app/settings/file_associations.h"
#include "app/settings/player_settings.h"
#include "app/settings/settings_clock.h"
#include "port/shell/desktop_associations.h"
#include "port/win32/registry.h"
#include "tests/support/temp_dir.h"

namespace settingstest {

class SettingsTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
    // This is one day after kNow's UTC date, as in a time zone well ahead of UTC. A test can
    // therefore tell the local day from one worked out from kNow.
    static constexpr std::int32_t kToday = 20231115;

    SettingsTest()
    {
        port::Registry::SetGlobalFile(temp / "registry.reg");
        places.dataHome = temp / "data";
        places.configHome = temp / "config";
        // Only this folder stands for the system's applications, so what is installed on the
        // machine can't change a result.
        places.dataDirs = {temp / "system"};
        // The lambda reads places at each call, so a test may still change the folders after
        // construction.
        SetAssociationShellFactory([this] {
            return port::shell::DesktopAssociations(places, kPlayerDesktopId, PlayerDesktopEntry(kProgram));
        });
        port::shell::SetMimeDatabaseUpdater([this](const std::filesystem::path& folder) {
            // The folder is only noted down, and no real database update runs.
            mimeUpdates.push_back(folder);
        });
        SetAccessPointHook([this](const std::wstring& accessPoint) { appliedAccessPoints.push_back(accessPoint); });
        g_Settings.SetDefaults();
    }

    ~SettingsTest() override
    {
        // The hooks hold this, so they must be cleared while the vectors and places still exist.
        SetAccessPointHook(nullptr);
        port::shell::SetMimeDatabaseUpdater(nullptr);
        SetAssociationShellFactory(nullptr);
        port::Registry::SetGlobalFile({});
        g_Settings.SetDefaults();
    }

    static void PutDword(const wchar_t* name, std::uint32_t value) { CConfigKey().WriteDword(name, value); }
    static void PutQword(const wchar_t* name, std::uint64_t value) { CConfigKey().WriteQword(name, value); }
    static void PutString(const wchar_t* name, const std::wstring& value) { CConfigKey().WriteString(name, value); }
    static std::optional<std::uint32_t> Dword(const wchar_t* name) { return CConfigKey().ReadDword(name); }
    static std::optional<std::wstring> String(const wchar_t* name) { return CConfigKey().ReadString(name, 255); }
    static bool Exists(const wchar_t* name)
    {
        CConfigKey key;
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKeyPath, &handle) != ERROR_SUCCESS)
            return false;
        DWORD size = 0;
        // Without a data buffer the query reports just the size, so a value of any type counts as
        // present, even one that Dword() or String() couldn't read.
        const bool found = RegQueryValueExW(handle, name, nullptr, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(handle);
        return found;
    }

    std::string MimeApps() const { return ReadText(places.UserMimeApps()); }
    void WriteMimeApps(const std::string& text) const { WriteText(places.UserMimeApps(), text); }
    void InstallSystemApp(const std::string& id) const
    {
        WriteText(temp / "system" / "applications" / id, "[Desktop Entry]\n");
    }
    std::optional<std::string> DefaultFor(const char* mimeType) const
    {
        // A fresh object is built for each question, so the answer doesn't depend on one the
        // settings code used earlier.
        return port::shell::DesktopAssociations(places, kPlayerDesktopId, PlayerDesktopEntry(kProgram))
            .CurrentDefault(mimeType);
    }

    static std::string ReadText(const std::filesystem::path& file)
    {
        // A missing file reads as an empty string, the same as an empty one.
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteText(const std::filesystem::path& file, const std::string& text)
    {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the text can be read back
        // at once. Earlier content is replaced.
        std::ofstream(file) << text;
    }

    inline static const std::filesystem::path kProgram = "/opt/tovalu/bin/orvental";
    testsupport::ScopedTempDir temp;
    port::shell::ShellPlaces places;
    std::vector<std::filesystem::path> mimeUpdates;
    std::vector<std::wstring> appliedAccessPoints;
    // The clock must stay declared before clockScope, which is built from it and has to be
    // destroyed first.
    CFakeSettingsClock clock{kNow, kToday};
    CScopedSettingsClock clockScope{clock};
};

}  // namespace settingstest
