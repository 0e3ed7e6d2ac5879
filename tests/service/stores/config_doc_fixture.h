/*
 * Points the program's data folder at a temporary one, so that a document opened by a test reads
 * and writes its file there. Planted text is scrambled on its way to disk, and stored text passes
 * through the same function to become readable again. The variable that marks a test run is unset
 * for the fixture's lifetime unless a test sets it. The record helpers reduce results to names or
 * versions, so that one assertion can compare a whole list in order.
 */
#pragma once
// What the config document's tests share: the scrambling of its file, records and names to add,
// and a fixture whose data folder is a temporary one and whose clock the test sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "port/win32/folders.h"
#include "service/protocol/service_config.h"
#include "service/stores/config_doc.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace configdoctest {

namespace fs = std::filesystem;

using testsupport::ScopedEnvVar;

// Works in both directions, since a second XOR with the same key restores the text. The length
// stays the same.
inline std::string Scramble(std::string text, const std::string& key = ServiceScrambleKey())
{
    XorScramble(text.data(), text.size(), key.c_str());
    return text;
}

inline HisMediaRecord History(const std::wstring& fileName, const std::wstring& playUrl = L"")
{
    HisMediaRecord record;
    record.FILENAME = fileName;
    record.PLAYURL = playUrl.empty() ? L"http://127.0.0.1/" + fileName : playUrl;
    record.TITLE = L"title " + fileName;
    return record;
}

inline std::vector<std::wstring> FileNames(const std::vector<HisMediaRecord>& records)
{
    std::vector<std::wstring> names;
    for (const HisMediaRecord& record : records)
        names.push_back(record.FILENAME);
    return names;
}

inline std::vector<std::string> Versions(const std::vector<UpdInfoRecord>& records)
{
    std::vector<std::string> versions;
    for (const UpdInfoRecord& record : records)
        versions.push_back(record.P_VER);
    return versions;
}

class ConfigDocTest : public ::testing::Test {
protected:
    ConfigDocTest() { port::SetProgramFolder(port::FolderKind::Data, m_temp.path()); }
    // The body runs before the members are destroyed, so the setting is cleared while the
    // temporary folder still exists.
    ~ConfigDocTest() override { port::SetProgramFolder(port::FolderKind::Data, {}); }

    fs::path Data() const { return m_temp.path(); }
    fs::path Seeds() const { return m_temp / "kxs"; }
    fs::path ConfigFile() const { return m_temp / "config3.xml"; }
    std::string StoredText() const { return Scramble(testsupport::ReadText(ConfigFile())); }
    void PlantConfig(const std::string& plainText) const
    {
        testsupport::WriteText(ConfigFile(), Scramble(plainText));
    }
    fs::path MakeSeed(const std::string& name) const
    {
        fs::create_directories(Seeds());
        testsupport::WriteText(Seeds() / name, "seed " + name);
        return Seeds() / name;
    }
    // The newest four entries of the history.
    std::vector<std::wstring> HistoryOf(CConfigDoc& doc) const
    {
        std::vector<HisMediaRecord> records;
        doc.GetHisMedia(records);
        return FileNames(records);
    }
    std::unique_ptr<CConfigDoc> Open()
    {
        auto doc = std::make_unique<CConfigDoc>();
        // Reads m_now at each call, so a test can move the time after opening. The document must
        // not outlive the fixture.
        doc->SetClock([this] { return m_now; });
        return doc;
    }

    ScopedEnvVar m_noTestRun{"TOVALU_TEST", std::nullopt};
    testsupport::ScopedTempDir m_temp;
    std::int32_t m_now = 1700000000;
};

inline std::wstring Name(int i)
{
    return L"f" + std::to_wstring(i) + L".kxs";
}

}  // namespace configdoctest
