#pragma once
// A stand-in for the online video service on 127.0.0.1, over the scripted HTTP server. It serves
// the regular files of one folder for progressive play (GET /media/NAME, with Range), a seed file
// for each of them and for each live channel (GET /seed/NAME.kxs), and live channels cut from
// folder files into numbered segments (POST /live/CH: STRAVO_START, STRAVO_DOWNLOAD). At the bare
// server address (POST /) it answers the hot list (STRAVO_QUERY_HOT), the seed statistics
// (STRAVO_SEEDSTAT) and the update check (STRAVO_CHKUPDATE), and it serves the update package
// (GET /pkg/ORVENTAL.cab, with Range). It checks every POST it gets, keeps a decoded log per
// command, and puts the faults of its plan into its replies. Its framing is the test helpers' own
// (service_framing.h), not the program's.
//
// Names are looked up in a table made by listing the folder at start-up; a request never names a
// path that is opened. Anything not in the table is 404. A POST whose body cannot be read is
// answered 400, one to any other path or with another command 404, after it was checked and logged.
//
// A seed file holds ver 1, mode 0 (progressive) or 1 (live), type 0 (video) or 1 (sound only, as
// ffprobe sees the file), and one media element: title (the name's stem), filename, url, size in
// bytes and duration in seconds (both 0 for a channel).
//
// Live channels: each clip is cut with the ffmpeg command-line tool (stream copy) into segments of
// segmentSeconds, each a standalone file whose time starts at 0. Copying cuts only at key frames,
// so the clip must have one every segmentSeconds (e.g. x264 -g 50 at 25 pictures a second, or
// -force_key_frames "expr:gte(t,n_forced*2)"), or the segments come out uneven.
//
// The segment numbers: SEG_SEQNO -1 asks for the live edge, which is always the channel's first
// segment (0), so that every range of that first segment, each asked with -1, gets the same bytes.
// A reply's SEG_SEQNO is the number to ask for next. Past the channel's last segment (or past
// liveSegmentLimit numbers when the channel loops) the answer is kChannelEndedResult.
//
// The hot list and the seed statistics get the same long reply: NUM (the item count), DATALEN,
// ZIP 1 and UPDSTAMP, then a zlib stream of one record per item (a 4-byte big-endian body length,
// a type byte, a 4-byte big-endian XML length, then <MORVA> with TITLE (the name's stem), CLASS
// ("点播" for a file, "直播" for a channel), DUR in seconds (files only), DEGREE 3, KXS (the seed
// URL) and PIC_FMT 0). The player inflates it into a fixed buffer, so the records must fit in
// kHotListInflateLimit bytes; its response buffers cut a reply at 20,480 bytes (hot list) and
// 8,192 bytes (seed statistics), which a long list passes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/scripted_http_server.h"
#include "tests/support/service_fault_plan.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// RESULT for a segment number past a channel's end: a server fault, which the live session passes
// on and the play session ends the play with. The protocol has no gentler end of a channel.
inline constexpr int kChannelEndedResult = 6;
// RESULT for a live request the double cannot read (a bad RANGE or SEG_SEQNO).
inline constexpr int kBadRequestResult = 14;
// RESULT for an unknown SESSION_ID.
inline constexpr int kNoSessionResult = 3;
// The player inflates a list reply's records into a buffer of this size.
inline constexpr std::size_t kHotListInflateLimit = 51200;
// The only package the double serves.
inline constexpr std::string_view kPackageName = "ORVENTAL.cab";

struct ServiceDoubleOptions {
    std::filesystem::path folder;       // media files served; names come from listing its regular files
    int port = 0;                       // 0: ephemeral
    std::vector<std::string> liveFrom;  // names of folder files cut into live channels (channel = file stem)
    int segmentSeconds = 2;             // ffmpeg -segment_time
    std::string segmentFormat = "flv";  // "flv" or "mp4" (mp4 with movflags +faststart)
    int liveSegmentLimit = 0;           // 0: a channel ends after its last segment; else it loops until
                                        // this many numbers were served
    // The hot list: names of folder files and channels, in reply order. Unset: every file, then
    // every channel, in name order (as ItemLines lists them).
    std::optional<std::vector<std::string>> hotList;
    int updateStamp = 1;               // UPDSTAMP of the list replies (SetUpdateStamp changes it)
    std::string updateTag = "R";       // UPDATE_TAG of the update check; "N" leaves UPDATE_URL out
    std::size_t packageSize = 250000;  // bytes of the package, "MSCF" included
};

class ServiceDouble {
public:
    // Throws std::runtime_error with a clear message when the folder cannot be listed, a live name
    // is not one of its files, two channels share a name, ffmpeg cannot cut a clip, the hot list
    // names an unknown item or would not fit kHotListInflateLimit, the package is shorter than its
    // 4-byte signature, or the port cannot be bound.
    explicit ServiceDouble(ServiceDoubleOptions options);
    ~ServiceDouble();
    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    int Port() const;
    std::string MediaUrl(const std::string& name) const;    // http://127.0.0.1:P/media/NAME (percent-encoded)
    std::string SeedUrl(const std::string& name) const;     // http://127.0.0.1:P/seed/NAME.kxs
    std::string LiveUrl(const std::string& channel) const;  // http://127.0.0.1:P/live/CH
    std::string ServerAddress() const;  // "127.0.0.1:P", where the list and update requests post
    std::string PackageUrl() const;     // http://127.0.0.1:P/pkg/ORVENTAL.cab
    // "MSCF" and a fixed pattern, packageSize bytes.
    const std::string& PackageBytes() const;
    // The records of the list replies before compression (files are probed for DUR).
    std::string HotListPayload() const;
    void SetUpdateStamp(int stamp);
    // "media URL" and "seed URL" for each folder file, then "live URL" and "seed URL" for each
    // channel, in name order.
    std::vector<std::string> ItemLines() const;
    std::vector<std::string> FileNames() const;
    std::vector<std::string> Channels() const;
    // The bytes of each segment of a channel; throws std::out_of_range for an unknown channel.
    const std::vector<std::string>& LiveSegments(const std::string& channel) const;
    // SEG_DURATION of each segment, in milliseconds.
    const std::vector<int>& LiveSegmentDurations(const std::string& channel) const;
    // The seed file served for a folder file or a channel (as SeedUrl names it); empty for others.
    std::string SeedFile(const std::string& name) const;
    // Points a player whose data folder is `dataFolder` at the double: its test.xml (read while
    // TOVALU_TEST is set), the folder made when missing.
    void WriteTestXml(const std::filesystem::path& dataFolder) const;

    void AddFault(ServiceFault fault);
    // Takes every fault away: later requests are served as they should be.
    void ClearFaults();
    // Every reply is written in pieces of `bytes`, `delay` apart (unless a fault paces it).
    void SetPaceBytes(std::size_t bytes, std::chrono::milliseconds delay);

    // Decoded POST bodies of one command, in arrival order (also those that broke a rule).
    std::vector<DecodedRequest> Log(const std::string& command) const;
    // Every request as it came, with its Range.
    std::vector<ScriptedRequest> Requests() const;
    bool WaitForLog(const std::string& command, std::size_t count, std::chrono::milliseconds timeout) const;
    // What the requests got wrong, one line each; tests expect none.
    std::vector<std::string> Violations() const;
    // Ends every connection; the double answers nothing after.
    void Stop();

private:
    struct MediaFile {
        std::filesystem::path path;
        std::uintmax_t size = 0;
    };
    // What ffprobe says of a file; asked when its seed is first served.
    struct Probe {
        int durationSeconds = 0;
        bool soundOnly = false;
    };
    struct Channel {
        std::string fileName;  // the folder file it was cut from
        std::vector<std::string> segments;
        std::vector<int> durationsMs;
    };
    // A reply before the HTTP faults: a body served with Range (GET) or a whole framed body (POST).
    struct Planned {
        int status = 200;  // anything else: an empty reply with that status
        bool ranged = false;
        std::shared_ptr<const std::string> body;
        std::size_t headerBytes = 0;  // framed header after the HTTP head, for HeaderDrip
    };

    // One item of the hot list.
    struct HotListItem {
        std::string name;  // a folder file or a channel
        bool live = false;
    };
    // The list replies' payload, made at first use.
    struct HotList {
        std::string records;
        std::string deflated;
    };

    // service_double.cpp
    void ListFolder();
    std::string BaseUrl() const;
    std::string SeedXml(const std::string& name) const;
    std::shared_ptr<const std::string> FileBytes(const std::string& name);
    ScriptedReply Route(const ScriptedRequest& request);
    Planned ServeGet(const std::string& path, const std::vector<ServiceFault>& faults);
    // Adds the problems to the violations and the request to its command's log, then wakes WaitForLog.
    void Record(const ScriptedRequest& request, const std::string& path, std::optional<DecodedRequest> logged,
                const std::vector<std::string>& problems);

    // service_double_media.cpp
    Probe ProbeFile(const std::string& name) const;
    void CutChannel(const std::string& fileName);

    // service_double_live.cpp
    Planned ServePost(const ScriptedRequest& request, const std::optional<DecodedRequest>& decoded,
                      const std::string& path, const std::vector<ServiceFault>& faults);
    std::string StartSession(const std::string& channel);
    std::vector<std::pair<std::string, std::string>> Download(const DecodedRequest& request, const std::string& channel,
                                                              const std::vector<ServiceFault>& faults,
                                                              std::string& payload, std::vector<std::string>& problems);

    // service_double_service.cpp: the bare server address and the package.
    void ChooseHotList();
    void MakePackage();
    // Records of the list items; `widest` writes every DUR as wide as an int gets, without probing.
    std::string HotListRecords(bool widest) const;
    std::shared_ptr<const HotList> MadeHotList() const;
    Planned ServeService(const ScriptedRequest& request, const std::optional<DecodedRequest>& decoded,
                         const std::vector<ServiceFault>& faults);

    // service_double_check.cpp: what the request got wrong, one line each.
    std::vector<std::string> Check(std::string_view body, const std::optional<DecodedRequest>& decoded,
                                   const std::string& playUrl) const;

    // service_double_faults.cpp
    ScriptedReply ToHttp(const ScriptedRequest& request, const Planned& planned,
                         const std::vector<ServiceFault>& faults) const;

    ServiceDoubleOptions m_options;
    ScopedTempDir m_work;
    std::map<std::string, MediaFile> m_files;
    std::map<std::string, Channel> m_channels;
    std::vector<HotListItem> m_hotList;
    std::shared_ptr<const std::string> m_package;
    std::atomic<int> m_updateStamp{1};
    ServiceFaultPlan m_faults;

    // The connections' threads share what follows, under m_mutex.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged;
    std::map<std::string, std::vector<DecodedRequest>> m_logs;
    std::vector<std::string> m_violations;
    std::map<std::string, std::string> m_sessions;  // SESSION_ID -> channel
    int m_sessionCount = 0;
    std::map<std::string, std::shared_ptr<const std::string>> m_loaded;
    mutable std::map<std::string, Probe> m_probes;
    mutable int m_probeCount = 0;
    mutable std::shared_ptr<const HotList> m_hotListMade;
    std::size_t m_paceBytes = 0;
    std::chrono::milliseconds m_paceDelay{0};

    // Made last and stopped first: its threads call Route.
    std::unique_ptr<ScriptedHttpServer> m_server;
};

// Unreserved characters stay; every other byte becomes %XX.
std::string PercentEncode(std::string_view text);
// %XX back to bytes; empty when an escape is broken.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace testsupport
