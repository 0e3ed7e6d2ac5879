/*
 * Checks which URLs are handed to an external opener program, how that program is chosen, and
 * where its output goes. The fixture installs a shell script as the opener; a start of it appends
 * a record to a log, which the tests compare with the URLs they asked for. The log is written by a
 * child process, so a test waits for that child to end before it trusts a new record. The chosen
 * opener, the environment and the current folder belong to the whole process and are put back
 * after use. The output test works differently: it runs this same program again as a child and
 * examines what that run left behind.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/shell/url_opener.h"
#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/port/captured_output.h"
#include "tests/support/file_text.h"
#include "tests/support/process_sweep.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Record = std::vector<std::string>;

// An opener script that appends one record per start to its log: the argument count, then each
// argument on a line of its own.
struct RecordingOpener {
    // The log's path is written into the script itself, so openers that share a folder need
    // different names. The log does not exist until the first start.
    RecordingOpener(const std::filesystem::path& folder, const std::string& name)
        : script(folder / name), log(folder / (name + ".log"))
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
            << log.string() << "'\n";
        // Flushes the script and gives up the write handle before anything runs it; Linux can
        // refuse to execute a file that is still open for writing.
        out.close();
        // A stream creates the file without the execute bit.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // A missing log makes the first getline fail, so an opener that was not started gives an empty
    // list. Records are split by lines: an argument with a newline in it would put the following
    // counts out of step.
    std::vector<Record> Records() const
    {
        std::vector<Record> records;
        std::ifstream in(log);
        for (std::string count; std::getline(in, count);) {
            Record record;
            for (int i = 0, n = std::stoi(count); i < n; ++i) {
                std::string line;
                std::getline(in, line);
                record.push_back(line);
            }
            records.push_back(record);
        }
        return records;
    }

    std::filesystem::path script;
    std::filesystem::path log;
};

// Starts the opener and waits for it to end; false when it did not start or failed.
bool OpenAndWait(const std::string& url)
{
    const std::optional<pid_t> pid = port::shell::StartUrlOpener(url);
    if (!pid)
        return false;
    // Once the script has ended its record is complete, so callers may read the log straight after
    // this.
    const std::optional<int> status = port::WaitForProcessExit(*pid, 20s);
    // WEXITSTATUS has a meaning only after WIFEXITED; a wait without a status and an end by a
    // signal both count as failure.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class UrlOpenerTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so the script is already on disk when it is set as
    // the opener.
    UrlOpenerTest() { port::shell::SetUrlOpener(opener.script); }
    // Runs before the members are destroyed: the setting is cleared while the script still exists,
    // and the next test does not inherit it.
    ~UrlOpenerTest() override { port::shell::SetUrlOpener({}); }

    // Must stay declared before opener, whose initializer writes into this folder.
    testsupport::ScopedTempDir dir;
    // The variable wins over SetUrlOpener, so a value inherited from whoever runs the tests would
    // replace the recording script.
    testsupport::ScopedEnvVar noEnvironmentOpener{"TOVALU_URL_OPENER", nullptr};
    RecordingOpener opener{dir.path(), "opener"};
};

TEST_F(UrlOpenerTest, UrlArrivesAsTheOnlyArgumentUnchanged)
{
    // Nothing here creates this file. If it exists at the end, a shell has interpreted part of a
    // URL.
    const std::string trap = (dir / "pwned").string();
    // Covers what a shell would alter: runs of spaces, quotes, separators, substitutions, globs
    // and redirections. The rest checks that non-ASCII and even invalid UTF-8 bytes pass through,
    // and that schemes match in capitals and small letters without being rewritten.
    const std::vector<std::string> urls = {
        "http://127.0.0.1/a b  c",
        "https://127.0.0.1/?q='single'&r=\"double\"",
        "http://127.0.0.1/x; touch " + trap,
        "http://127.0.0.1/$(touch " + trap + ")",
        "http://127.0.0.1/`touch " + trap + "`",
        "http://127.0.0.1/* ? [a] | & > " + trap,
        "http://127.0.0.1/\xE4\xB8\xAD\xE6\x96\x87?q=\xF0\x9F\x8E\xAC",
        "http://127.0.0.1/\xFF\xFE-not-utf8",
        "HTTPS://127.0.0.1/Scheme-In-Capitals",
        "Http://127.0.0.1/-n --help",
        "file:///tmp/a%20b/index.html",
        "FILE:///tmp/x.html",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(OpenAndWait(url));
        const std::vector<Record> records = opener.Records();
        // Calling back() on an empty vector is undefined, so the test has to stop here.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), Record{url});
    }
    // One record per URL also rules out a URL that was opened twice.
    EXPECT_EQ(opener.Records().size(), urls.size());
    EXPECT_FALSE(std::filesystem::exists(trap)) << "a text inside the URL ran as a command";
}

// A program that needs nothing of the test's folder, since OpenUrl gives no process to wait for.
TEST_F(UrlOpenerTest, OpenUrlReportsTheStart)
{
    // A bare program name is accepted as well as a path. This one ignores its argument and exits
    // at once.
    port::shell::SetUrlOpener("true");
    EXPECT_TRUE(port::shell::UrlOpenerAvailable());
    EXPECT_TRUE(port::shell::OpenUrl("http://127.0.0.1/"));
    // Its end is not reported to the caller: awaited here, so that it does not outlive the test.
    EXPECT_TRUE(testsupport::AwaitDescendantsEnd(20s));
}

TEST_F(UrlOpenerTest, RefusedUrlsStartNothing)
{
    // Refused are other schemes, texts that a program could read as options, leading blanks, a
    // scheme without its two slashes or with nothing after them, and control characters. The
    // string with the zero byte is built with its length, 17 + 3 = 20, because a plain literal
    // would end at the zero and become an acceptable URL.
    const std::vector<std::string> refused = {
        "",
        "javascript:alert(1)",
        "JavaScript://127.0.0.1/%0Aalert(1)",
        "ftp://127.0.0.1/file",
        "mailto:someone@127.0.0.1",
        "data:text/html,<b>x</b>",
        "-n",
        "--help",
        "-http://127.0.0.1/",
        " http://127.0.0.1/",
        "file",
        "file:/tmp/x.html",
        "file/tmp/x.html",
        "/tmp/x.html",
        "http:/127.0.0.1/",
        "http://",
        "https://",
        "file://",
        "httpx://127.0.0.1/",
        "http://127.0.0.1/a\nb",
        "http://127.0.0.1/a\tb",
        std::string("http://127.0.0.1/a\0b", 20),
        "http://127.0.0.1/\x7F",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(port::shell::IsOpenableUrl(url));
        EXPECT_FALSE(port::shell::StartUrlOpener(url));
        EXPECT_FALSE(port::shell::OpenUrl(url));
    }
    // One accepted start after them: the log holds that start alone.
    ASSERT_TRUE(OpenAndWait("http://127.0.0.1/after"));
    EXPECT_EQ(opener.Records(), std::vector<Record>{Record{"http://127.0.0.1/after"}});
}

TEST_F(UrlOpenerTest, MissingOrUnusableOpenerIsNotAvailable)
{
    const std::filesystem::path notExecutable = dir / "plain.txt";
    // The temporary stream closes at the end of the statement. The file has a script's content but
    // no execute bit, so only its permissions rule it out.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    std::filesystem::create_directory(dir / "folder");
    // This folder is not created, so the search for a desktop opener finds nothing even on a
    // machine that has one installed.
    testsupport::ScopedEnvVar emptyPath("PATH", (dir / "empty").string());
    const std::vector<std::filesystem::path> openers = {
        dir / "missing-opener",
        notExecutable,
        dir / "folder",
        {},  // the desktop's opener, not on this PATH
    };
    for (const std::filesystem::path& program : openers) {
        SCOPED_TRACE(program.string());
        port::shell::SetUrlOpener(program);
        EXPECT_FALSE(port::shell::UrlOpenerAvailable());
        // An empty path is how the absence of a usable opener is reported.
        EXPECT_TRUE(port::shell::UrlOpenerProgram().empty());
        EXPECT_FALSE(port::shell::OpenUrl("http://127.0.0.1/"));
    }
    // A failed choice must not fall back to the opener set earlier by the fixture.
    EXPECT_TRUE(opener.Records().empty());
}

TEST_F(UrlOpenerTest, DesktopOpenerIsFoundOnPath)
{
    std::filesystem::create_directory(dir / "bin");
    RecordingOpener desktop(dir / "bin", "xdg-open");
    // The search has to pass a folder that does not exist and an empty entry before it reaches
    // bin. The script still runs under this short PATH because its first line names /bin/sh in
    // full.
    testsupport::ScopedEnvVar path("PATH", (dir / "empty").string() + "::" + (dir / "bin").string());
    // An empty path drops the fixture's opener, which leaves the search for xdg-open on PATH.
    port::shell::SetUrlOpener({});
    EXPECT_EQ(port::shell::UrlOpenerProgram(), desktop.script);
    ASSERT_TRUE(OpenAndWait("https://127.0.0.1/found"));
    EXPECT_EQ(desktop.Records(), std::vector<Record>{Record{"https://127.0.0.1/found"}});
}

// An empty PATH entry means the current folder to a shell; an opener planted there is not used.
TEST_F(UrlOpenerTest, CurrentFolderIsNotSearched)
{
    RecordingOpener planted(dir.path(), "xdg-open");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The leading and the trailing colon each make an empty entry, so both positions are covered.
    testsupport::ScopedEnvVar path("PATH", ":" + (dir / "empty").string() + ":");
    port::shell::SetUrlOpener({});
    // Results are kept and checked after the current folder is restored, since that folder is
    // shared by the whole process.
    const bool available = port::shell::UrlOpenerAvailable();
    const bool opened = port::shell::OpenUrl("http://127.0.0.1/");
    std::filesystem::current_path(before);
    EXPECT_FALSE(available);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(planted.Records().empty());
}

TEST_F(UrlOpenerTest, EnvironmentChoosesTheOpenerFirst)
{
    RecordingOpener fromEnvironment(dir.path(), "env-opener");
    testsupport::ScopedEnvVar chosen("TOVALU_URL_OPENER", fromEnvironment.script.string());
    ASSERT_TRUE(OpenAndWait("http://127.0.0.1/env"));
    EXPECT_EQ(fromEnvironment.Records(), std::vector<Record>{Record{"http://127.0.0.1/env"}});
    // The fixture's opener is still set at this point, so its empty log shows that the variable
    // took precedence.
    EXPECT_TRUE(opener.Records().empty());
}

// An opener that finds no browser says so at length on its stdout and stderr. None of it reaches
// the player's own output; with debug traces on it is kept in the debug log. Traces are read once
// per process, so each case runs in a fresh run of this test program (the marker variable tells
// the run it is one).
constexpr const char* kOpenerRunMarker = "TOVALU_TEST_OPENER_OUTPUT_RUN";

TEST(UrlOpenerOutputTest, TheOpenersOutputStaysOutOfThePlayersOutput)
{
    testsupport::ScopedTempDir dir;
    // The same test body plays both parts: with the marker set it is the inner run that starts the
    // noisy opener, without it the outer run that launches the inner ones.
    if (std::getenv(kOpenerRunMarker)) {
        const std::filesystem::path noisy = dir / "noisy-opener";
        // Status 3 is checked below to prove that the script ran to its end; an opener that did
        // not run would leave the captured text empty too.
        testsupport::WriteText(noisy, "#!/bin/sh\necho 'opener says'\necho 'opener complains: no browser' >&2\nexit 3\n");
        std::filesystem::permissions(noisy, std::filesystem::perms::owner_all);
        port::shell::SetUrlOpener(noisy);
        std::string caught;
        std::optional<int> status;
        {
            // The capture lasts only for this block, so messages from the assertions below go to
            // the inner run's report.
            porttest::CapturedOutput captured(dir / "ours.txt");
            const std::optional<pid_t> pid = port::shell::StartUrlOpener("http://127.0.0.1/help");
            status = pid ? port::WaitForProcessExit(*pid, 20s) : std::nullopt;
            caught = captured.Text();
        }
        // Comes before the ASSERT, which may leave the function.
        port::shell::SetUrlOpener({});
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 3);
        EXPECT_EQ(caught, "");
        // Without this return the inner run would go on to start further runs of itself.
        return;
    }
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "with debug traces" : "without debug traces");
        // Separate state folders keep the log of one case from being found by the other.
        const std::filesystem::path state = dir / (traced ? "state-traced" : "state");
        testsupport::ScopedEnvVar marker(kOpenerRunMarker, "1");
        testsupport::ScopedEnvVar trace("TOVALU_DEBUG_TRACE", traced ? "1" : "0");
        testsupport::ScopedEnvVar stateHome("XDG_STATE_HOME", state.string());
        testsupport::ScopedEnvVar noEnvironmentOpener("TOVALU_URL_OPENER", nullptr);
        const std::filesystem::path report = dir / "run.txt";
        // On Linux this path names the running program wherever it was started from. The filter
        // limits the inner run to this one test.
        const auto pid = port::StartProcess("/proc/self/exe",
                                            {"--gtest_filter=UrlOpenerOutputTest.TheOpenersOutputStaysOutOfThePlayersOutput"},
                                            port::ChildOutput::Into(report));
        ASSERT_TRUE(pid);
        const std::optional<int> status = port::WaitForProcessExit(*pid, 60s);
        // A failed assertion in the inner run gives it a non-zero exit status; its report is then
        // shown as the message here.
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testsupport::ReadText(report);
        const std::filesystem::path log = state / "tovalu" / port::kDebugLogFileName;
        // Works both ways: the log must exist with traces on and must not appear with them off.
        ASSERT_EQ(std::filesystem::exists(log), traced);
        if (traced) {
            const std::string text = testsupport::ReadText(log);
            EXPECT_NE(text.find("opener says\n"), std::string::npos) << text;
            EXPECT_NE(text.find("opener complains: no browser\n"), std::string::npos) << text;
        }
        std::filesystem::remove(report);
    }
}

}  // namespace
