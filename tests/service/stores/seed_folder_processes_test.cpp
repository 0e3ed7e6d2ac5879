// Several processes on one user's folders at once: each starts the config document (whose load
// clears the seed files no playlist names), saves downloaded seed files and opens a seed file from
// a folder of its own. None loses a seed file it saved or placed, and no name goes to two of them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "service/stores/config_doc.h"
#include "service/stores/seed_file_store.h"
#include "service/stores/store_file.h"
#include "tests/support/file_text.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSharingProcesses = 8;
constexpr int kSharingRounds = 12;
// Every process starts numbering here, as processes started together do.
constexpr std::uint64_t kSharedFirstNumber = 1700000000;

std::string SharingSeedImage(const std::string& tag)
{
    return testsupport::ShortReply("<morva><ver>1</ver><media><title>" + tag + "</title></media></morva>");
}

// What one process ends with: each line a path it was given and the tag of the bytes it holds.
void RunSharingProcess(int process, const fs::path& sources, const fs::path& report)
{
    // A process that hangs ends the test instead of holding it.
    ::alarm(120);
    std::ofstream out(report);
    const fs::path own = sources / std::to_string(process);
    fs::create_directories(own);
    const std::string placedTag = "placed " + std::to_string(process);
    // Same name in every process's folder, different bytes.
    testsupport::WriteText(own / "episode.kxs", SharingSeedImage(placedTag));
    for (int round = 0; round < kSharingRounds; ++round) {
        { CConfigDoc document; }
        const std::string tag = "saved " + std::to_string(process) + "-" + std::to_string(round);
        std::string error;
        if (const auto saved = SaveNewSeedFile(SharingSeedImage(tag), kSharedFirstNumber, error))
            out << saved->string() << '\t' << tag << '\n';
        else
            out << "failed\t" << error << '\n';
        CSeedFileStore store;
        if (store.Open((own / "episode.kxs").wstring()))
            out << port::PathFromWide(store.GetPath()).string() << '\t' << placedTag << '\n';
        else
            out << "failed\topen\n";
    }
}

TEST(SeedFolderSharingTest, ProcessesStartingAndSavingAtOnceKeepEachOthersSeedFiles)
{
    testsupport::ScopedTempDir dir;
    const fs::path data = dir / "data";
    port::SetProgramFolder(port::FolderKind::Data, data);
    // A document read from its file, listing no seed file: each load sweeps the seed folder.
    std::string error;
    ASSERT_TRUE(store::SaveScrambledText(data / "config3.xml", CConfigDoc::DefaultDocumentText(), error)) << error;

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < kSharingProcesses; ++process) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            // All begin together, when the test closes its end.
            [[maybe_unused]] const ssize_t ignored = ::read(start[0], &go, 1);
            RunSharingProcess(process, dir / "sources", dir / ("report-" + std::to_string(process)));
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    port::SetProgramFolder(port::FolderKind::Data, {});

    std::map<std::string, std::string> owners;  // path -> tag of the one given it
    for (int process = 0; process < kSharingProcesses; ++process) {
        std::ifstream in(dir / ("report-" + std::to_string(process)));
        std::string path;
        std::string tag;
        int lines = 0;
        while (std::getline(in, path, '\t') && std::getline(in, tag)) {
            ++lines;
            ASSERT_NE(path, "failed") << "process " << process << ": " << tag;
            const auto [owner, added] = owners.emplace(path, tag);
            EXPECT_TRUE(added || owner->second == tag) << path << " went to " << owner->second << " and " << tag;
            EXPECT_EQ(fs::path(path).parent_path(), data / "kxs") << path;
            EXPECT_EQ(testsupport::ReadText(path), SharingSeedImage(tag)) << path << " of " << tag;
        }
        EXPECT_EQ(lines, 2 * kSharingRounds) << "process " << process;
    }
}

}  // namespace
