// playfile FILE [--audio null|sdl] [--seek MS [--seek-after MS]] [--pause-after MS [--pause-for MS]]
//          [--stop-after MS] [--stop-on EVENT[,EVENT...]] [--progressive KBPS] [--json]
// playfile --url URL | --live URL | --service HOST:PORT [--segments N] [--stop-after MS]
//          [--stop-on EVENT[,EVENT...]] [--audio null|sdl] [--seek MS] [--json]
// Plays a local media file in real time, headless, and reports how the play went. With
// --progressive the file is played as a progressive online item fed at KBPS kilobits a second.
// --url plays a progressive online item over HTTP and --live a live channel, through the real
// download task; a live play is stopped as the user would once N segments (4) were played, and
// any play MS after its open with --stop-after. With --stop-on the Stop comes once every event
// named has happened (--stop-after then bounds the wait): bytes (the item's first bytes arrived),
// played (a picture was drawn and sound reached the device), head (a file head fetched on the
// side was handed over). --service walks the service road: the hot list from the service at
// HOST:PORT into the catalogue, the first programme's seed file fetched and opened, and that
// programme played (the stores are the user's). --seek-after sends the seek MS after the open
// instead of at once; --pause-after pauses the play MS after the open, for --pause-for MS (1000).
// The position the session reports is sampled through the play and held against the picture on
// screen.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "port/waveout/control.h"
#include "tools/playfile/local_play.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: playfile FILE [--audio null|sdl] [--seek MS [--seek-after MS]]\n"
                         "                [--pause-after MS [--pause-for MS]] [--stop-after MS]\n"
                         "                [--stop-on bytes|played|head[,...]] [--progressive KBPS] [--json]\n"
                         "       playfile --url URL | --live URL | --service HOST:PORT [--segments N] [--stop-after MS]\n"
                         "                [--stop-on bytes|played|head[,...]] [--audio null|sdl] [--seek MS] [--json]\n");
    return 2;
}

bool ParseNonNegative(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed < 0 || parsed > 24L * 3600 * 1000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// A comma-separated list of stop events; false on an unknown name or an empty list.
bool ParseStopEvents(std::string_view text, StopEvents& events)
{
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        if (name == "bytes")
            events.bytes = true;
        else if (name == "played")
            events.played = true;
        else if (name == "head")
            events.head = true;
        else
            return false;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return events.Any();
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
            if (!ParseNonNegative(argv[++i], ms))
                return Usage();
            options.seekMs = ms;
        } else if ((arg == "--seek-after" || arg == "--pause-after" || arg == "--pause-for") && i + 1 < argc) {
            int ms = 0;
            if (!ParseNonNegative(argv[++i], ms))
                return Usage();
            if (arg == "--seek-after")
                options.seekAfterMs = ms;
            else if (arg == "--pause-after")
                options.pauseAfterMs = ms;
            else
                options.pauseForMs = ms;
        } else if (arg == "--progressive" && i + 1 < argc) {
            int kbps = 0;
            if (!ParseNonNegative(argv[++i], kbps))
                return Usage();
            options.progressiveKbps = kbps;
        } else if (arg == "--service" && i + 1 < argc && !options.onlineUrl && !options.serviceAddress) {
            options.serviceAddress = argv[++i];
        } else if ((arg == "--url" || arg == "--live") && i + 1 < argc && !options.onlineUrl && !options.serviceAddress) {
            options.live = arg == "--live";
            options.onlineUrl = argv[++i];
        } else if (arg == "--stop-after" && i + 1 < argc) {
            int ms = 0;
            if (!ParseNonNegative(argv[++i], ms))
                return Usage();
            options.stopAfterMs = ms;
        } else if (arg == "--stop-on" && i + 1 < argc) {
            if (!ParseStopEvents(argv[++i], options.stopOn))
                return Usage();
        } else if (arg == "--segments" && i + 1 < argc) {
            int segments = 0;
            if (!ParseNonNegative(argv[++i], segments) || segments == 0)
                return Usage();
            options.liveSegments = segments;
        } else if (!arg.starts_with("--") && options.file.empty()) {
            options.file = argv[i];
        } else {
            return Usage();
        }
    }
    const bool online = options.onlineUrl || options.serviceAddress;
    if (options.file.empty() == !online || (online && options.progressiveKbps))
        return Usage();
    port::SetWaveBackend(backend);

    const PlayReport report = PlayLocalFile(options);
    if (json) {
        std::printf("{\"end_code\":%d,\"duration_ms\":%d,\"frames_decoded\":%d,\"frames_drawn\":%d,\"late_pictures\":%d,"
                    "\"audio_bytes\":%llu,\"decoded_audio_bytes\":%llu,\"sample_rate\":%d,"
                    "\"channels\":%d,\"max_av_gap_ms\":%d,\"timed_out\":%s,\"first_picture_ms\":%d",
                    report.endCode, report.durationMs, report.framesDecoded, report.framesDrawn,
                    report.latePictures, static_cast<unsigned long long>(report.audioBytes),
                    static_cast<unsigned long long>(report.decodedAudioBytes), report.sampleRate,
                    report.channels, report.maxAvGapMs, report.timedOut ? "true" : "false",
                    report.firstPictureMs);
        // Decoder names are plain identifiers: nothing to escape.
        std::printf(",\"video_decoder\":\"%s\"", report.videoDecoder.c_str());
        std::printf(",\"position_samples\":%d,\"max_position_gap_ms\":%d,\"position_samples_skipped\":%d,"
                    "\"end_position_ms\":%d,\"last_picture_ms\":%d",
                    report.positionSamples, report.maxPositionGapMs, report.positionSamplesSkipped,
                    report.endPositionMs, report.lastPictureMs);
        if (options.pauseAfterMs)
            std::printf(",\"paused_position_spread_ms\":%d", report.pausedPositionSpreadMs);
        if (options.progressiveKbps)
            std::printf(",\"bytes_fed_at_first_picture\":%lld", static_cast<long long>(report.bytesFedAtFirstPicture));
        if (options.serviceAddress)
            std::printf(",\"service_step\":\"%s\",\"service_list_items\":%d",
                        report.serviceStep.empty() ? "played" : report.serviceStep.c_str(), report.serviceListItems);
        if (online)
            std::printf(",\"players_ended\":%d,\"traffic_bytes\":%lld,\"errors_reported\":%d,\"stop_to_end_ms\":%d,"
                        "\"head_handovers\":%d",
                        report.playersEnded, static_cast<long long>(report.trafficBytes), report.errorsReported,
                        report.stopToEndMs, report.headHandOvers);
        if (options.seekMs)
            std::printf(",\"frames_drawn_after_seek\":%d,\"first_picture_after_seek_ms\":%d,"
                        "\"first_sound_after_seek_ms\":%d",
                        report.framesDrawnAfterSeek, report.firstPictureAfterSeekMs, report.firstSoundAfterSeekMs);
        std::printf("}\n");
    } else {
        std::printf("end code %d, %d ms, pictures %d decoded / %d drawn, sound %llu bytes at %d Hz x%d, "
                    "largest A/V gap %d ms, largest position gap %d ms, first picture after %d ms%s\n",
                    report.endCode, report.durationMs, report.framesDecoded, report.framesDrawn,
                    static_cast<unsigned long long>(report.audioBytes), report.sampleRate,
                    report.channels, report.maxAvGapMs, report.maxPositionGapMs, report.firstPictureMs,
                    report.timedOut ? " (timed out)" : "");
    }
    return report.endCode == 0 && !report.timedOut ? 0 : 1;
}
