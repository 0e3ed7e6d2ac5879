// rangebench [--size MB] [--load N] [--runs R]: downloads a file of that size (default 256 MB)
// from a loopback server through CRangeDownload with the default segment size, then with curl,
// and prints one JSON line. --load N keeps N busy threads spinning through both timed downloads,
// so the two are compared on the same loaded machine; --runs R (default 1) takes R turns, the
// order of the two swapping each turn, and prints the median speeds and the median of the
// per-turn ratios ours/curl. Each turn is also shown on stderr.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/range_download.h"
#include "port/win32/process.h"
#include "tests/support/scripted_http_server.h"
#include "tools/bench_support/busy_threads.h"
#include "tools/bench_support/median.h"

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

// Our speed in Mbit/s, nothing on failure.
std::optional<double> TimeOurs(const std::string& url, std::size_t size)
{
    const auto start = std::chrono::steady_clock::now();
    if (!Download(url, size))
        return std::nullopt;
    return Mbps(static_cast<long long>(size), std::chrono::steady_clock::now() - start);
}

// curl's speed in Mbit/s, nothing on failure.
std::optional<double> TimeCurl(const std::string& url, std::size_t size)
{
    const auto start = std::chrono::steady_clock::now();
    const auto pid = port::StartProcess("curl", {"-s", "-f", "-o", "/dev/null", url});
    const auto status = pid ? port::WaitForProcessExit(*pid, std::chrono::minutes(10)) : std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!status || *status != 0) {
        std::fprintf(stderr, "rangebench: curl did not complete (is the curl package installed?)\n");
        return std::nullopt;
    }
    return Mbps(static_cast<long long>(size), elapsed);
}

bool ParseNumber(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: rangebench [--size MB] [--load N] [--runs R]\n"
                 "  --size MB  file size, 1 to 2000 (default 256)\n"
                 "  --load N   N busy threads during the timed downloads, 0 to 256 (default 0)\n"
                 "  --runs R   turns of ours and curl, 1 to 100; medians are printed (default 1)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    long sizeMb = 256;
    long load = 0;
    long runs = 1;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--size") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 1, 2000, sizeMb))
                return Usage();
        } else if (std::strcmp(argv[i], "--load") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 0, 256, load))
                return Usage();
        } else if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 1, 100, runs))
                return Usage();
        } else {
            return Usage();
        }
    }
    const std::size_t size = static_cast<std::size_t>(sizeMb) * 1024 * 1024;
    testsupport::ScriptedHttpServer server(testsupport::MakeOffsetFile(size));
    const std::string url = server.Url("/bench.bin");

    // Untimed passes first, so that the transport is not measured paying for the first touch of
    // the file's memory and of the allocator arenas its threads come to use (curl never would).
    for (int pass = 0; pass < 2; ++pass)
        if (!Download(url, size))
            return 1;

    std::vector<double> ours;
    std::vector<double> curl;
    std::vector<double> ratios;
    {
        const BusyThreads busy(static_cast<int>(load));
        for (long run = 0; run < runs; ++run) {
            // Swapping the order each turn keeps a drift in the machine's load from favouring one.
            std::optional<double> our;
            std::optional<double> their;
            if (run % 2 == 0) {
                our = TimeOurs(url, size);
                their = our ? TimeCurl(url, size) : std::nullopt;
            } else {
                their = TimeCurl(url, size);
                our = their ? TimeOurs(url, size) : std::nullopt;
            }
            if (!our || !their)
                return 1;
            ours.push_back(*our);
            curl.push_back(*their);
            ratios.push_back(*their > 0 ? *our / *their : 0.0);
            std::fprintf(stderr, "rangebench: turn %ld: ours %.1f, curl %.1f Mbit/s, ratio %.2f\n", run + 1, *our,
                         *their, ratios.back());
        }
    }
    std::printf("{\"size_mb\": %ld, \"load\": %ld, \"runs\": %ld, \"ours_mbps\": %.1f, \"curl_mbps\": %.1f, "
                "\"ratio\": %.2f}\n",
                sizeMb, load, runs, Median(ours), Median(curl), Median(ratios));
    return 0;
}
