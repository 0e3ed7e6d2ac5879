// rangebench [--size MB]: downloads a file of that size (default 256 MB) from a loopback server
// through CRangeDownload with the default segment size, then with curl, and prints one JSON line.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/range_download.h"
#include "port/win32/process.h"
#include "tests/support/scripted_http_server.h"

namespace {

// Counts the bytes in order and frees them; notes the end of the download.
class CountingSink : public CMsgListener {
public:
    int OnMessage(int message, void* data, int length, int code, void*) override
    {
        std::lock_guard guard(m_mutex);
        if (message == MSG_STREAM_DATA && data) {
            m_inOrder = m_inOrder && code == m_bytes;
            m_bytes += length;
            std::free(data);
            return 1;
        }
        // Only the end wakes the waiting thread; a wake-up per block would be measured too.
        if (message == MSG_STREAM_DATA)
            m_finished = true;
        else if (message == MSG_NET_EVENT && IsHttpFailure(code))
            m_failed = true;
        else
            return 1;
        m_changed.notify_all();
        return 1;
    }
    bool Wait()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [&] { return m_finished || m_failed; });
        return m_finished && m_inOrder;
    }
    long long Bytes()
    {
        std::lock_guard guard(m_mutex);
        return m_bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_bytes = 0;
    bool m_inOrder = true;
    bool m_finished = false;
    bool m_failed = false;
};

double Mbps(long long bytes, std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? static_cast<double>(bytes) * 8.0 / 1e6 / seconds : 0.0;
}

// Downloads the URL through the range download with the default segment size; false on failure.
bool Download(const std::string& url, std::size_t size)
{
    CountingSink sink;
    CRangeDownload download(&sink, CRangeDownload::kDefaultSegmentSize, 2);
    download.SetUrl(std::wstring(url.begin(), url.end()));
    if (sink.Wait() && sink.Bytes() == static_cast<long long>(size))
        return true;
    std::fprintf(stderr, "rangebench: the download failed after %lld bytes\n", sink.Bytes());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    long sizeMb = 256;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            sizeMb = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: rangebench [--size MB]\n");
            return 2;
        }
    }
    if (sizeMb <= 0 || sizeMb > 2000) {
        std::fprintf(stderr, "rangebench: the size must be 1 to 2000 MB\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(sizeMb) * 1024 * 1024;
    testsupport::ScriptedHttpServer server(testsupport::MakeOffsetFile(size));
    const std::string url = server.Url("/bench.bin");

    // Untimed passes first, so that the transport is not measured paying for the first touch of
    // the file's memory and of the allocator arenas its threads come to use (curl, which runs
    // last, never would).
    for (int pass = 0; pass < 2; ++pass)
        if (!Download(url, size))
            return 1;

    const auto ourStart = std::chrono::steady_clock::now();
    if (!Download(url, size))
        return 1;
    const auto ourElapsed = std::chrono::steady_clock::now() - ourStart;

    const auto curlStart = std::chrono::steady_clock::now();
    const auto pid = port::StartProcess("curl", {"-s", "-f", "-o", "/dev/null", url});
    const auto status = pid ? port::WaitForProcessExit(*pid, std::chrono::minutes(10)) : std::nullopt;
    const auto curlElapsed = std::chrono::steady_clock::now() - curlStart;
    const bool curlOk = status && *status == 0;
    if (!curlOk)
        std::fprintf(stderr, "rangebench: curl did not complete (is the curl package installed?)\n");

    std::printf("{\"size_mb\": %ld, \"ours_mbps\": %.1f, \"curl_mbps\": %.1f}\n", sizeMb, Mbps(static_cast<long long>(size), ourElapsed),
                curlOk ? Mbps(static_cast<long long>(size), curlElapsed) : 0.0);
    return curlOk ? 0 : 1;
}
