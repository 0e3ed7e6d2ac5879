// Saving a file atomically: a planted link is never followed, the temporary files left by a cut
// save are cleared away once their writer is gone, and a write past the file-size limit fails as
// on a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "port/instance/file_size_limit.h"
#include "port/win32/atomic_file.h"
#include "tests/support/file_text.h"
#include "tests/support/limited_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::WriteText;

// The id of a process that has ended (and been reaped).
pid_t EndedProcessId()
{
    const pid_t child = ::fork();
    // The child leaves through _exit so that it runs none of the test program's exit handlers and
    // does not flush its copy of the stdio buffers.
    if (child == 0)
        ::_exit(0);
    // Until it is waited for, an ended child remains a zombie whose id still counts as existing.
    // After waitpid the id is free, and the system could in principle hand it to a new process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(AtomicFileTest, ALinkPlantedAtATemporaryNameLeavesItsTargetUntouched)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "store.xml";
    const fs::path target = dir / "precious";
    WriteText(target, "keep me");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The name earlier versions wrote, and names a writer of this very process could take.
    fs::create_symlink(target, file.string() + ".tmp");
    // A save that opened one of these names without refusing an existing entry would write through
    // the link into "precious".
    for (const char* suffix : {"XXXXXX", "000000", "aaaaaa"})
        fs::create_symlink(target, file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + suffix);

    std::string error;
    ASSERT_TRUE(port::ReplaceFileAtomically(file, "new content", error)) << error;
    EXPECT_EQ(ReadText(file), "new content");
    EXPECT_EQ(ReadText(target), "keep me");
    // The mode is checked along with the bytes, because a chmod that followed a link would turn
    // the target's 0644 into 0600.
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // lstat does not follow links, so this shows that store.xml is itself a regular file, readable
    // and writable by its owner alone.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AtomicFileTest, LeftoversOfEndedWritersGoAndThoseOfRunningOnesStay)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "kxRecmdItems.dat";
    const fs::path target = dir / "precious";
    WriteText(target, "keep me");
    const std::string prefix = file.string() + ".tmp-";
    // The process id in the name is what decides: an ended writer's file may go, while this test's
    // own id stands for a writer that is still running.
    const fs::path ended = prefix + std::to_string(EndedProcessId()) + "-a1b2c3";
    const fs::path endedLink = prefix + std::to_string(EndedProcessId()) + "-d4e5f6";
    const fs::path running = prefix + std::to_string(::getpid()) + "-g7h8i9";
    const fs::path earlier = file.string() + ".tmp";
    const fs::path notOurs = prefix + "notanumber";
    const fs::path otherFile = dir / "other.dat.tmp-1-abcdef";
    for (const fs::path& path : {ended, running, earlier, notOurs, otherFile})
        WriteText(path, "partial");
    fs::create_symlink(target, endedLink);

    // The listing is wider than the removal. It counts everything here except the temporary of
    // other.dat, so it includes the "notanumber" file, which the cleanup then leaves alone.
    EXPECT_EQ(port::TemporaryFilesOf(file).size(), 5u);
    port::RemoveLeftoverTemporaries(file);
    EXPECT_FALSE(fs::exists(ended));
    // symlink_status looks at the link itself; a plain exists would also say false for a link that
    // stayed behind after its target was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(endedLink)));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(running)) << "a save under way keeps its file";
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::exists(otherFile));
    EXPECT_EQ(ReadText(target), "keep me");
}

TEST(AtomicFileTest, ASaveTakesTheLeftoversOfItsFileAlong)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "ORVENTAL.cab";
    const fs::path ended = file.string() + ".tmp-" + std::to_string(EndedProcessId()) + "-a1b2c3";
    const fs::path running = file.string() + ".tmp-" + std::to_string(::getpid()) + "-g7h8i9";
    WriteText(ended, "partial");
    WriteText(running, "partial");
    std::string error;
    // No cleanup is called separately, so the save itself has to remove the ended writer's file.
    // The running id is that of the saving process, which shows that a save also spares other
    // temporaries of its own process.
    ASSERT_TRUE(port::ReplaceFileAtomically(file, "whole", error)) << error;
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running));
}

TEST(AtomicFileTest, AFolderSweepTakesTheLeftoversOfEveryFileInIt)
{
    testsupport::ScopedTempDir dir;
    const std::string endedPid = std::to_string(EndedProcessId());
    const fs::path target = dir / "precious";
    WriteText(target, "keep me");
    // The flag tells whether the entry outlives the sweep. The near misses each break one
    // condition: "short" has five characters instead of six, "abc.de" contains a dot, an x
    // precedes the process id, ".KXS" differs in case, and ".kxs.tmp-" has nothing in front of the
    // extension.
    const std::vector<std::pair<std::string, bool>> names = {
        {"1700000123.kxs.tmp-" + endedPid + "-a1b2c3", false},
        {"9.kxs.tmp-" + endedPid + "-Zz09Aa", false},
        {"9.kxs.tmp-" + std::to_string(::getpid()) + "-a1b2c3", true},  // a save under way
        {"9.kxs", true},
        {"9.kxs.tmp-" + endedPid + "-short", true},                     // not a name this code makes
        {"9.kxs.tmp-x" + endedPid + "-a1b2c3", true},
        {".tmp-" + endedPid + "-a1b2c3", true},
        // Only the temporary files of the folder's own kind of file.
        {"photo.jpg.tmp-" + endedPid + "-abcdef", true},
        {"9.KXS.tmp-" + endedPid + "-abcdef", true},
        {".kxs.tmp-" + endedPid + "-abcdef", true},
        {"9.kxs.tmp-" + endedPid + "-abc.de", true},
    };
    for (const auto& [name, stays] : names)
        WriteText(dir / name, "bytes");
    fs::create_symlink(target, dir / ("link.kxs.tmp-" + endedPid + "-d4e5f6"));
    // The folder's name fits the pattern completely, yet it must stay, while the link with the
    // same ending is removed without touching its target.
    fs::create_directory(dir / ("folder.kxs.tmp-" + endedPid + "-d4e5f6"));

    port::RemoveLeftoverTemporariesIn(dir.path(), ".kxs");
    for (const auto& [name, stays] : names)
        EXPECT_EQ(fs::exists(dir / name), stays) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ("link.kxs.tmp-" + endedPid + "-d4e5f6"))));
    EXPECT_TRUE(fs::is_directory(dir / ("folder.kxs.tmp-" + endedPid + "-d4e5f6")));
    EXPECT_EQ(ReadText(target), "keep me");
}

// Only the first tail has the full form: a decimal process id, a dash and exactly six letters or
// digits. The others have five or seven characters, a dot or dash among the six, a leading zero,
// or no usable id; 99999999999 is beyond the 2147483647 that a 32-bit pid_t can hold. Most carry
// an ended id, so it is the form of the name that keeps them and not a running writer.
TEST(AtomicFileTest, OnlyTheNamesASaveWritesCountAsItsLeftovers)
{
    const std::string ended = std::to_string(EndedProcessId());
    // What follows "<file>.tmp-".
    const std::vector<std::pair<std::string, bool>> tails = {
        {ended + "-a1B2c3", false},
        {ended + "-notes.txt", true},
        {ended + "-abcdefg", true},
        {ended + "-abcde", true},
        {ended + "-abc.de", true},
        {ended + "-abc-de", true},
        {ended + "-", true},
        {"0" + ended + "-abcdef", true},
        {"-abcdef", true},
        {"99999999999-abcdef", true},
        {"notapid-abcdef", true},
    };
    testsupport::ScopedTempDir dir;
    const fs::path store = dir / "store.xml";
    std::error_code error;
    ASSERT_TRUE(fs::create_directory(dir / "kxs", error)) << error.message();
    // Every tail is placed both beside store.xml and in the kxs folder, which holds the cleanup
    // for one file and the sweep of a folder to the same rule.
    for (const auto& [tail, stays] : tails) {
        WriteText(store.string() + ".tmp-" + tail, "partial");
        WriteText(dir / "kxs" / ("9.kxs.tmp-" + tail), "partial");
    }
    port::RemoveLeftoverTemporaries(store);
    port::RemoveLeftoverTemporariesIn(dir / "kxs", ".kxs");
    for (const auto& [tail, stays] : tails) {
        EXPECT_EQ(fs::exists(store.string() + ".tmp-" + tail), stays) << tail;
        EXPECT_EQ(fs::exists(dir / "kxs" / ("9.kxs.tmp-" + tail)), stays) << tail;
    }
}

TEST(AtomicFileTest, ACreatedFileNeverTakesTheNameOfAnEntry)
{
    testsupport::ScopedTempDir dir;
    const fs::path target = dir / "precious";
    WriteText(target, "keep me");
    WriteText(dir / "file", "another writer's");
    fs::create_symlink(target, dir / "link");
    // A plain exists says false for a dangling link, so a creation relying on it would consider
    // the name free, and an open that followed the link would create "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "folder");
    std::string error;
    for (const char* name : {"file", "link", "dangling", "folder"}) {
        // A taken name has its own result, separate from Failed, and the attempt must not leave
        // its temporary behind either.
        EXPECT_EQ(port::CreateFileAtomically(dir / name, "new", error), port::NewFile::NameTaken) << name;
        EXPECT_TRUE(port::TemporaryFilesOf(dir / name).empty()) << name;
    }
    EXPECT_EQ(ReadText(dir / "file"), "another writer's");
    EXPECT_EQ(ReadText(target), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));

    ASSERT_EQ(port::CreateFileAtomically(dir / "free", "new", error), port::NewFile::Created) << error;
    EXPECT_EQ(ReadText(dir / "free"), "new");
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "free").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(port::TemporaryFilesOf(dir / "free").empty());
}

TEST(AtomicFileTest, OfWritersCreatingOneNameAtOnceExactlyOneGetsIt)
{
    constexpr int kWriters = 8;
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "1700000000.kxs";
    std::vector<std::future<port::NewFile>> outcomes;
    std::promise<void> start;
    // All writers wait on copies of one shared future, so set_value releases them together and
    // makes the race likely.
    const std::shared_future<void> started = start.get_future().share();
    for (int writer = 0; writer < kWriters; ++writer) {
        // launch::async gives each writer its own thread; a deferred task would only run inside
        // get, one after another. The writer number is captured by value because the loop variable
        // changes while the threads run.
        outcomes.push_back(std::async(std::launch::async, [&, writer] {
            started.wait();
            std::string error;
            return port::CreateFileAtomically(file, "writer " + std::to_string(writer), error);
        }));
    }
    start.set_value();
    int created = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        const port::NewFile outcome = outcomes[static_cast<std::size_t>(writer)].get();
        // Losing the race must be reported as NameTaken; Failed would mean that the writers
        // disturbed each other.
        EXPECT_NE(outcome, port::NewFile::Failed);
        if (outcome == port::NewFile::Created) {
            ++created;
            // Other writers may still be running at this point, so the winner's complete text must
            // already be in place and stay there.
            EXPECT_EQ(ReadText(file), "writer " + std::to_string(writer));
        }
    }
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(port::TemporaryFilesOf(file).empty());
}

// With the player's signal set-up a write past the file-size limit fails with EFBIG instead of
// ending the process: the save fails as on a full disk, the file keeps its bytes (or is not
// created), no temporary file stays, and the error names the file, never its temporary.
TEST(AtomicFileTest, AWritePastTheFileSizeLimitFailsAsOnAFullDisk)
{
    const std::string content(3000, 'n');
    const struct {
        const char* what;
        bool replaces;  // ReplaceFileAtomically over an old file, else CreateFileAtomically
    } writers[] = {{"replace", true}, {"create", false}};
    for (const auto& writer : writers) {
        // For 3000 bytes the limits are 0, 1, 1500 and 2999, so the write is stopped before the
        // first byte, after part of the content, or just one byte short of the end.
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, content.size() / 2, content.size() - 1}) {
            SCOPED_TRACE(std::string(writer.what) + ", limit " + std::to_string(limit));
            testsupport::ScopedTempDir dir;
            const fs::path file = dir / "config3.xml";
            // The parent writes the old file before any limit applies; with limit 0 the child
            // could not write a single byte.
            if (writer.replaces)
                WriteText(file, "old bytes");
            // The signal set-up and the limit apply to a whole process, so the save runs in a
            // child and later tests can still write files.
            const testsupport::ChildEnd end = testsupport::RunInChild([&](const testsupport::ChildReport& report) {
                // This has to come before the write, because the default action of SIGXFSZ ends
                // the process.
                port::FailWritesPastFileSizeLimit();
                testsupport::LimitFileSize(limit);
                std::string error;
                const bool saved = writer.replaces ? port::ReplaceFileAtomically(file, content, error)
                                                   : port::CreateFileAtomically(file, content, error) ==
                                                         port::NewFile::Created;
                report(saved ? "saved" : error);
            });
            // A normal exit is required first: a child killed by the signal would have had no
            // chance to report its error.
            ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "status " << end.status;
            EXPECT_EQ(end.report, "cannot write " + file.string() + ": " + std::strerror(EFBIG));
            if (writer.replaces)
                EXPECT_EQ(ReadText(file), "old bytes");
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            // The parent looks for temporaries after the child has ended, so a file found here
            // would have been left by the failed save and not by one still under way.
            EXPECT_TRUE(port::TemporaryFilesOf(file).empty());
        }
    }
}

}  // namespace
