/*
 * Runs the tool as a child process with its two output streams sent to files in the test's
 * directory, then returns the text of its standard output. The checks take that text and pick
 * single numbers out of it by key, so a run comes first and its result is passed on. Failures here
 * are recorded without stopping the test, so a caller has to look for an empty report itself
 * before reading numbers from it.
 */
#include "tests/media/playfile_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/media/media_fixtures.h"

namespace mediatest {

std::filesystem::path PlayfilePath()
{
    return port::ExecutablePath().parent_path() / "playfile";
}

long long JsonNumber(const std::string& json, const std::string& key)
{
    // The quotes and colon make the match exact: "frames_drawn" does not match inside
    // "frames_drawn_after_seek". The number is read from right after the colon up to the first
    // character that is not a digit, so "end_code":0, gives 0.
    const std::string label = "\"" + key + "\":";
    const std::size_t at = json.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return -1;
    }
    return std::strtoll(json.c_str() + at + label.size(), nullptr, 10);
}

void ExpectOnlyLatePicturesDropped(const std::string& json, long long maxStillWaiting)
{
    // With 150 decoded, 140 drawn and 9 late, 1 is left, which the default limit allows. A
    // negative result means a picture was counted twice.
    const long long dropped =
        JsonNumber(json, "frames_decoded") - JsonNumber(json, "frames_drawn") - JsonNumber(json, "late_pictures");
    EXPECT_GE(dropped, 0) << json;
    EXPECT_LE(dropped, maxStillWaiting) << json;
    EXPECT_GE(JsonNumber(json, "frames_drawn"), 1) << json;
}

void ExpectPicturesInStepWithTheSound(const std::string& json, long long maxGapMs)
{
    if (JsonNumber(json, "late_pictures") > 0)
        return;
    EXPECT_LE(JsonNumber(json, "max_av_gap_ms"), maxGapMs) << json;
}

bool ExpectPositionOfWhatIsSeen(const std::string& json, long long maxGapMs)
{
    // A missing key reads as -1 and also ends here, with its failure already recorded.
    if (JsonNumber(json, "position_samples") <= 0)
        return false;
    EXPECT_LE(JsonNumber(json, "max_position_gap_ms"), maxGapMs) << json;
    return true;
}

std::string RunPlayfile(const std::filesystem::path& clip, const testsupport::ScopedTempDir& dir,
                        const std::vector<std::string>& extraArguments, bool expectSuccess,
                        const std::vector<std::string>& environment)
{
    const std::filesystem::path out = dir / "report.json";
    const std::filesystem::path err = dir / "stderr.txt";
    // The shell only redirects; the paths travel as its arguments, never as command text.
    std::vector<std::string> arguments = {"-c", "out=\"$1\"; err=\"$2\"; shift 2; exec \"$@\" > \"$out\" 2> \"$err\"",
                                          "sh", out.string(), err.string()};
    // env takes the leading NAME=value arguments as settings and runs what follows, so these must
    // come before the tool's path.
    if (!environment.empty()) {
        arguments.push_back("/usr/bin/env");
        arguments.insert(arguments.end(), environment.begin(), environment.end());
    }
    arguments.push_back(PlayfilePath().string());
    if (!clip.empty())
        arguments.push_back(clip.string());
    arguments.insert(arguments.end(), {"--audio", "null", "--json"});
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    const auto pid = port::StartProcess("/bin/sh", arguments);
    if (!pid) {
        ADD_FAILURE() << "cannot start playfile";
        return {};
    }
    // Generous: a play that ends at all ends well within it, even on a machine many times slower.
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(180));
    if (!status) {
        // Not left running past the test (the shell has become playfile).
        ::kill(*pid, SIGKILL);
        // Collects the killed child, so it does not stay behind as a zombie.
        port::WaitForProcessExit(*pid, std::chrono::seconds(60));
        ADD_FAILURE() << "playfile did not end";
        return {};
    }
    // Checked even when failure is allowed: a nonzero exit code may be expected, death by a signal
    // is not.
    EXPECT_TRUE(WIFEXITED(*status)) << "playfile crashed on " << clip;
    if (expectSuccess) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << clip;
    }
    // A sanitizer build reports into stderr; an exit code alone would hide it when failure is allowed.
    const std::string errors = std::filesystem::exists(err) ? ReadFileBytes(err) : std::string();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
    return ReadFileBytes(out);
}

}  // namespace mediatest
