// servicedouble: serves a folder as the online service would, on 127.0.0.1, until SIGINT or
// SIGTERM. Prints one line per item ("media URL", "seed URL", "live URL"), then "server ADDRESS"
// (where the hot-list, statistics and update requests post) and "package URL" on stdout.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "port/win32/folders.h"
#include "port/win32/unique_fd.h"
#include "tests/support/service_double.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The write end of the pipe the signal handler wakes the main thread through.
std::atomic<int> g_wakeFd{-1};

// Runs in signal context, where write() may be called but streams and locks may not, so it only
// puts one byte into the pipe. errno is restored because the code it interrupted may be about to
// read it.
void OnSignal(int)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(g_wakeFd.load(), &byte, 1);
    errno = saved;
}

// A looping channel serves this many segment numbers before it answers as ended.
constexpr int kLoopedSegments = 1000000;
// RESULT of a live server that has nothing newer yet (temporarily unavailable).
constexpr int kServerWaitResult = 10;

// Returns the usage exit code after printing, so that main can end with `return Usage(...)` at the
// point where an option is found wrong.
int Usage(const std::string& problem)
{
    std::cerr << "servicedouble: " << problem << "\n"
              << "usage: servicedouble --folder DIR [--port N] [--live NAME]... [--segment-format flv|mp4] "
                 "[--ends] [--live-wait N:S] [--hot NAME]... [--update-tag N|R|F] [--package-size N]\n"
                 "                    [--write-test-xml [DATA_DIR]]\n"
                 "  --folder DIR          the folder whose regular files are served\n"
                 "  --port N              listen on 127.0.0.1:N (default: a free port)\n"
                 "  --live NAME           cut the folder file NAME into a live channel (repeatable; the clip\n"
                 "                        needs a key frame every 2 s)\n"
                 "  --segment-format F    live segments as flv (default) or mp4\n"
                 "  --ends                a channel ends after its last segment (default: it loops, as live\n"
                 "                        channels never end)\n"
                 "  --live-wait N:S       from the Nth segment request on (counted from 0), the channels'\n"
                 "                        server has nothing newer for S seconds: it answers RESULT 10\n"
                 "                        (temporarily unavailable), as a live server ahead of its source does\n"
                 "  --hot NAME            list the folder file or channel NAME in the hot list (repeatable, in\n"
                 "                        order; default: every file, then every channel)\n"
                 "  --update-tag T        the update check's answer: N (nothing new), R (default) or F\n"
                 "  --package-size N      bytes of the update package (default 250000, at least 4)\n"
                 "  --write-test-xml [DATA_DIR]\n"
                 "                        point the player at this port: writes DATA_DIR/test.xml (default:\n"
                 "                        the player's data folder); the player reads it when TOVALU_TEST is set\n";
    return kExitUsage;
}

// from_chars has to consume the whole text, so "80x" fails although 80 was parsed from it. "-1"
// parses and is stopped by the range check; a number too large for an int is stopped by the error
// code.
std::optional<int> ParsePort(std::string_view text)
{
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// The same whole-text rule as ParsePort, without a range: the callers set their own limits.
// from_chars takes no minus sign for an unsigned type, so "-1" is an error here and does not wrap
// to a huge size.
std::optional<std::size_t> ParseSize(std::string_view text)
{
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return size;
}

// Into `dataFolder`, or the player's own data folder when it is empty.
bool WriteTestXml(std::filesystem::path dataFolder, const std::string& serverAddress)
{
    // Set only by create_directories, which reports no error for a folder that already exists. The
    // player's own folder signals failure by an empty path instead, so the check below looks at
    // both.
    std::error_code error;
    if (dataFolder.empty())
        dataFolder = port::EnsureProgramFolder(port::FolderKind::Data);
    else
        std::filesystem::create_directories(dataFolder, error);
    if (dataFolder.empty() || error) {
        std::cerr << "servicedouble: no data folder for test.xml\n";
        return false;
    }
    const std::filesystem::path file = dataFolder / "test.xml";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<morva><kxserver><item svraddr=\"" << serverAddress << "\"/></kxserver></morva>";
    // Closing flushes the buffered text, so the stream check that follows also catches a write
    // that fails late, as on a full disk.
    out.close();
    if (!out) {
        std::cerr << "servicedouble: cannot write " << file.string() << "\n";
        return false;
    }
    std::cerr << "servicedouble: wrote " << file.string() << "\n";
    return true;
}

}  // namespace

// Reads all options, makes the wake-up pipe, installs the signal handlers, starts the service,
// prints its addresses and then blocks until a handler's byte arrives. Usage errors return 2,
// failures at run time 1 and an interrupted run 0.
int main(int argc, char** argv)
{
    testsupport::ServiceDoubleOptions options;
    bool writeTestXml = false;
    std::filesystem::path testXmlFolder;
    bool haveFolder = false;
    // Kept aside while the options are read, because the fault can only be added once the service
    // object exists.
    std::optional<testsupport::ServiceFault> liveWait;
    // Set before the options are read, so that --ends can replace it wherever it stands on the
    // command line.
    options.liveSegmentLimit = kLoopedSegments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option that needs a value but is the last word matches no branch below and ends as an
        // unexpected argument.
        const bool hasValue = i + 1 < argc;
        if (argument == "--write-test-xml") {
            // If no folder follows, testXmlFolder stays empty, which makes WriteTestXml choose the
            // player's data folder.
            writeTestXml = true;
            // The folder is optional: without one (the next word is an option) the player's own.
            if (hasValue && std::string_view(argv[i + 1]).rfind("--", 0) != 0)
                testXmlFolder = argv[++i];
        } else if (argument == "--hot" && hasValue) {
            // The list comes into being with the first --hot. Without that option it stays unset,
            // which is different from an empty list and leaves the default choice of items in
            // place.
            if (!options.hotList)
                options.hotList.emplace();
            options.hotList->emplace_back(argv[++i]);
        } else if (argument == "--update-tag" && hasValue) {
            options.updateTag = argv[++i];
            if (options.updateTag != "N" && options.updateTag != "R" && options.updateTag != "F")
                return Usage("--update-tag is N, R or F");
        } else if (argument == "--package-size" && hasValue) {
            const auto size = ParseSize(argv[++i]);
            if (!size || *size < 4)
                return Usage("--package-size needs a number of at least 4");
            options.packageSize = *size;
        } else if (argument == "--live-wait" && hasValue) {
            const std::string_view value = argv[++i];
            const auto colon = value.find(':');
            // Without a colon both halves are empty and the check below refuses the value. "3:20"
            // gives request 3 and 20 seconds; "3:" fails because ParseSize refuses empty text.
            const auto nth = colon == std::string_view::npos ? std::nullopt : ParseSize(value.substr(0, colon));
            const auto seconds = colon == std::string_view::npos ? std::nullopt : ParseSize(value.substr(colon + 1));
            if (!nth || !seconds || *nth > 1000000 || *seconds == 0 || *seconds > 86400)
                return Usage("--live-wait needs N:S, a request number and 1 to 86400 seconds");
            // The narrowing to int cannot overflow, as the check above limits the request number
            // to 1000000.
            liveWait = testsupport::ServiceFault{"STRAVO_DOWNLOAD", static_cast<int>(*nth),
                                                 testsupport::ServiceFaultKind::Result, kServerWaitResult, 1,
                                                 std::chrono::seconds(*seconds)};
        } else if (argument == "--ends") {
            options.liveSegmentLimit = 0;
        } else if (argument == "--folder" && hasValue) {
            options.folder = argv[++i];
            haveFolder = true;
        } else if (argument == "--port" && hasValue) {
            const auto port = ParsePort(argv[++i]);
            if (!port)
                return Usage("--port needs a number from 0 to 65535");
            options.port = *port;
        } else if (argument == "--live" && hasValue) {
            options.liveFrom.emplace_back(argv[++i]);
        } else if (argument == "--segment-format" && hasValue) {
            options.segmentFormat = argv[++i];
            if (options.segmentFormat != "flv" && options.segmentFormat != "mp4")
                return Usage("--segment-format is flv or mp4");
        } else {
            return Usage("unexpected argument " + std::string(argument));
        }
    }
    if (!haveFolder)
        return Usage("--folder is required");
    std::error_code error;
    // The overload with an error code does not throw, so a missing or unreadable path takes the
    // same message as a path that is not a folder.
    if (!std::filesystem::is_directory(options.folder, error)) {
        std::cerr << "servicedouble: no folder " << options.folder.string() << "\n";
        return kExitFailure;
    }

    // The pipe and handlers are set up before the service starts. A signal during start-up then
    // leaves its byte in the pipe, and the read further down returns at once instead of missing
    // it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::cerr << "servicedouble: cannot make a pipe\n";
        return kExitFailure;
    }
    const port::UniqueFd wakeRead(fds[0]);
    const port::UniqueFd wakeWrite(fds[1]);
    // Must be stored before the handlers are installed: until then it holds -1, and a handler's
    // write would go nowhere.
    g_wakeFd = wakeWrite.Get();
    // The braces zero the structure, so sa_flags has no SA_RESTART and a signal can make the
    // blocking read below return with EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    try {
        testsupport::ServiceDouble service(options);
        if (liveWait)
            service.AddFault(*liveWait);
        // Probes every listed file now rather than while the player waits for its list.
        service.HotListPayload();
        // Has to follow the construction of the service, whose address goes into the file; with no
        // --port given, the port is chosen only when the service starts.
        if (writeTestXml && !WriteTestXml(testXmlFolder, service.ServerAddress()))
            return kExitFailure;
        for (const std::string& line : service.ItemLines())
            std::cout << line << "\n";
        std::cout << "server " << service.ServerAddress() << "\n";
        std::cout << "package " << service.PackageUrl() << "\n";
        // stdout is fully buffered when it goes to a pipe or file, so without the flush a script
        // waiting for these lines would see nothing while the service runs.
        std::cout.flush();
        std::cerr << "servicedouble: serving " << options.folder.string() << " on 127.0.0.1:" << service.Port()
                  << " until interrupted\n";
        char byte = 0;
        // When the signal lands on this thread, the handler writes its byte and the read fails
        // with EINTR; the second turn then takes that byte. A signal handled on another thread
        // wakes the read directly through the pipe.
        while (::read(wakeRead.Get(), &byte, 1) < 0 && errno == EINTR) {
        }
        service.Stop();
    } catch (const std::exception& failure) {
        // Reached by exceptions from constructing the service as well as from the calls on it, so
        // a failed start ends with a message and exit code 1.
        std::cerr << "servicedouble: " << failure.what() << "\n";
        return kExitFailure;
    }
    return 0;
}
