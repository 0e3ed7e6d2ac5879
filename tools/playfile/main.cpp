// playfile FILE [--audio null|sdl] [--seek MS] [--json]
// Plays a local media file in real time, headless, and reports how the play went.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "port/waveout/control.h"
#include "tools/playfile/local_play.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: playfile FILE [--audio null|sdl] [--seek MS] [--json]\n");
    return 2;
}

bool ParseMs(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed < 0 || parsed > 24L * 3600 * 1000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    PlayOptions options;
    bool json = false;
    port::WaveBackendKind backend = port::WaveBackendKind::Null;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--audio" && i + 1 < argc) {
            const std::string_view kind = argv[++i];
            if (kind == "null")
                backend = port::WaveBackendKind::Null;
            else if (kind == "sdl")
                backend = port::WaveBackendKind::Sdl;
            else
                return Usage();
        } else if (arg == "--seek" && i + 1 < argc) {
            int ms = 0;
            if (!ParseMs(argv[++i], ms))
                return Usage();
            options.seekMs = ms;
        } else if (!arg.starts_with("--") && options.file.empty()) {
            options.file = argv[i];
        } else {
            return Usage();
        }
    }
    if (options.file.empty())
        return Usage();
    port::SetWaveBackend(backend);

    const PlayReport report = PlayLocalFile(options);
    if (json) {
        std::printf("{\"end_code\":%d,\"duration_ms\":%d,\"frames_decoded\":%d,\"frames_drawn\":%d,"
                    "\"audio_bytes\":%llu,\"decoded_audio_bytes\":%llu,\"sample_rate\":%d,"
                    "\"channels\":%d,\"max_av_gap_ms\":%d,\"timed_out\":%s}\n",
                    report.endCode, report.durationMs, report.framesDecoded, report.framesDrawn,
                    static_cast<unsigned long long>(report.audioBytes),
                    static_cast<unsigned long long>(report.decodedAudioBytes), report.sampleRate,
                    report.channels, report.maxAvGapMs, report.timedOut ? "true" : "false");
    } else {
        std::printf("end code %d, %d ms, pictures %d decoded / %d drawn, sound %llu bytes at %d Hz x%d, "
                    "largest A/V gap %d ms%s\n",
                    report.endCode, report.durationMs, report.framesDecoded, report.framesDrawn,
                    static_cast<unsigned long long>(report.audioBytes), report.sampleRate,
                    report.channels, report.maxAvGapMs, report.timedOut ? " (timed out)" : "");
    }
    return report.endCode == 0 && !report.timedOut ? 0 : 1;
}
