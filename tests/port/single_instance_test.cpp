// The single-instance hand-over: lock, private folder, the receiver's rules, two processes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/instance/single_instance.h"
#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "port/win32/process.h"
#include "port/win32/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using port::InstanceRole;
using port::SingleInstance;

// What the primary's callback received, in order.
class Received {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the
    // listening. In the fixture it does: the primary is a local of the test body and is destroyed
    // before the fixture's members.
    std::function<void(const std::wstring&)> Sink()
    {
        return [this](const std::wstring& text) {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(text);
        };
    }
    // Returns a copy made under the lock, so a test can compare it while the listener may still
    // add to the list.
    std::vector<std::wstring> Texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    // Guards m_texts: the callback runs on the listener's thread while the test's own thread waits
    // for an answer or reads the list.
    std::mutex m_mutex;
    std::vector<std::wstring> m_texts;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
    {
        // Only the media folder is made here. The instance folder is left out, so that the primary
        // has to create it with the right permissions, and tests that need it in another state can
        // prepare it themselves.
        fs::create_directory(temp / "media");
        std::ofstream(Media()) << "not really a video";
    }

    fs::path Folder() const { return temp / "instance"; }
    fs::path Media() const { return temp / "media" / "clip one.mp4"; }

    // The primary, listening.
    std::unique_ptr<SingleInstance> StartPrimary()
    {
        // EXPECT is used because ASSERT can't be used in a function that returns a value. The
        // caller must keep the pointer: destroying it ends the listening and releases the lock.
        auto primary = std::make_unique<SingleInstance>(Folder());
        EXPECT_EQ(primary->Acquire(), InstanceRole::Primary);
        EXPECT_TRUE(primary->StartListening(received.Sink()));
        return primary;
    }

    // Runs the helper as a second start; its exit code.
    int RunSecondStart(const std::vector<std::string>& arguments)
    {
        // The helper takes the instance folder as its first argument, so that it meets this test's
        // primary; what follows is handed over.
        std::vector<std::string> all{Folder().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto pid = port::StartProcess(SINGLE_INSTANCE_HELPER, all);
        if (!pid)
            return -1;
        // The time limit keeps a helper that hangs from blocking the whole run. A timeout or an
        // end by signal gives -1, which can't be mistaken for an exit status, as those go from 0
        // to 255.
        const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(30));
        if (!status || !WIFEXITED(*status))
            return -1;
        return WEXITSTATUS(*status);
    }

    // Sends raw bytes as a peer would; the answer byte, or 0 when none came.
    char SendRaw(const std::string& bytes)
    {
        // This goes around SendToPrimary and its own checks, so the receiver's rules are tested
        // alone. MSG_NOSIGNAL matters for refused texts: the listener may close before all bytes
        // are sent, and the send must then fail instead of raising SIGPIPE.
        port::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (Folder() / "instance.sock").string();
        // The extra byte copies the terminating zero. The whole path has to fit into sun_path,
        // which is a short fixed array, so the temporary folder needs a short name.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 0;
        ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(socket.Get(), SHUT_WR);
        // Shutting down the write side marks the end of the text while the answer can still be
        // read. A connection closed without an answer leaves 0; otherwise the byte is 'A' for
        // accepted or 'R' for refused.
        char answer = 0;
        return ::recv(socket.Get(), &answer, 1, 0) == 1 ? answer : 0;
    }

    testsupport::ScopedTempDir temp;
    Received received;
};

TEST_F(SingleInstanceTest, SecondProcessHandsItsFileOverAndTheFirstKeepsRunning)
{
    auto primary = StartPrimary();
    EXPECT_EQ(RunSecondStart({Media().string()}), 0);
    EXPECT_EQ(RunSecondStart({}), 0);  // no file: only "bring to front"
    // There is no waiting here. The check relies on the callback having run before the sender gets
    // its answer, so a helper that ended with 0 is already in the list.
    EXPECT_EQ(received.Texts(), (std::vector<std::wstring>{Media().wstring(), L""}));
    struct stat info {};
    ASSERT_EQ(::stat(Folder().c_str(), &info), 0);
    // The mask drops the file type bits. Nobody but the owner may enter the folder, since whoever
    // reaches the socket could try to send to it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, FileNamesReachThePrimaryByteForByte)
{
    // What a second start's command line holds: UTF-8 of any script, or bytes that are not UTF-8.
    const std::string names[] = {
        "caf\xc3\xa9.mp4",
        "\xe5\x81\x87\xe6\x9c\x9f caf\xc3\xa9.mp4",
        "\xf0\x9f\x8e\xac clip.mp4",
        "caf\xe9.mp4",
        "\xe5\x81 cut.mp4",
    };
    auto primary = StartPrimary();
    std::vector<std::string> sent;
    for (const std::string& name : names) {
        const fs::path file = temp / "media" / name;
        std::ofstream(file) << "x";
        EXPECT_EQ(RunSecondStart({file.native()}), 0) << file;
        sent.push_back(file.native());
    }
    // The comparison is made on bytes after converting back, because two different file names
    // could otherwise look alike once a conversion had replaced their bad bytes.
    std::vector<std::string> arrived;
    for (const std::wstring& text : received.Texts())
        arrived.push_back(port::WideToFileName(text));
    EXPECT_EQ(arrived, sent);
}

TEST_F(SingleInstanceTest, AThrowingCallbackEndsOnlyThatHandOver)
{
    auto primary = std::make_unique<SingleInstance>(Folder());
    ASSERT_EQ(primary->Acquire(), InstanceRole::Primary);
    // Atomic, because the callback counts on the listener's thread and the test reads the value on
    // its own.
    std::atomic<int> calls{0};
    ASSERT_TRUE(primary->StartListening([&calls](const std::wstring&) {
        if (calls++ == 0)
            throw std::runtime_error("the receiver failed");
    }));
    EXPECT_EQ(SendRaw(Media().string()), 0) << "a failed hand-over gets no answer";
    EXPECT_EQ(SendRaw(Media().string()), 'A') << "the listener goes on";
    // Two calls prove that the first text did reach the callback: the missing answer came from the
    // exception, not from an earlier refusal.
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(SingleInstanceTest, SecondProcessHandsOverWhatIsNoFileForThePlayerToSaySo)
{
    auto primary = StartPrimary();
    // The helper starts in this process's current folder, so a relative argument must arrive
    // joined to it.
    const fs::path here = fs::current_path();
    const struct {
        std::string argument;
        std::string received;
    } cases[] = {
        {(temp / "media").string(), (temp / "media").string()},              // a folder
        {(temp / "missing.mp4").string(), (temp / "missing.mp4").string()},  // nothing there
        {"https://127.0.0.1:9/clip.mp4", "https://127.0.0.1:9/clip.mp4"},    // a URL, as it is
        {"no such clip.mp4", (here / "no such clip.mp4").string()},          // made absolute
    };
    std::vector<std::wstring> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(RunSecondStart({c.argument}), 0) << c.argument;
        expected.push_back(port::FileNameToWide(c.received));
    }
    EXPECT_EQ(received.Texts(), expected);
}

TEST_F(SingleInstanceTest, WithoutAPrimaryTheSecondStartBecomesTheFirst)
{
    // Exit code 2 tells that the helper found no primary and took the role itself, as opposed to 0
    // for a completed hand-over.
    EXPECT_EQ(RunSecondStart({Media().string()}), 2);
    // The helper is gone, and so is its lock: this start is the primary now.
    SingleInstance instance(Folder());
    EXPECT_EQ(instance.Acquire(), InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, InOneProcessTheSecondObjectIsSecondary)
{
    // The lock has to belong to the object, not to the process. A POSIX record lock, for example,
    // would let the second object in too, since a process doesn't conflict with itself.
    auto primary = StartPrimary();
    SingleInstance second(Folder());
    EXPECT_EQ(second.Acquire(), InstanceRole::Secondary);
    EXPECT_FALSE(second.StartListening([](const std::wstring&) {}));
    EXPECT_TRUE(second.SendToPrimary(Media().wstring()));
    EXPECT_FALSE(primary->SendToPrimary(L""));  // the primary has nobody to send to
}

TEST_F(SingleInstanceTest, ARelativePathIsResolvedInTheSendersFolder)
{
    auto primary = StartPrimary();
    const fs::path before = fs::current_path();
    // The current folder is shared by the whole process, primary included. It is changed only
    // around the send and restored before the checks. The sender must resolve the name, as the
    // receiver refuses relative texts.
    fs::current_path(temp / "media");
    // Sending needs no Acquire first; the folder alone is enough to find the primary.
    SingleInstance second(Folder());
    const bool sent = second.SendToPrimary(L"clip one.mp4");
    fs::current_path(before);
    EXPECT_TRUE(sent);
    EXPECT_EQ(received.Texts(), (std::vector<std::wstring>{Media().wstring()}));
}

TEST_F(SingleInstanceTest, ReceiverDropsOversizedAndMalformedTexts)
{
    auto primary = StartPrimary();
    // A name made of a real folder and many "/." steps, one byte over the bound.
    std::string padded = (temp / "media").string();
    // The file name with its slash has 13 bytes. The loop stops at 13 or 12 bytes below the bound,
    // so the text then has the bound's length or one more.
    while (padded.size() + 2 <= SingleInstance::kMaxTextBytes - 12)
        padded += "/.";
    padded += "/clip one.mp4";
    // Adds one slash or none to reach exactly one byte over. Extra slashes and "/." steps still
    // name the existing file, so its length is the only reason to refuse it.
    padded.insert(0, SingleInstance::kMaxTextBytes + 1 - padded.size(), '/');
    ASSERT_EQ(padded.size(), SingleInstance::kMaxTextBytes + 1);
    EXPECT_EQ(SendRaw(padded), 'R');
    EXPECT_EQ(SendRaw(std::string(100000, 'x')), 'R');
    // The zero byte is added with an explicit count, because a plain literal would end there and
    // the option behind it would never be sent.
    EXPECT_EQ(SendRaw(Media().string() + std::string(1, '\0') + "--option"), 'R');
    EXPECT_EQ(SendRaw("relative.mp4"), 'R');
    EXPECT_EQ(SendRaw(Media().string()), 'A');
    // One entry after four refusals: none of the refused texts reached the callback, and the
    // listener still served the next sender.
    EXPECT_EQ(received.Texts(), (std::vector<std::wstring>{Media().wstring()}));

    SingleInstance second(Folder());
    // The sender applies the same bound itself. Widening byte by byte is enough here as long as
    // the temporary path is plain ASCII.
    EXPECT_FALSE(second.SendToPrimary(std::wstring(padded.begin(), padded.end())));
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceIsReplaced)
{
    // The folder must exist before the bind below, which creates the socket file but no folders,
    // and it must be private, or the primary would refuse to use it.
    ASSERT_TRUE(port::instance_detail::PreparePrivateFolder(Folder()));
    {
        // A socket file whose owner is gone: bound, never unlinked.
        port::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (Folder() / "instance.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Closing the descriptor leaves the socket file in place, and binding to an existing path
    // fails with EADDRINUSE. StartPrimary can only succeed if the old file is removed first.
    auto primary = StartPrimary();
    EXPECT_EQ(RunSecondStart({Media().string()}), 0);
    EXPECT_EQ(received.Texts().size(), 1u);
}

TEST_F(SingleInstanceTest, DestructionStopsListeningAndFreesTheLock)
{
    // The object is destroyed within this statement. As the process lives on, the lock isn't
    // released by its exit, so the destructor has to do it.
    StartPrimary().reset();
    EXPECT_FALSE(fs::exists(Folder() / "instance.sock"));
    SingleInstance next(Folder());
    EXPECT_EQ(next.Acquire(), InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, FolderOpenToOthersOrNotAFolderRunsAlone)
{
    // The mode is set in a separate step because create_directory applies the umask. With 0750 the
    // group can read and enter the folder, which is already enough for the role Alone: no
    // listening and no sending.
    fs::create_directory(Folder());
    ::chmod(Folder().c_str(), 0750);
    SingleInstance shared(Folder());
    EXPECT_EQ(shared.Acquire(), InstanceRole::Alone);
    EXPECT_FALSE(shared.StartListening([](const std::wstring&) {}));
    EXPECT_FALSE(shared.SendToPrimary(L""));

    // The target is a folder with the correct mode, so the link itself is the only thing that can
    // cause the refusal.
    fs::create_directory(temp / "real");
    ::chmod((temp / "real").c_str(), 0700);
    fs::create_directory_symlink(temp / "real", temp / "link");
    SingleInstance linked(temp / "link");
    EXPECT_EQ(linked.Acquire(), InstanceRole::Alone);
}

TEST(SingleInstanceFolder, RuntimeFolderFirstElseTheStateFolder)
{
    testsupport::ScopedTempDir temp;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable changes, as the pointer from getenv may not survive that.
    // Afterwards the pointer is only tested for null, and if the variable was unset, the unsetenv
    // below has already restored that state.
    const std::string saved = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    // The folder is chosen when the object is built, so each object is created right after its
    // change to the environment.
    const fs::path fromRuntime = SingleInstance().Folder();
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path withoutRuntime = SingleInstance().Folder();
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(fromRuntime, temp / "tovalu");
    EXPECT_EQ(withoutRuntime, port::GetProgramFolder(port::FolderKind::State));
}

TEST(SingleInstancePeer, OnlyAPeerOfTheSameUserIsHeard)
{
    int pair[2];
    // Both ends are made by this process, so the peer's user id is its own effective one, and the
    // next number up must be refused.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    port::UniqueFd a(pair[0]), b(pair[1]);
    EXPECT_TRUE(port::instance_detail::PeerHasUid(a.Get(), ::geteuid()));
    EXPECT_FALSE(port::instance_detail::PeerHasUid(a.Get(), ::geteuid() + 1));
    // Not a socket at all.
    EXPECT_FALSE(port::instance_detail::PeerHasUid(-1, ::geteuid()));
}

TEST(SingleInstanceText, AcceptsEmptyAnAbsolutePathOrAUrlWhateverItsBytes)
{
    testsupport::ScopedTempDir temp;
    // Starts with a marker, so that the empty result shows the function wrote to it and didn't
    // just leave it alone.
    std::wstring text = L"unchanged";
    EXPECT_TRUE(port::instance_detail::AcceptCommandText("", text));
    EXPECT_EQ(text, L"");
    const struct {
        std::string name;
        std::wstring wideName;
    } accepted[] = {
        {"\xe7\x89\x87.mp4", L"\u7247.mp4"},
        {"caf\xe9.mp4", L"caf\xDCE9.mp4"},  // Latin-1, not UTF-8: the byte is kept escaped
        {"\xff\xfe.mp4", L"\xDCFF\xDCFE.mp4"},
    };
    // A byte that can't be decoded becomes 0xDC00 plus its value: 0xE9 turns into 0xDCE9. Valid
    // UTF-8 never decodes to that range, so the way back is unambiguous.
    for (const auto& c : accepted) {
        const std::string file = temp.path().string() + "/" + c.name;
        std::ofstream(file) << "x";
        ASSERT_TRUE(port::instance_detail::AcceptCommandText(file, text)) << c.name;
        // Must stop the test when the text is too short, or the unsigned subtraction below would
        // wrap around and substr would throw.
        ASSERT_GE(text.size(), c.wideName.size());
        EXPECT_EQ(text.substr(text.size() - c.wideName.size()), c.wideName);
        EXPECT_EQ(port::WideToFileName(text), file) << "the primary must open the same bytes";
    }
    // What is no file the player can open still reaches it: it comes forward and says so.
    const std::string noFiles[] = {
        temp.path().string(),                // a folder
        temp.path().string() + "/\xfd.mp4",  // no such file
        "/dev/null",                         // not a regular file
        "https://127.0.0.1:9/clip.mp4",      // a URL
        "rtsp+tcp://127.0.0.1/live",
    };
    // The last text has a plus sign in its scheme, which is allowed after the first letter.
    for (const std::string& bytes : noFiles) {
        EXPECT_TRUE(port::instance_detail::AcceptCommandText(bytes, text)) << bytes;
        EXPECT_EQ(port::WideToFileName(text), bytes);
    }
    // Each entry breaks one rule. The last starts like a good absolute path and carries its
    // length, 6 + 1 + 8 = 15, because without it the string would end at the zero byte and be
    // accepted.
    const std::string rejected[] = {
        "-f",                               // an option
        "--help",
        "clip.mp4",                         // relative
        "://127.0.0.1/clip.mp4",            // no scheme: relative
        "1http://127.0.0.1/clip.mp4",       // a scheme starts with a letter
        "-x://127.0.0.1/clip.mp4",
        std::string("/tmp/a\0--option", 15),  // a zero byte
    };
    for (const std::string& bytes : rejected)
        EXPECT_FALSE(port::instance_detail::AcceptCommandText(bytes, text)) << bytes;
}

}  // namespace
