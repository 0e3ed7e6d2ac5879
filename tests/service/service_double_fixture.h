/*
 * Builds the player's requests, sends each over a connection of its own, and hands a test the
 * reply taken apart. A request starts as an ordered list of pairs, is framed into a body, wrapped
 * in HTTP text and sent in one exchange, whose reply is read under a poll timeout. The fixture
 * writes its files into the folder first; a test must then start a double before it uses the
 * posting helpers, which take their port and URLs from it. The session and download helpers also
 * need a start with the live clip, since they speak to the channel "clip".
 */
#pragma once
// What the service double's tests share: a plain HTTP client over sockets, requests as the player
// sends them, the live clip, and a fixture whose double serves a folder of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "port/win32/process.h"
#include "port/win32/unique_fd.h"
#include "service/protocol/service_config.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace servicedoubletest {

using namespace testsupport;
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr auto kWait = std::chrono::seconds(20);
inline constexpr int kWaitMs = 20000;
// The media tests spell this size out in their expected Content-Range and seed texts, so the two
// must change together.
inline constexpr std::size_t kOffsetFileSize = 300000;

// --- a plain HTTP client -------------------------------------------------------------------------

inline port::UniqueFd Connect(int port)
{
    port::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // One check covers both calls: when socket fails, the descriptor is -1 and connect fails on it
    // too. Callers see either failure as a descriptor that is not valid.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return port::UniqueFd();
    return fd;
}

inline bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process. The call may take only part of the bytes, so
        // the loop drops what was taken and sends the rest.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

struct Reply {
    std::string head;
    std::string body;
    // Stays 0 when no whole head arrived, so it cannot be mistaken for an HTTP status.
    int status = 0;
    bool reset = false;      // the connection ended with RST
    bool ended = false;      // the connection ended (FIN or RST) before the reply was whole
    bool timedOut = false;

    std::optional<std::string> Header(const std::string& name) const
    {
        // The leading line break keeps a name from matching the tail of a longer one or text in
        // the status line. The match is case-sensitive and takes the first header of that name.
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::nullopt;
        // The 4 counts the line break before the name and the colon and space after it. The head
        // is stored with its closing blank line, so the last header also has a line break to end
        // at.
        const std::size_t start = at + 4 + name.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// Reads one reply: its head, then Content-Length bytes; without a length, up to the connection's
// end. `whole` reads on to the end in any case.
inline Reply ReadReply(int fd, bool whole = false)
{
    Reply reply;
    std::string data;
    std::optional<std::size_t> wanted;
    char buffer[65536];
    // The target counts from the start of the head, not of the body: a head of 120 bytes with
    // Content-Length 1000 gives 1120. Until a length is known the loop can end only by timeout or
    // by the connection's end.
    while (!wanted || whole || data.size() < *wanted) {
        pollfd entry{fd, POLLIN, 0};
        // The timeout starts afresh for each wait, so a slow reply that keeps moving may take
        // longer than 20 seconds in all.
        if (::poll(&entry, 1, kWaitMs) <= 0) {
            reply.timedOut = true;
            break;
        }
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            reply.reset = count < 0 && errno == ECONNRESET;
            // A reply without Content-Length sets this even when the peer closed normally, because
            // nothing else marks its end. A close after all promised bytes leaves it false.
            reply.ended = !wanted || data.size() < *wanted;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(count));
        const std::size_t end = data.find("\r\n\r\n");
        if (!wanted && end != std::string::npos) {
            // The head must be stored before the length is looked up, since Header searches this
            // field.
            reply.head = data.substr(0, end + 4);
            if (const auto length = reply.Header("Content-Length"))
                wanted = end + 4 + std::stoul(*length);
        }
    }
    // Without a complete head the raw bytes are kept in the body, so a test can still look at what
    // came.
    if (reply.head.empty()) {
        reply.body = data;
        return reply;
    }
    // The code follows the nine characters of "HTTP/1.1 "; atoi stops at the space after it.
    reply.status = std::atoi(reply.head.c_str() + 9);
    reply.body = data.substr(reply.head.size());
    // One recv may bring bytes beyond the promised length. They are cut off here, but kept when
    // `whole` is set, so that a test can see them.
    if (wanted && !whole && reply.body.size() > *wanted - reply.head.size())
        reply.body.resize(*wanted - reply.head.size());
    return reply;
}

inline std::string GetText(const std::string& path, const std::string& range = {})
{
    // The path goes in as given, so the caller percent-encodes it. The range is written without
    // its unit, as in "0-99", and an empty one leaves the header out.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (range.empty() ? "" : "Range: bytes=" + range + "\r\n") +
           "\r\n";
}

inline std::string PostText(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline Reply Exchange(int port, const std::string& request, bool whole = false)
{
    const port::UniqueFd fd = Connect(port);
    // A failed connect or send gives a default Reply: status 0 and no text, with neither `reset`
    // nor `timedOut` set.
    if (!fd.Valid() || !SendAll(fd.Get(), request))
        return {};
    return ReadReply(fd.Get(), whole);
}

inline std::string PathOf(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

// --- requests as the player sends them ----------------------------------------------------------

inline Pairs Common(const std::string& command)
{
    const bool statistics = command == "STRAVO_QUERY_HOT" || command == "STRAVO_SEEDSTAT";
    // The order is part of the request: the double reports swapped elements. These nine pairs take
    // indexes 0 to 8, and tests that edit a request by index rely on that.
    return {{"CMD", command},       {"SEQID", "11"}, {"IMEI", "356938035643809"},
            {"SN", ServiceSerialNumber()}, {"VER", "2.2.3.24"}, {"BID", "700"},
            {"PFID", "703"},         {"BSEQ", "10072022"}, {"MSGVER", statistics ? "5" : "2"}};
}

inline std::string Body(const Pairs& pairs)
{
    return ShortReply(StravoXml(pairs));  // a request is framed as a short reply is
}

inline Pairs StartPairs(const std::string& url)
{
    Pairs pairs = Common("STRAVO_START");
    pairs.emplace_back("PLAYURL", url);
    return pairs;
}

inline Pairs DownloadPairs(const std::string& session, const std::string& url, int number, const std::string& range)
{
    Pairs pairs = Common("STRAVO_DOWNLOAD");
    // SESSION_ID lands at index 9 and PLAYURL at 10, right behind the common pairs.
    pairs.insert(pairs.end(), {{"SESSION_ID", session}, {"PLAYURL", url}, {"SEG_SEQNO", std::to_string(number)}, {"RANGE", range}});
    return pairs;
}

inline std::string RangeText(long first, long last)
{
    // Both ends are inclusive, so (0, 99) asks for 100 bytes. The closing newline belongs to the
    // value; the double answers a range without it as a bad request.
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\n";
}

// Child elements written into a record element's text (StravoXml writes text verbatim).
inline std::string Nested(const Pairs& children)
{
    // Nothing is escaped here, so a text holding markup characters would change the structure of
    // the request.
    std::string xml;
    for (const auto& [name, text] : children)
        xml += "<" + name + ">" + text + "</" + name + ">";
    return xml;
}

inline Pairs MediaRecord(const std::string& his)
{
    return {{"HIS", his},          {"RESULT", "0"},        {"STATUS", "1"},    {"OPENTYPE", "2"},
            {"KEY", "k1"},         {"SRCKEY", "s1"},       {"PLAYURL", "http://127.0.0.1/media/a.mp4"},
            {"FILENAME", "a.kxs"}, {"CTIME", "1700000000"}, {"MODE", "0"},     {"TYPE", "0"},
            {"V_VER", "2"},        {"FPS", "25"},          {"SIZE", "123456"}, {"DURATION", "-1"},
            {"RESOLUTION", "320*240"}, {"TITLE", "a"}};
}

inline Pairs PlayStatRecord()
{
    // Key, URL, file name, mode, size and frame rate equal those in MediaRecord, so both records
    // speak of one item.
    return {{"KEY", "k1"},        {"PLAYURL", "http://127.0.0.1/media/a.mp4"}, {"FILENAME", "a.kxs"},
            {"MODE", "0"},        {"SIZE", "123456"}, {"DURATION", "10"}, {"STARTTIME", "1700000000"},
            {"PLAYDUR", "9000"},  {"BKCNT", "1"},     {"BKDUR", "300"},   {"FPS", "25"},
            {"RATE", "64000"},    {"CONNCFG", "0"},   {"IAP", "1"},       {"STOP", "0"}};
}

inline Pairs UpdateRecord()
{
    return {{"TYPE", "1"}, {"P_VER", "2.2.3.24"}, {"STATUS", "0"}};
}

// A seed-statistics request with three history records, play statistics, two update records, a
// stamp and a client description.
inline Pairs SeedStatPairs()
{
    Pairs pairs = Common("STRAVO_SEEDSTAT");
    pairs.insert(pairs.end(), {{"MEDIA", Nested(MediaRecord("0"))},
                               {"MEDIA", Nested(MediaRecord("1"))},
                               {"MEDIA", Nested(MediaRecord("1"))},
                               {"P_MEDIA", Nested(PlayStatRecord())},
                               {"UPD", Nested(UpdateRecord())},
                               {"UPD", Nested(UpdateRecord())},
                               {"UPDSTAMP", "4"},
                               {"SCRN", "176x208"},
                               {"MODEL", "N73"},
                               {"FR", "2.2.3.24"}});
    return pairs;
}

inline Pairs UpdateCheckPairs(const std::string& kind = "1", const std::string& type = "1")
{
    Pairs pairs = Common("STRAVO_CHKUPDATE");
    pairs.insert(pairs.end(), {{"REQID", kind}, {"UPD_TYPE", type}});
    return pairs;
}

// The records of a list reply, inflated as the player does: into a buffer of 51,200 bytes.
inline std::optional<std::string> Inflate(const std::string& payload)
{
    std::string out(kHotListInflateLimit, '\0');
    // On entry this is the room in the buffer, on return the bytes written. Records that inflate
    // to more than the limit make uncompress fail, and the caller gets no value, not a shortened
    // list.
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
                   static_cast<uLong>(payload.size())) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

// --- fixtures -----------------------------------------------------------------------------------

inline void RunFfmpeg(const std::vector<std::string>& arguments)
{
    const auto pid = port::StartProcess("ffmpeg", arguments);
    // A fatal assertion leaves only this function. The caller runs on with the test marked as
    // failed, and may find no output file.
    ASSERT_TRUE(pid) << "cannot start ffmpeg";
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(120));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ffmpeg failed";
}

// 10 s of H.264 Baseline + AAC with a key frame every 2 s: five live segments.
inline const std::filesystem::path& LiveClip()
{
    // Both statics live until the process ends, so ffmpeg makes the clip once for all tests that
    // use it. The directory is declared first and so outlives the path into it.
    static ScopedTempDir dir;
    static const std::filesystem::path clip = [] {
        const std::filesystem::path path = dir / "clip.mp4";
        // At 25 frames a second a key frame every 50 frames falls every 2 s. The minimum interval
        // of 50 and the scene-cut threshold of 0 keep ffmpeg from adding others, which would shift
        // the segment cuts.
        RunFfmpeg({"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=25:duration=10", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264", "-profile:v", "baseline",
                   "-pix_fmt", "yuv420p", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-c:a", "aac",
                   "-shortest", path.string()});
        return path;
    }();
    return clip;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes)
{
    // The stream is a temporary, so the file is flushed and closed before this function returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ServiceDoubleTest : public ::testing::Test {
protected:
    ServiceDoubleTest()
    {
        WriteBytes(m_folder / "offsets.bin", MakeOffsetFile(kOffsetFileSize));
        // The name holds a space, an ampersand and a percent sign, which its URL must carry
        // encoded.
        WriteBytes(m_folder / "a b&c%.bin", MakeOffsetFile(1000));
    }

    // A double over the folder; with `live`, the clip is in it too and cut into a channel "clip".
    ServiceDouble& Start(bool live = false, int liveSegmentLimit = 0, const std::string& segmentFormat = "flv")
    {
        ServiceDoubleOptions options;
        options.folder = m_folder.path();
        if (live) {
            // A test may start a double more than once over the same folder; without overwriting,
            // the second copy would throw. The limit and the format count only when `live` is set.
            std::filesystem::copy_file(LiveClip(), m_folder / "clip.mp4", std::filesystem::copy_options::overwrite_existing);
            options.liveFrom = {"clip.mp4"};
            options.liveSegmentLimit = liveSegmentLimit;
            options.segmentFormat = segmentFormat;
        }
        // This destroys any earlier double, so references taken from a previous start are dead
        // from here on.
        m_double = std::make_unique<ServiceDouble>(options);
        return *m_double;
    }

    ServiceDoubleOptions Options() const
    {
        ServiceDoubleOptions options;
        options.folder = m_folder.path();
        return options;
    }

    ServiceDouble& StartWith(ServiceDoubleOptions options)
    {
        m_double = std::make_unique<ServiceDouble>(std::move(options));
        return *m_double;
    }

    // A request to the bare server address, as the list and update requests post.
    Reply PostService(const Pairs& pairs)
    {
        return Exchange(m_double->Port(), PostText("/", Body(pairs)));
    }

    Reply Post(const Pairs& pairs, const std::string& channel = "clip")
    {
        return Exchange(m_double->Port(), PostText(PathOf(m_double->LiveUrl(channel)), Body(pairs)));
    }

    std::string StartSession()
    {
        // The double must have been started live, or there is no channel "clip" to ask.
        const Reply reply = Post(StartPairs(m_double->LiveUrl("clip")));
        const auto decoded = DecodeRequest(reply.body);
        EXPECT_TRUE(decoded) << reply.head;
        return decoded ? decoded->Value("SESSION_ID").value_or("") : "";
    }

    std::optional<DecodedLongReply> Download(const std::string& session, int number, const std::string& range)
    {
        const Reply reply = Post(DownloadPairs(session, m_double->LiveUrl("clip"), number, range));
        // Refusals such as an ended channel also come with status 200; the outcome is in RESULT.
        EXPECT_EQ(reply.status, 200) << reply.head;
        return DecodeLongReply(reply.body);
    }

    // Declared before the double, so that it is destroyed after it and the folder exists for as
    // long as it is served.
    ScopedTempDir m_folder;
    std::unique_ptr<ServiceDouble> m_double;
};

}  // namespace servicedoubletest
