// The servicedouble program around the service double: what it prints and serves until it is
// ended, and the command lines it refuses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/system_info.h"
#include "port/win32/unique_fd.h"
#include "tests/service/service_double_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace servicedoubletest {
namespace {

// --- the servicedouble program ------------------------------------------------------------------

// A child process with its standard output and error in pipes, ended when the object goes.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {})
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps these four descriptors out of the child. The copies that dup2 makes
        // on 1 and 2 do not inherit the flag, so the child holds just those.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        m_out.Reset(out[0]);
        m_err.Reset(err[0]);
        // The write ends are closed here when the constructor returns. If the parent kept them
        // open, its reads would never reach the end of the pipe after the child is gone.
        const port::UniqueFd outWrite(out[1]);
        const port::UniqueFd errWrite(err[1]);
        // The program is expected in the same directory as the test binary.
        const std::string program = (port::ExecutablePath().parent_path() / "servicedouble").string();
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The extra entries come first, so a lookup that takes the first match finds them before
        // an inherited variable of the same name.
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> envp;
        // Pointers are taken only once the list is complete, since a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
        // posix_spawn returns its error number and may leave the pid undefined on failure, so it
        // is set back to -1, the value that means no child.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        // The check matters: kill with -1 would signal every process it may reach. The waitpid
        // after the kill keeps the child from staying behind as a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // The next line of its output; empty when it ended or said nothing in time.
    std::string ReadLine()
    {
        // One read may bring several lines or part of one. What follows the first newline stays in
        // the buffer for the next call.
        while (m_buffer.find('\n') == std::string::npos && Fill(m_out.Get(), m_buffer)) {
        }
        const std::size_t end = m_buffer.find('\n');
        // A last line without a newline counts as no line, and its text stays in the buffer.
        if (end == std::string::npos)
            return {};
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
    }
    // Only for a child that has started and has not been waited for; otherwise the pid is -1.
    void Signal(int signal) { ::kill(m_pid, signal); }
    // Waits for it to end (both pipes closed); its exit code, or -1.
    int Wait(std::string* errors = nullptr)
    {
        std::string rest;
        while (Fill(m_out.Get(), rest)) {
        }
        std::string text;
        while (Fill(m_err.Get(), text)) {
        }
        if (errors)
            *errors = text;
        // Pipes that merely timed out are not in the closed set, so waitpid, which has no timeout,
        // is not called on a program that still runs. The pid is then kept and the destructor ends
        // it.
        int status = 0;
        // Both pipes at their end: the program has ended, or is about to.
        if (m_closed.size() < 2 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        // The child is reaped and its pid may be given to another process, so the destructor must
        // not signal it.
        m_pid = -1;
        // Death by a signal also gives -1, so an exit code of 0 or more proves that the program
        // ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the pipe's end, or when nothing came in time.
    bool Fill(int fd, std::string& into)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kWaitMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            // Reached at the pipe's end or on a read error, but not on a timeout, which returned
            // above. That difference is what Wait relies on.
            m_closed.insert(fd);
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    // Holds -1 before a start, after a failed one and once the child is reaped.
    pid_t m_pid = -1;
    port::UniqueFd m_out;
    port::UniqueFd m_err;
    std::string m_buffer;
    std::set<int> m_closed;  // pipes read to their end
};

TEST_F(ServiceDoubleTest, ToolServesTheFolderUntilTerminated)
{
    // Stands in for the user's data directory through XDG_DATA_HOME, so the case without a path
    // writes its test.xml here and not into the real one.
    ScopedTempDir data;
    struct Case {
        std::vector<std::string> arguments;
        std::filesystem::path testXml;
        std::string tag;
        std::size_t packageSize;
        std::string listed;  // NUM of the hot list
    };
    // The first case checks the defaults: tag R, a package of 250,000 bytes and both files in the
    // hot list. The second overrides each, and naming one file with --hot leaves a list of one.
    for (const Case& c : std::vector<Case>{
             {{"--write-test-xml"}, data / "tovalu" / "test.xml", "R", 250000, "2"},
             {{"--write-test-xml", (data / "given").string(), "--update-tag", "F", "--package-size", "1000", "--hot",
               "offsets.bin"},
              data / "given" / "test.xml", "F", 1000, "1"}}) {
        SCOPED_TRACE(c.testXml.string());
        std::vector<std::string> arguments = {"--folder", m_folder.path().string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Program tool(arguments, {"XDG_DATA_HOME=" + data.path().string()});
        ASSERT_TRUE(tool.Started());
        std::vector<std::string> lines;
        // Reads as far as the package line, expected at index 5. A line that does not come is
        // empty and fails a check below; each wait has a time limit.
        for (int i = 0; i < 6; ++i)
            lines.push_back(tool.ReadLine());
        // Fatal, since the URL and the port are cut out of this line by position.
        ASSERT_EQ(lines[0].rfind("media http://127.0.0.1:", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("seed http://127.0.0.1:", 0), 0u) << lines[1];
        const std::string url = lines[0].substr(6);
        EXPECT_EQ(url.substr(url.rfind('/')), "/a%20b%26c%25.bin");
        const int port = std::stoi(url.substr(17));
        const std::string address = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(lines[4], "server " + address);
        EXPECT_EQ(lines[5], "package http://" + address + "/pkg/ORVENTAL.cab");

        // The range covers the whole file of 1000 bytes, and the answer must still be 206.
        const Reply reply = Exchange(port, GetText(PathOf(url), "0-999"));
        EXPECT_EQ(reply.status, 206);
        EXPECT_EQ(reply.body.size(), 1000u);
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), 0));
        EXPECT_EQ(ReadText(c.testXml), "<morva><kxserver><item svraddr=\"" + address + "\"/></kxserver></morva>");

        const auto check = DecodeRequest(Exchange(port, PostText("/", Body(UpdateCheckPairs()))).body);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Value("UPDATE_TAG"), c.tag);
        const Reply package = Exchange(port, GetText("/pkg/ORVENTAL.cab"));
        EXPECT_EQ(package.body.size(), c.packageSize);
        // "MSCF" is the signature that opens a cabinet file; it must be there at either package
        // size.
        EXPECT_EQ(package.body.substr(0, 4), "MSCF");
        auto list = DecodeLongReply(Exchange(port, PostText("/", Body(Common("STRAVO_QUERY_HOT")))).body);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->values["NUM"], c.listed);

        // The program must catch the signal and finish in order. Left to the default action it
        // would die by the signal, and Wait would return -1.
        tool.Signal(SIGTERM);
        EXPECT_EQ(tool.Wait(), 0);
    }
}

TEST_F(ServiceDoubleTest, ToolRefusesWhatItCannotServe)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string mentions;
    };
    const std::string folder = m_folder.path().string();
    // Exit code 2 with "usage" marks a command line that cannot be understood: an option without
    // its value, an unknown one, or a value out of range or form, such as port 70000 above 65535.
    // Exit code 1 marks a well-formed line naming a file or folder that is not there, and the
    // message must say which or what.
    for (const Case& c : std::vector<Case>{{{}, 2, "usage"},
                                           {{"--folder"}, 2, "usage"},
                                           {{"--folder", folder, "--port", "70000"}, 2, "usage"},
                                           {{"--folder", folder, "--segment-format", "avi"}, 2, "usage"},
                                           {{"--folder", folder, "--bogus"}, 2, "usage"},
                                           {{"--folder", folder, "--update-tag", "X"}, 2, "usage"},
                                           {{"--folder", folder, "--update-tag"}, 2, "usage"},
                                           {{"--folder", folder, "--package-size", "3"}, 2, "usage"},
                                           {{"--folder", folder, "--package-size", "12k"}, 2, "usage"},
                                           {{"--folder", folder, "--live-wait", "3"}, 2, "usage"},
                                           {{"--folder", folder, "--live-wait", "3:0"}, 2, "usage"},
                                           {{"--folder", folder, "--hot", "nothing.bin"}, 1, "nothing.bin"},
                                           {{"--folder", folder + "/missing"}, 1, "no folder"},
                                           {{"--folder", folder, "--live", "nothing.mp4"}, 1, "nothing.mp4"}}) {
        SCOPED_TRACE(c.mentions + " " + std::to_string(c.arguments.size()));
        Program tool(c.arguments);
        // A refused command line still starts a process; the refusal shows only in its exit code
        // and error text.
        ASSERT_TRUE(tool.Started());
        std::string errors;
        // If the program began to serve, its pipes would stay open, the reads would time out and
        // the result would be -1, which matches neither code.
        EXPECT_EQ(tool.Wait(&errors), c.exitCode);
        EXPECT_NE(errors.find(c.mentions), std::string::npos) << errors;
        EXPECT_TRUE(tool.ReadLine().empty()) << "printed items";
    }
}

}  // namespace
}  // namespace servicedoubletest
