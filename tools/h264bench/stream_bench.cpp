/*
 * Runs one stream through our decoder, both FFmpeg variants and, when built in, openh264, then
 * compares their pictures and times them. A first pass collects MD5s, from which the exactness
 * verdict and the notes come; later passes run without hashing and supply the CPU times. Each
 * contender carries a pointer to its place in the report, where the median of its times lands. One
 * that failed the first pass gets no timed runs, so its time stays negative. A separate entry
 * point loops our decoder alone for a set time.
 */
#include "tools/h264bench/stream_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/h264bench/lavc_decoder.h"
#include "tools/h264bench/our_decoder.h"
#ifdef H264BENCH_OPENH264
#include "tools/h264bench/openh264_decoder.h"
#endif

namespace h264bench {

namespace {

// One decoder with what its passes produced. median_slot points into the report's times and also
// serves to tell openh264 apart from the FFmpeg contenders.
struct Contender {
    const char* name;
    std::unique_ptr<BenchDecoder> decoder;
    double* median_slot;
    RunResult check;
    std::vector<std::string> md5s;
    std::vector<double> times;
};

// "" when both gave the same pictures, else where they part.
std::string first_difference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs)
{
    const size_t common = std::min(ours.size(), theirs.size());
    for (size_t i = 0; i < common; ++i)
        if (ours[i] != theirs[i])
            return "output picture " + std::to_string(i) + " (from 0) differs (ours " + ours[i] + ", theirs " + theirs[i] + ")";
    if (ours.size() != theirs.size())
        return "ours gave " + std::to_string(ours.size()) + " pictures, theirs " + std::to_string(theirs.size());
    return "";
}

}  // namespace

bool have_openh264()
{
#ifdef H264BENCH_OPENH264
    return true;
#else
    return false;
#endif
}

StreamReport bench_stream(const StreamEntry& stream, const std::vector<uint8_t>& data, int32_t simd_limit, int rounds)
{
    StreamReport report;
    report.name = stream.name;
    report.label = stream.label;
    report.conformance = stream.kind == StreamKind::conformance;

    // Every split into units happens here, before any clock runs.
    const LavcPackets packets(data);
    std::vector<Contender> contenders;
    // Ours has to stay first: the comparison below takes front() as the reference and starts the
    // others at index 1. The slots point into the local report, which must stay in place until the
    // medians are written.
    contenders.push_back({"ours", std::make_unique<OurDecoder>(data, simd_limit), &report.times.ours, {}, {}, {}});
    if (packets.failure().empty()) {
        contenders.push_back({"FFmpeg-asm", std::make_unique<LavcDecoder>(packets, true), &report.times.lavc_asm, {}, {}, {}});
        contenders.push_back({"FFmpeg-C", std::make_unique<LavcDecoder>(packets, false), &report.times.lavc_c, {}, {}, {}});
#ifdef H264BENCH_OPENH264
        contenders.push_back({"openh264", std::make_unique<OpenH264Decoder>(packets.access_units()),
                              &report.times.openh264, {}, {}, {}});
#endif
    } else {
        report.notes.push_back("MISMATCH: FFmpeg could not split the stream: " + packets.failure());
    }

    // The checking pass also warms the caches and each library's one-time tables.
    for (Contender& contender : contenders)
        contender.check = contender.decoder->run(&contender.md5s);

    const Contender& ours = contenders.front();
    report.pictures = static_cast<long>(ours.md5s.size());
    if (stream.kind != StreamKind::generated)
        report.label = std::to_string(ours.check.width) + "x" + std::to_string(ours.check.height);
    // With nobody to compare against, as when FFmpeg could not split the stream, the result cannot
    // count as exact.
    report.exact = contenders.size() > 1;
    if (ours.check.errors)
        report.notes.push_back("ours refused " + std::to_string(ours.check.errors) + " NAL units");
    for (size_t i = 1; i < contenders.size(); ++i) {
        const Contender& other = contenders[i];
        if (!other.check.failure.empty()) {
            report.notes.push_back(std::string(other.name) + " did not run: " + other.check.failure);
            // An openh264 that did not run is only noted; a missing FFmpeg variant leaves part of
            // the check undone, so exact is lost.
            if (other.median_slot != &report.times.openh264)
                report.exact = false;
            continue;
        }
        if (other.check.errors)
            report.notes.push_back(std::string(other.name) + " refused " + std::to_string(other.check.errors) +
                                   " packets");
        const std::string difference = first_difference(ours.md5s, other.md5s);
        if (difference.empty())
            continue;
        // openh264 is only timed; bit-exactness is owed to FFmpeg.
        if (other.median_slot == &report.times.openh264) {
            report.notes.push_back("openh264 gives other pictures: " + difference);
        } else {
            report.exact = false;
            report.notes.push_back(std::string("MISMATCH against ") + other.name + ": " + difference);
        }
    }

    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            // Shifts the starting contender by one each round: with four, round 0 runs 0 1 2 3 and
            // round 1 runs 1 2 3 0.
            Contender& contender = contenders[(static_cast<size_t>(round) + k) % contenders.size()];
            if (contender.check.failure.empty())
                contender.times.push_back(contender.decoder->run(nullptr).cpu_seconds);
        }
    }
    for (Contender& contender : contenders)
        if (!contender.times.empty())
            *contender.median_slot = median(contender.times);
    return report;
}

void profile_ours(const std::vector<uint8_t>& data, int32_t simd_limit, double seconds)
{
    OurDecoder ours(data, simd_limit);
    const auto start = std::chrono::steady_clock::now();
    long runs = 0, pictures = 0;
    double cpu = 0;
    // Wall time decides when to stop and is looked at only between passes, so the last pass can
    // run past the limit.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        const RunResult result = ours.run(nullptr);
        cpu += result.cpu_seconds;
        pictures += result.pictures;
        ++runs;
    }
    // The rate uses CPU time: 270 pictures in 1.5 CPU seconds give 180.0 fps.
    std::printf("%ld passes, %ld pictures, %.1f fps in CPU time\n", runs, pictures, cpu > 0 ? pictures / cpu : 0.0);
}

}  // namespace h264bench
