// The service double itself, spoken to with plain sockets and the test framing helpers: what it
// serves, what it refuses, how it checks requests and how its faults look on the wire; and the
// servicedouble program around it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "port/win32/unique_fd.h"
#include "service/protocol/service_config.h"
#include "tests/support/file_text.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

// POSIX leaves the declaration of this variable to the program. Program copies its entries into
// the environment of the child it starts.
extern char** environ;

namespace {

using namespace testsupport;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr auto kWait = std::chrono::seconds(20);
// The limit for one wait in poll, not for a whole reply: whatever arrives starts the time anew, so
// a slowly dripped reply may take longer in total.
constexpr int kWaitMs = 20000;
// The expected headers in the range and transport tests spell this size out as 300000, so the two
// have to change together.
constexpr std::size_t kOffsetFileSize = 300000;

// --- a plain HTTP client -------------------------------------------------------------------------

port::UniqueFd Connect(int port)
{
    // Close-on-exec keeps the socket out of the programs that the tests start. A copy held by a
    // child would keep the connection open after the test has closed its own.
    port::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed socket() ends here as well, since connect then gets a bad descriptor. The caller
    // sees an invalid UniqueFd in both cases, and fd closes itself on the way out.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return port::UniqueFd();
    return fd;
}

// Repeats send until the view is empty, because a single call may take just part of the bytes.
// False means that the peer is gone or the send failed; how much went out by then is not reported.
bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL a connection closed by the double would raise SIGPIPE and end the
        // test process instead of returning an error.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// What ReadReply found out about one reply. A status of 0 means that no complete head arrived, as
// after a failed connection; the bytes that did arrive are then in body.
struct Reply {
    std::string head;
    std::string body;
    int status = 0;
    bool reset = false;      // the connection ended with RST
    bool ended = false;      // the connection ended (FIN or RST) before the reply was whole
    bool timedOut = false;

    // Finds a header by its exact spelling, case included, followed by a colon and one space. The
    // leading line break in the search keeps a name from matching in the middle of another one or
    // in the status line.
    std::optional<std::string> Header(const std::string& name) const
    {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::nullopt;
        // Skips the line break, the name and the ": ", which are 2 + 14 + 2 = 18 characters for
        // Content-Length.
        const std::size_t start = at + 4 + name.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// Reads one reply: its head, then Content-Length bytes; without a length, up to the connection's
// end. `whole` reads on to the end in any case.
Reply ReadReply(int fd, bool whole = false)
{
    Reply reply;
    std::string data;
    // The length of head and body together, known once the head is in: a head of 120 bytes and a
    // Content-Length of 1000 give 1120. It stays unset for a reply without a length.
    std::optional<std::size_t> wanted;
    char buffer[65536];
    while (!wanted || whole || data.size() < *wanted) {
        pollfd entry{fd, POLLIN, 0};
        // An error from poll is treated like a timeout.
        if (::poll(&entry, 1, kWaitMs) <= 0) {
            reply.timedOut = true;
            break;
        }
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            // errno is looked at after a negative count, where recv has set it; a count of 0 is an
            // orderly close and leaves it alone.
            reply.reset = count < 0 && errno == ECONNRESET;
            reply.ended = !wanted || data.size() < *wanted;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(count));
        // Searches all the data so far, since the blank line can be split between two reads.
        const std::size_t end = data.find("\r\n\r\n");
        if (!wanted && end != std::string::npos) {
            // The head must be stored before the next line, because Header searches reply.head.
            reply.head = data.substr(0, end + 4);
            if (const auto length = reply.Header("Content-Length"))
                wanted = end + 4 + std::stoul(*length);
        }
    }
    // Without a blank line there is no status line to trust, so the bytes are handed over as the
    // body for the caller to look at and status stays 0.
    if (reply.head.empty()) {
        reply.body = data;
        return reply;
    }
    // "HTTP/1.1 " is nine characters long, so the status code starts at index 9.
    reply.status = std::atoi(reply.head.c_str() + 9);
    reply.body = data.substr(reply.head.size());
    // Bytes after the announced length belong to something else on the connection and are cut off.
    // With `whole` they stay, which lets the Twice fault show its second reply.
    if (wanted && !whole && reply.body.size() > *wanted - reply.head.size())
        reply.body.resize(*wanted - reply.head.size());
    return reply;
}

// The range is given without its unit, as in "0-99", and an empty one leaves the header out. The
// path goes in as it is, so the caller has to percent-encode it.
std::string GetText(const std::string& path, const std::string& range = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (range.empty() ? "" : "Range: bytes=" + range + "\r\n") +
           "\r\n";
}

// Content-Length counts bytes, which size() gives for UTF-8 and for framed bodies that contain
// zero bytes.
std::string PostText(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// One request on a connection of its own, which closes when the function returns. A failed connect
// or send yields an empty Reply with status 0, so the status check in the test fails rather than
// the helper.
Reply Exchange(int port, const std::string& request, bool whole = false)
{
    const port::UniqueFd fd = Connect(port);
    if (!fd.Valid() || !SendAll(fd.Get(), request))
        return {};
    return ReadReply(fd.Get(), whole);
}

std::string PathOf(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

// --- requests as the player sends them ----------------------------------------------------------

Pairs Common(const std::string& command)
{
    // These two commands carry message version 5 and the others 2; the rule tests below swap the
    // values and expect a violation that names MSGVER. The nine pairs keep indexes 0 to 8, with
    // MSGVER last, and the edits in those tests count on that.
    const bool statistics = command == "STRAVO_QUERY_HOT" || command == "STRAVO_SEEDSTAT";
    return {{"CMD", command},       {"SEQID", "11"}, {"IMEI", "356938035643809"},
            {"SN", ServiceSerialNumber()}, {"VER", "2.2.3.24"}, {"BID", "700"},
            {"PFID", "703"},         {"BSEQ", "10072022"}, {"MSGVER", statistics ? "5" : "2"}};
}

std::string Body(const Pairs& pairs)
{
    return ShortReply(StravoXml(pairs));  // a request is framed as a short reply is
}

// PLAYURL follows the common pairs at index 9. The same URL decides where the request is posted,
// since a start request belongs at the channel's own address.
Pairs StartPairs(const std::string& url)
{
    Pairs pairs = Common("STRAVO_START");
    pairs.emplace_back("PLAYURL", url);
    return pairs;
}

// The added pairs take indexes 9 to 12, so PLAYURL is at 10, where a rule test erases it. A number
// of -1 asks for the live edge; the range comes from RangeText.
Pairs DownloadPairs(const std::string& session, const std::string& url, int number, const std::string& range)
{
    Pairs pairs = Common("STRAVO_DOWNLOAD");
    pairs.insert(pairs.end(), {{"SESSION_ID", session}, {"PLAYURL", url}, {"SEG_SEQNO", std::to_string(number)}, {"RANGE", range}});
    return pairs;
}

// Both ends are included, so 0 and 99 ask for 100 bytes. The newline is part of the value: the
// same text without it is recorded as a violation and refused.
std::string RangeText(long first, long last)
{
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\n";
}

// Child elements written into a record element's text (StravoXml writes text verbatim).
std::string Nested(const Pairs& children)
{
    // Neither names nor text are escaped here, so a value with "&" or "<" would change the XML
    // instead of being carried by it.
    std::string xml;
    for (const auto& [name, text] : children)
        xml += "<" + name + ">" + text + "</" + name + ">";
    return xml;
}

// The children of one MEDIA element in the order the double checks. HIS is "0" in the first record
// of a request and "1" in the later ones. Rule tests reach into it by index: 0 is HIS, 8 is CTIME,
// and pop_back drops TITLE.
Pairs MediaRecord(const std::string& his)
{
    return {{"HIS", his},          {"RESULT", "0"},        {"STATUS", "1"},    {"OPENTYPE", "2"},
            {"KEY", "k1"},         {"SRCKEY", "s1"},       {"PLAYURL", "http://127.0.0.1/media/a.mp4"},
            {"FILENAME", "a.kxs"}, {"CTIME", "1700000000"}, {"MODE", "0"},     {"TYPE", "0"},
            {"V_VER", "2"},        {"FPS", "25"},          {"SIZE", "123456"}, {"DURATION", "-1"},
            {"RESOLUTION", "320*240"}, {"TITLE", "a"}};
}

// The children of P_MEDIA. The double tells the two kinds of record apart: a MediaRecord in this
// place, or one extra child after these, is a violation.
Pairs PlayStatRecord()
{
    return {{"KEY", "k1"},        {"PLAYURL", "http://127.0.0.1/media/a.mp4"}, {"FILENAME", "a.kxs"},
            {"MODE", "0"},        {"SIZE", "123456"}, {"DURATION", "10"}, {"STARTTIME", "1700000000"},
            {"PLAYDUR", "9000"},  {"BKCNT", "1"},     {"BKDUR", "300"},   {"FPS", "25"},
            {"RATE", "64000"},    {"CONNCFG", "0"},   {"IAP", "1"},       {"STOP", "0"}};
}

// The children of UPD. Their order counts, and a rule test that puts P_VER ahead of TYPE expects a
// violation.
Pairs UpdateRecord()
{
    return {{"TYPE", "1"}, {"P_VER", "2.2.3.24"}, {"STATUS", "0"}};
}

// A seed-statistics request with three history records, play statistics, two update records, a
// stamp and a client description.
Pairs SeedStatPairs()
{
    // Nine common pairs and ten more make 19. The tests edit them by index from 0: MEDIA 9 to 11,
    // P_MEDIA 12, UPD 13 and 14, UPDSTAMP 15, SCRN 16, MODEL 17, FR 18.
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

// `kind` becomes REQID and `type` UPD_TYPE. "0" and "1" pass as REQID while "2" is recorded; a
// type has to be a number, so "one" is recorded.
Pairs UpdateCheckPairs(const std::string& kind = "1", const std::string& type = "1")
{
    Pairs pairs = Common("STRAVO_CHKUPDATE");
    pairs.insert(pairs.end(), {{"REQID", kind}, {"UPD_TYPE", type}});
    return pairs;
}

// The records of a list reply, inflated as the player does: into a buffer of 51,200 bytes.
std::optional<std::string> Inflate(const std::string& payload)
{
    // The buffer keeps this one size on purpose: records that inflate to more make uncompress
    // fail, and the test then reports a list that the player could not read.
    std::string out(kHotListInflateLimit, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, to which
    // `out` is then cut.
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
                   static_cast<uLong>(payload.size())) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

// The first byte weighs most: 00 00 C3 50 gives 195 * 256 + 80 = 50000. It reads four bytes
// without a check of its own, so at + 4 must not pass the end.
std::uint32_t ReadBigEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Going through unsigned char keeps C3 at 195. As a signed char it would become -61, and the
    // OR would set the bits above it as well.
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Each record's MORVA children, name and text, read by the record layout; an empty list for a
// record that breaks it.
std::vector<Pairs> ReadRecords(const std::string& records)
{
    std::vector<Pairs> items;
    std::size_t at = 0;
    // The fixed part takes nine bytes: the body length, one byte that is skipped, and the XML
    // length. The body length counts from the skipped byte on, so it is 5 more than the XML
    // length, and a record takes 4 + body bytes in all.
    while (at + 9 <= records.size()) {
        const std::uint32_t body = ReadBigEndian(records, at);
        const std::uint32_t xmlLength = ReadBigEndian(records, at + 5);
        // The order of the tests matters, since body - 5 would wrap round for a body below 5. A
        // failure here gives up the whole list and returns a single empty entry, because the start
        // of the next record is no longer known.
        if (body < 5 || xmlLength != body - 5 || at + 4 + body > records.size())
            return {{}};
        TiXmlDocument document;
        // The encoding is forced to UTF-8, as the records carry Chinese text in CLASS and no
        // declaration is relied on.
        document.Parse(records.substr(at + 9, xmlLength).c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* root = document.RootElement();
        // Left empty for XML that cannot be read or has a root other than MORVA; the hot list test
        // prints such an entry as "(broken)".
        Pairs item;
        if (root && std::string(root->Value()) == "MORVA")
            for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
                item.emplace_back(child->Value(), child->GetText() ? child->GetText() : "");
        items.push_back(item);
        at += 4 + body;
    }
    // A remainder too short for another record is reported as one more, empty entry, so the good
    // records stay visible in the failure message.
    if (at != records.size())
        items.push_back({});
    return items;
}

// --- fixtures -----------------------------------------------------------------------------------

void RunFfmpeg(const std::vector<std::string>& arguments)
{
    // The ASSERTs leave this function alone, not the test that called it: a failure is recorded
    // and the caller goes on without the output file.
    const auto pid = port::StartProcess("ffmpeg", arguments);
    ASSERT_TRUE(pid) << "cannot start ffmpeg";
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(120));
    // A timeout, a death by signal and a non-zero exit code are all failures here. WEXITSTATUS has
    // a meaning once WIFEXITED holds, hence the order.
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ffmpeg failed";
}

// 10 s of H.264 Baseline + AAC with a key frame every 2 s: five live segments.
const std::filesystem::path& LiveClip()
{
    // Declared before `clip`, whose initialiser writes into it. As a static it outlives the single
    // tests, so the file is still there for each copy that Start makes.
    static ScopedTempDir dir;
    // Encoded once, on the first call, and then shared by the tests of this process.
    static const std::filesystem::path clip = [] {
        const std::filesystem::path path = dir / "clip.mp4";
        // 25 frames a second with a key frame every 50 frames puts a cut point every 2 s, hence
        // five segments in 10 s. The minimum interval of 50 and the scene threshold of 0 keep the
        // encoder from adding key frames in between, which would change that count.
        RunFfmpeg({"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=25:duration=10", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264", "-profile:v", "baseline",
                   "-pix_fmt", "yuv420p", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-c:a", "aac",
                   "-shortest", path.string()});
        return path;
    }();
    return clip;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes)
{
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a double is started over the folder.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own folder with two files and room for one double. Start and StartWith build
// the double and put it into m_double, and the request helpers talk to whatever is there, so one
// of the two has to come first. Building another one destroys the former, and references to it or
// to its segments must not be used after that.
class ServiceDoubleTest : public ::testing::Test {
protected:
    ServiceDoubleTest()
    {
        // The two names and sizes are known to the tests. The second one has a space, "&" and "%",
        // which makes it depend on correct percent-encoding in URLs.
        WriteBytes(m_folder / "offsets.bin", MakeOffsetFile(kOffsetFileSize));
        WriteBytes(m_folder / "a b&c%.bin", MakeOffsetFile(1000));
    }

    // A double over the folder; with `live`, the clip is in it too and cut into a channel "clip".
    ServiceDouble& Start(bool live = false, int liveSegmentLimit = 0, const std::string& segmentFormat = "flv")
    {
        ServiceDoubleOptions options;
        options.folder = m_folder.path();
        if (live) {
            // Overwriting is needed because a test may start more than one live double over the
            // same folder; without it the second copy would throw.
            std::filesystem::copy_file(LiveClip(), m_folder / "clip.mp4", std::filesystem::copy_options::overwrite_existing);
            options.liveFrom = {"clip.mp4"};
            // 0 lets the channel end after its own segments. A larger number makes it loop until
            // that many have been offered.
            options.liveSegmentLimit = liveSegmentLimit;
            options.segmentFormat = segmentFormat;
        }
        // The new double is built before the old one is destroyed, and if its constructor throws,
        // the old one stays.
        m_double = std::make_unique<ServiceDouble>(options);
        return *m_double;
    }

    // Covers just the folder, for tests that set one more option and pass the result to StartWith.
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
        // Uses "/" as the path. The same requests posted to a channel's URL are answered with 404
        // and recorded.
        return Exchange(m_double->Port(), PostText("/", Body(pairs)));
    }

    // Posts to the path of the channel's live URL, where the start and download requests belong.
    Reply Post(const Pairs& pairs, const std::string& channel = "clip")
    {
        return Exchange(m_double->Port(), PostText(PathOf(m_double->LiveUrl(channel)), Body(pairs)));
    }

    // Needs a double with the channel "clip". It returns an empty string on failure and uses
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    std::string StartSession()
    {
        const Reply reply = Post(StartPairs(m_double->LiveUrl("clip")));
        // The answer to a start request is a short reply, which is framed like a request.
        const auto decoded = DecodeRequest(reply.body);
        EXPECT_TRUE(decoded) << reply.head;
        return decoded ? decoded->Value("SESSION_ID").value_or("") : "";
    }

    // Returns the decoded reply, or nothing when the framing is broken, so that fault tests can
    // look at both. The URL is that of "clip", whatever session is passed.
    std::optional<DecodedLongReply> Download(const std::string& session, int number, const std::string& range)
    {
        const Reply reply = Post(DownloadPairs(session, m_double->LiveUrl("clip"), number, range));
        EXPECT_EQ(reply.status, 200) << reply.head;
        return DecodeLongReply(reply.body);
    }

    // Declared before m_double and so destroyed after it: the double goes while its folder still
    // exists.
    ScopedTempDir m_folder;
    std::unique_ptr<ServiceDouble> m_double;
};

// --- files, names and seeds ---------------------------------------------------------------------

TEST_F(ServiceDoubleTest, MediaGetsHonourRangeAgainstTheRightFile)
{
    ServiceDouble& service = Start();
    struct Case {
        std::string name;
        std::string range;
        int status;
        std::size_t first;
        std::size_t length;
        std::string contentRange;
    };
    const std::size_t size = kOffsetFileSize;
    // The end of a range is cut to the file: 299990-400000 yields bytes 299990 to 299999, ten of
    // them. A start at 300000 lies past the last byte and gets 416 with the bare size.
    for (const Case& c : std::vector<Case>{
             {"offsets.bin", "", 200, 0, size, ""},
             {"offsets.bin", "1000-1999", 206, 1000, 1000, "bytes 1000-1999/300000"},
             {"offsets.bin", "299990-400000", 206, 299990, 10, "bytes 299990-299999/300000"},
             {"offsets.bin", "300000-300010", 416, 0, 0, "bytes */300000"},
             {"a b&c%.bin", "10-19", 206, 10, 10, "bytes 10-19/1000"},
         }) {
        SCOPED_TRACE(c.name + " " + c.range);
        const Reply reply = Exchange(service.Port(), GetText(PathOf(service.MediaUrl(c.name)), c.range));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Range").value_or(""), c.contentRange);
        ASSERT_EQ(reply.body.size(), c.length);
        // The contents follow from the offset, so bytes taken from the wrong place are found and
        // not just a wrong count. For 416 the length is 0 and nothing is compared.
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), c.first));
    }
    // The space becomes %20, "&" %26 and "%" itself %25.
    EXPECT_EQ(service.MediaUrl("a b&c%.bin"), "http://127.0.0.1:" + std::to_string(service.Port()) + "/media/a%20b%26c%25.bin");
}

TEST_F(ServiceDoubleTest, NamesOutsideTheFolderTableAreNotFound)
{
    // The link, the subfolder and the outside file exist before the double is built. The two names
    // expected at the end therefore show that they were left out, not that they came too late.
    ScopedTempDir outside;
    WriteBytes(outside / "secret.bin", MakeOffsetFile(100));
    std::filesystem::create_symlink(outside / "secret.bin", m_folder / "link.bin");
    std::filesystem::create_directory(m_folder / "sub");
    WriteBytes(m_folder / "sub" / "inner.bin", MakeOffsetFile(100));
    // A path from the folder to the outside file, starting with "..". It is tried both plain and
    // percent-encoded below.
    const std::string up = std::filesystem::relative(outside / "secret.bin", m_folder.path()).string();
    ServiceDouble& service = Start();

    // Some of these point at files that do exist: the link's target, the file in the subfolder,
    // and offsets.bin reached by leaving the folder and coming back. They get 404 because their
    // names are not in the table. "/media/offsets.bin%" ends in an unfinished escape, and
    // "/live/offsets" names a channel that was not set up.
    for (const std::string& path : std::vector<std::string>{"/media/link.bin", "/seed/link.bin.kxs", "/media/sub", "/media/sub/inner.bin",
                                    "/media/sub%2Finner.bin", "/media/" + up, "/media/" + PercentEncode(up),
                                    "/media/..%2F" + m_folder.path().filename().string() + "%2Foffsets.bin",
                                    "/media/%2e%2e", "/media/offsets.bin%", "/media/", "/live/offsets", "/other"}) {
        SCOPED_TRACE(path);
        const Reply reply = Exchange(service.Port(), GetText(path));
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("MORVA"), std::string::npos);
    }
    EXPECT_EQ(service.FileNames(), (std::vector<std::string>{"a b&c%.bin", "offsets.bin"}));
}

TEST_F(ServiceDoubleTest, SeedFilesNameTheirMediaAndMode)
{
    // Sound without pictures, the one case below that expects type "1".
    RunFfmpeg({"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac", (m_folder / "tone.m4a").string()});
    ServiceDouble& service = Start(true);
    // Read from the disk, since the size of an encoded file depends on the encoder.
    const auto sizeOf = [&](const char* name) { return std::to_string(std::filesystem::file_size(m_folder / name)); };
    struct Case {
        std::string name;
        std::string mode;
        std::string type;
        std::string url;
        std::string size;
        std::string duration;
    };
    // "clip.mp4" is the file and "clip" the channel cut from it. The channel has mode "1", the
    // live URL, and "0" for both size and duration.
    for (const Case& c : std::vector<Case>{{"offsets.bin", "0", "0", service.MediaUrl("offsets.bin"), "300000", "0"},
                                           {"clip.mp4", "0", "0", service.MediaUrl("clip.mp4"), sizeOf("clip.mp4"), "10"},
                                           {"tone.m4a", "0", "1", service.MediaUrl("tone.m4a"), sizeOf("tone.m4a"), "3"},
                                           {"clip", "1", "0", service.LiveUrl("clip"), "0", "0"}}) {
        SCOPED_TRACE(c.name);
        // The range reaches further than the seed file, so the reply is a 206 that carries all of
        // it.
        const Reply reply = Exchange(service.Port(), GetText(PathOf(service.SeedUrl(c.name)), "0-102399"));
        ASSERT_EQ(reply.status, 206);
        ASSERT_EQ(reply.body.substr(0, kFramingMagic.size()), kFramingMagic);
        // The magic is sent in the clear and the XML after it is scrambled, so the magic is cut
        // off before ScrambleText makes the rest readable.
        const std::string xml = ScrambleText(std::string_view(reply.body).substr(kFramingMagic.size()));
        TiXmlDocument document;
        document.Parse(xml.c_str());
        const TiXmlElement* root = document.RootElement();
        ASSERT_TRUE(root && std::string(root->Value()) == "morva") << xml;
        // A missing parent, child or text gives an empty string, so a seed without <media> fails
        // the comparisons instead of crashing the test.
        const auto text = [](const TiXmlElement* parent, const char* name) {
            const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
            return child && child->GetText() ? std::string(child->GetText()) : std::string();
        };
        EXPECT_EQ(text(root, "ver"), "1");
        EXPECT_EQ(text(root, "mode"), c.mode);
        EXPECT_EQ(text(root, "type"), c.type);
        const TiXmlElement* media = root->FirstChildElement("media");
        EXPECT_EQ(text(media, "url"), c.url);
        EXPECT_EQ(text(media, "size"), c.size);
        EXPECT_EQ(text(media, "duration"), c.duration);
    }
}

// --- live channels ------------------------------------------------------------------------------

// The first picture of an FLV segment: its time, or -1 when there is none.
long FirstVideoTime(const std::string& flv)
{
    std::size_t at = 9 + 4;  // the file header and the first previous-tag size
    // Eleven bytes is the length of a tag header; with fewer left there is no further tag to read.
    while (at + 11 <= flv.size()) {
        // Indexes count from the start of the current tag. The step through unsigned char keeps
        // high bytes positive.
        const auto byte = [&](std::size_t i) { return static_cast<long>(static_cast<unsigned char>(flv[at + i])); };
        const long size = byte(1) << 16 | byte(2) << 8 | byte(3);
        // Tag type 9 is video. The time is stored out of order: bytes 4 to 6 are the lower 24 bits
        // and byte 7 the upper 8, so 00 07 D0 00 is 2000 ms.
        if (byte(0) == 9)
            return byte(7) << 24 | byte(4) << 16 | byte(5) << 8 | byte(6);
        // Steps over the header, the data and the four-byte size that follows a tag: 11 + 100 + 4
        // = 115 for 100 bytes of data.
        at += 11 + static_cast<std::size_t>(size) + 4;
    }
    return -1;
}

TEST_F(ServiceDoubleTest, ChannelsAreCutIntoStandaloneSegments)
{
    for (const std::string format : {"flv", "mp4"}) {
        SCOPED_TRACE(format);
        ServiceDouble& service = Start(true, 0, format);
        // These refer into the current double and are read before the next round's Start replaces
        // it.
        const auto& segments = service.LiveSegments("clip");
        const auto& durations = service.LiveSegmentDurations("clip");
        // 10 s of clip with a key frame every 2 s. This has to be an ASSERT, as the loop below
        // indexes the durations by the segment number.
        ASSERT_EQ(segments.size(), 5u);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(durations[i], 2000, 100);
            if (format == "flv") {
                EXPECT_EQ(segments[i].substr(0, 3), "FLV");
                EXPECT_EQ(FirstVideoTime(segments[i]), 0) << "the segment's time does not start at 0";
            } else {
                // An MP4 file starts with a four-byte box size, so the type of the first box is at
                // index 4.
                EXPECT_EQ(segments[i].substr(4, 4), "ftyp");
                // With moov ahead of mdat a segment can be played while it is still arriving.
                EXPECT_LT(segments[i].find("moov"), segments[i].find("mdat")) << "the index is not first";
            }
        }
        // The channel comes after the files, so its seed is the last line.
        EXPECT_EQ(service.ItemLines().back(), "seed " + service.SeedUrl("clip"));
    }
}

TEST_F(ServiceDoubleTest, StartThenDownloadWalksTheSegments)
{
    ServiceDouble& service = Start(true);
    const auto& segments = service.LiveSegments("clip");
    const std::string session = StartSession();
    ASSERT_FALSE(session.empty());

    // The live edge: segment 0, and the number to ask next.
    auto reply = Download(session, -1, RangeText(0, 307199));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["RESULT"], "0");
    EXPECT_EQ(reply->values["SEG_SEQNO"], "1");
    EXPECT_EQ(reply->values["SEG_SIZE"], std::to_string(segments[0].size()));
    // The request allows 307,200 bytes; substr stops at the segment's end, as the reply must when
    // the segment is shorter.
    EXPECT_EQ(reply->payload, segments[0].substr(0, 307200));

    // A later range of another segment.
    reply = Download(session, 3, RangeText(100, 199));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["SEG_SEQNO"], "4");
    EXPECT_EQ(reply->payload, segments[3].substr(100, 100));

    struct Case {
        std::string session;
        int number;
        int result;
    };
    // The channel has segments 0 to 4, so 5 is past its end. The second case asks for a segment
    // that exists but with a session that was not started. The two are told apart by RESULT and
    // carry no data.
    for (const Case& c : std::vector<Case>{{session, 5, kChannelEndedResult}, {"999", 1, kNoSessionResult}}) {
        SCOPED_TRACE(c.number);
        reply = Download(c.session, c.number, RangeText(0, 99));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->values["RESULT"], std::to_string(c.result));
        EXPECT_TRUE(reply->payload.empty());
    }

    const auto log = service.Log("STRAVO_DOWNLOAD");
    // Two answered and two refused downloads: refused ones are logged too. They are not
    // violations, as the last check shows, because the requests themselves were well formed.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].Value("RANGE"), "bytes=0-307199\n") << "the log keeps RANGE as sent";
    EXPECT_EQ(service.Log("STRAVO_START").size(), 1u);
    EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
}

TEST_F(ServiceDoubleTest, ALoopingChannelRunsOnToItsLimit)
{
    // Five segments offered seven times over gives the numbers 0 to 6. Number 6 comes from segment
    // 6 - 5 = 1, and 7 is past the limit.
    ServiceDouble& service = Start(true, 7);
    const std::string session = StartSession();
    auto reply = Download(session, 6, RangeText(0, 49));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["RESULT"], "0");
    EXPECT_EQ(reply->payload, service.LiveSegments("clip")[1].substr(0, 50));
    reply = Download(session, 7, RangeText(0, 49));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["RESULT"], std::to_string(kChannelEndedResult));
}

TEST_F(ServiceDoubleTest, RequestsThatBreakTheRulesAreRecorded)
{
    ServiceDouble& service = Start(true);
    const std::string session = StartSession();
    const std::string url = service.LiveUrl("clip");
    // Builds a correct download request and changes the value of one pair, so whatever violation
    // follows comes from that pair.
    const auto with = [&](const std::string& name, const std::string& value) {
        Pairs pairs = DownloadPairs(session, url, 0, RangeText(0, 99));
        for (auto& [key, text] : pairs)
            if (key == name)
                text = value;
        return Body(pairs);
    };
    // Swaps SEQID and IMEI. The first pair out of place is the second one counted from 1, hence
    // "element 2".
    Pairs reordered = DownloadPairs(session, url, 0, RangeText(0, 99));
    std::swap(reordered[1], reordered[2]);
    Pairs missing = DownloadPairs(session, url, 0, RangeText(0, 99));
    missing.erase(missing.begin() + 10);  // PLAYURL
    struct Case {
        std::string body;
        std::string mentions;
        int result;  // -1: no readable reply
    };
    // Three outcomes are told apart. With result 0 the breach is recorded and the request still
    // served. A range or number that cannot be used gets kBadRequestResult. A body that cannot be
    // read at all has no long reply and gets HTTP 400. The wrong-magic case replaces the first six
    // bytes and leaves the rest of the frame intact.
    for (const Case& c : std::vector<Case>{
             {with("SEQID", "12"), "SEQID", 0},
             {with("IMEI", "35693803564380x"), "IMEI", 0},
             {with("SN", "123-4567890-12"), "SN", 0},
             {with("MSGVER", "5"), "MSGVER", 0},
             {with("VER", "2.2.3.25"), "VER", 0},
             {with("PLAYURL", url + "x"), "PLAYURL", 0},
             {with("RANGE", "bytes=0-99"), "RANGE", kBadRequestResult},
             {with("RANGE", "bytes=99-0\n"), "RANGE", kBadRequestResult},
             {with("SEG_SEQNO", "-2"), "SEG_SEQNO", kBadRequestResult},
             {Body(reordered), "element 2", 0},
             {Body(missing), "pairs", 0},
             {"MORVA\x02" + Body(DownloadPairs(session, url, 0, RangeText(0, 99))).substr(6), "magic", -1},
             {std::string(kFramingMagic) + "<STRAVO><CMD>", "XML", -1},
         }) {
        SCOPED_TRACE(c.mentions);
        // One double serves all cases and keeps its violations, so the entries from here on are
        // those of this request.
        const std::size_t before = service.Violations().size();
        const Reply reply = Exchange(service.Port(), PostText(PathOf(url), c.body));
        const auto violations = service.Violations();
        ASSERT_GT(violations.size(), before);
        bool mentioned = false;
        for (std::size_t i = before; i < violations.size(); ++i)
            mentioned = mentioned || violations[i].find(c.mentions) != std::string::npos;
        EXPECT_TRUE(mentioned) << violations.back();
        auto decoded = DecodeLongReply(reply.body);
        if (c.result < 0) {
            EXPECT_EQ(reply.status, 400);
        } else {
            ASSERT_TRUE(decoded) << reply.head;
            EXPECT_EQ(decoded->values["RESULT"], std::to_string(c.result));
        }
    }
}

// --- the server address: lists, statistics, update check, package -----------------------------

TEST_F(ServiceDoubleTest, ListRepliesCarryEveryItemWithItsSeedUrl)
{
    ServiceDouble& service = Start(true);
    // Builds the expected children in the order of the reply. A live programme is marked by an
    // empty duration, which selects the other CLASS and drops DUR; a file of unknown length has
    // "0" and keeps it.
    const auto item = [&](const std::string& title, const std::string& name, const std::string& duration) {
        Pairs attributes = {{"TITLE", title}, {"CLASS", duration.empty() ? "直播" : "点播"}};
        if (!duration.empty())
            attributes.emplace_back("DUR", duration);
        // The URL must remain the next to last pair, as the loop over the seeds below takes it
        // from size() - 2, which works with and without DUR.
        attributes.insert(attributes.end(), {{"DEGREE", "3"}, {"KXS", service.SeedUrl(name)}, {"PIC_FMT", "0"}});
        return attributes;
    };
    // Files in name order, then the channel; a live programme has no duration.
    const std::vector<Pairs> items = {item("a b&c%", "a b&c%.bin", "0"), item("clip", "clip.mp4", "10"),
                                      item("offsets", "offsets.bin", "0"), item("clip", "clip", "")};
    // Query and statistics are answered alike. Repeating the query after the statistics request
    // shows that the latter leaves the list as it was.
    for (const std::string command : {"STRAVO_QUERY_HOT", "STRAVO_SEEDSTAT", "STRAVO_QUERY_HOT"}) {
        SCOPED_TRACE(command);
        const Reply reply = PostService(command == "STRAVO_SEEDSTAT" ? SeedStatPairs() : Common(command));
        ASSERT_EQ(reply.status, 200);
        auto decoded = DecodeLongReply(reply.body);
        ASSERT_TRUE(decoded) << "not a long reply";
        EXPECT_EQ(decoded->values["NUM"], "4");
        EXPECT_EQ(decoded->values["ZIP"], "1");
        EXPECT_EQ(decoded->values["UPDSTAMP"], "1");
        // This is the compressed length; the comparison with HotListPayload() is made after
        // inflating.
        EXPECT_EQ(decoded->values["DATALEN"], std::to_string(decoded->payload.size()));
        const auto records = Inflate(decoded->payload);
        ASSERT_TRUE(records) << "the payload does not inflate into the player's buffer";
        EXPECT_EQ(*records, service.HotListPayload());
        EXPECT_EQ(ReadRecords(*records), items);
    }
    for (const Pairs& attributes : items) {
        // Follows each URL as the player would, so a list that names a seed the double does not
        // serve is noticed.
        const Reply seed = Exchange(service.Port(), GetText(PathOf(attributes[attributes.size() - 2].second)));
        EXPECT_EQ(seed.status, 200) << attributes[attributes.size() - 2].second;
    }

    // A new stamp shows in the next reply.
    service.SetUpdateStamp(9);
    auto decoded = DecodeLongReply(PostService(Common("STRAVO_QUERY_HOT")).body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->values["UPDSTAMP"], "9");
    // Two queries from the loop and one after the new stamp.
    EXPECT_EQ(service.Log("STRAVO_QUERY_HOT").size(), 3u);
    EXPECT_EQ(service.Log("STRAVO_SEEDSTAT").size(), 1u);
    EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
}

TEST_F(ServiceDoubleTest, HotListOptionNamesTheItemsInOrder)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> titles;
    };
    // The order given is the order listed, not the order of names, and a name given twice is
    // listed twice. The last case sets an empty list, which offers nothing, whereas an unset one
    // offers the folder.
    for (const Case& c : std::vector<Case>{{{"offsets.bin", "a b&c%.bin"}, {"offsets", "a b&c%"}},
                                           {{"offsets.bin", "offsets.bin"}, {"offsets", "offsets"}},
                                           {{}, {}}}) {
        SCOPED_TRACE(c.names.size());
        ServiceDoubleOptions options = Options();
        options.hotList = c.names;
        StartWith(options);
        auto decoded = DecodeLongReply(PostService(Common("STRAVO_QUERY_HOT")).body);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->values["NUM"], std::to_string(c.names.size()));
        // An empty list still has a payload that inflates, to zero bytes. That differs from the
        // NumZero fault, where the payload itself is empty.
        const auto records = Inflate(decoded->payload);
        ASSERT_TRUE(records);
        std::vector<std::string> titles;
        for (const Pairs& item : ReadRecords(*records))
            titles.push_back(item.empty() ? "(broken)" : item.front().second);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(ServiceDoubleTest, UpdateCheckAnswersWithTheTagAndThePackageUrl)
{
    // Each tag gets a double of its own, so the log starts empty and holds exactly one update
    // check per round.
    for (const std::string tag : {"R", "F", "N"}) {
        SCOPED_TRACE(tag);
        ServiceDoubleOptions options = Options();
        options.updateTag = tag;
        ServiceDouble& service = StartWith(options);
        const Reply reply = PostService(UpdateCheckPairs());
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(reply.body.substr(0, kFramingMagic.size()), kFramingMagic);
        const auto decoded = DecodeRequest(reply.body);  // a short reply reads as a request does
        ASSERT_TRUE(decoded) << "not a short reply";
        EXPECT_EQ(decoded->Value("UPDATE_TAG"), tag);
        EXPECT_EQ(decoded->Value("UPDATE_MSG"), "新版本");
        // For "N" the URL element has to be absent. Value returns an optional, so an empty element
        // would not pass as nullopt.
        EXPECT_EQ(decoded->Value("UPDATE_URL"), tag == "N" ? std::nullopt : std::optional(service.PackageUrl()));
        EXPECT_EQ(service.PackageUrl(), "http://" + service.ServerAddress() + "/pkg/ORVENTAL.cab");

        const Reply package = Exchange(service.Port(), GetText(PathOf(service.PackageUrl())));
        EXPECT_EQ(package.status, 200);
        EXPECT_EQ(package.body, service.PackageBytes());
        // The size used when packageSize is not set.
        EXPECT_EQ(package.body.size(), 250000u);
        EXPECT_EQ(package.body.substr(0, 4), "MSCF");
        ASSERT_EQ(service.Log("STRAVO_CHKUPDATE").size(), 1u);
        EXPECT_EQ(service.Log("STRAVO_CHKUPDATE")[0].Value("REQID"), "1");
        EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
    }
}

TEST_F(ServiceDoubleTest, PackageGetsHonourRange)
{
    ServiceDoubleOptions options = Options();
    options.packageSize = 5000;
    ServiceDouble& service = StartWith(options);
    const std::string& package = service.PackageBytes();
    ASSERT_EQ(package.size(), 5000u);
    EXPECT_EQ(package.substr(0, 4), "MSCF");
    // Compares two neighbouring stretches of 100 bytes. With such a period, a range that starts in
    // the wrong place could go unnoticed below.
    EXPECT_NE(package.substr(4, 100), package.substr(104, 100)) << "the pattern repeats";
    struct Case {
        std::string path;
        std::string range;
        int status;
        std::size_t first;
        std::size_t length;
        std::string contentRange;
    };
    const std::string path = PathOf(service.PackageUrl());
    // 4990-9999 is cut to the ten bytes up to 4999, and 5000-5010 starts past the last byte and
    // gets 416. The other paths show that the whole name counts: another name, another case, no
    // name, something after it, and the right name under /media.
    for (const Case& c : std::vector<Case>{{path, "", 200, 0, 5000, ""},
                                           {path, "0-3", 206, 0, 4, "bytes 0-3/5000"},
                                           {path, "1000-1999", 206, 1000, 1000, "bytes 1000-1999/5000"},
                                           {path, "4990-9999", 206, 4990, 10, "bytes 4990-4999/5000"},
                                           {path, "5000-5010", 416, 0, 0, "bytes */5000"},
                                           {"/pkg/MORVA.cab", "", 404, 0, 0, ""},
                                           {"/pkg/orvental.cab", "", 404, 0, 0, ""},
                                           {"/pkg/", "", 404, 0, 0, ""},
                                           {"/pkg/ORVENTAL.cab/x", "", 404, 0, 0, ""},
                                           {"/media/ORVENTAL.cab", "", 404, 0, 0, ""}}) {
        SCOPED_TRACE(c.path + " " + c.range);
        const Reply reply = Exchange(service.Port(), GetText(c.path, c.range));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Range").value_or(""), c.contentRange);
        // Error replies may have a body, but none of the package may be in it; the four-byte
        // signature stands in for its contents.
        if (c.status < 300)
            EXPECT_EQ(reply.body, package.substr(c.first, c.length));
        else
            EXPECT_EQ(reply.body.find("MSCF"), std::string::npos);
    }
}

TEST_F(ServiceDoubleTest, StatisticsAndUpdateRequestsThatBreakTheRulesAreRecorded)
{
    ServiceDouble& service = Start();
    // Well-formed requests leave no trace; the log keeps each record's children.
    for (const Pairs& pairs : {SeedStatPairs(), Common("STRAVO_QUERY_HOT"), UpdateCheckPairs("0", "0")})
        EXPECT_EQ(PostService(pairs).status, 200);
    ASSERT_TRUE(service.Violations().empty()) << service.Violations().front();
    const auto logged = service.Log("STRAVO_SEEDSTAT");
    ASSERT_EQ(logged.size(), 1u);
    // `children` runs parallel to `elements`, with an empty list for an element that holds plain
    // text. The indexes below are therefore those of the request: 10 the second MEDIA, 13 the
    // first UPD, 16 SCRN.
    ASSERT_EQ(logged[0].children.size(), logged[0].elements.size());
    EXPECT_EQ(logged[0].children[10], MediaRecord("1"));
    EXPECT_EQ(logged[0].children[13], UpdateRecord());
    EXPECT_TRUE(logged[0].children[16].empty());

    // The copy made by passing by value is what gets edited and returned, so the cases start from
    // the same correct request.
    const auto edited = [](Pairs pairs, const std::function<void(Pairs&)>& edit) {
        edit(pairs);
        return pairs;
    };
    const auto seedStat = [&](const std::function<void(Pairs&)>& edit) { return edited(SeedStatPairs(), edit); };
    // Yields the text of a MEDIA element whose HIS is "0". That suits index 9; at index 11, where
    // "1" is due, the unchanged record is the error under test.
    const auto media = [](const std::function<void(Pairs&)>& edit) {
        Pairs record = MediaRecord("0");
        edit(record);
        return Nested(record);
    };
    // SeedStatPairs: MEDIA 10-12, P_MEDIA 13, UPD 14-15, UPDSTAMP 16, SCRN 17, MODEL 18, FR 19 (1-based).
    struct Case {
        Pairs pairs;
        std::string mentions;
        std::string path = "/";
        int status = 200;
    };
    // The edits count from 0 and the messages from 1. Swapping p[14] and p[15] puts UPDSTAMP ahead
    // of the second UPD, which then "comes after UPDSTAMP". Swapping p[9] and p[10] of an update
    // check turns the list of names round. Broken contents are recorded and answered with 200; a
    // wrong address or an unknown command is recorded and gets 404.
    for (const Case& c : std::vector<Case>{
             {seedStat([](Pairs& p) { p.insert(p.begin() + 9, {"PLAYURL", "http://127.0.0.1/a.mp4"}); }), "pair PLAYURL"},
             {seedStat([](Pairs& p) { p.emplace_back("UPD_TYPE", "1"); }), "pair UPD_TYPE"},
             {seedStat([](Pairs& p) { std::swap(p[11], p[12]); }), "comes after P_MEDIA"},
             {seedStat([](Pairs& p) { std::swap(p[14], p[15]); }), "comes after UPDSTAMP"},
             {seedStat([](Pairs& p) { std::swap(p[16], p[18]); }), "comes after FR"},
             {seedStat([](Pairs& p) { const auto stamp = p[15]; p.insert(p.begin() + 16, stamp); }), "twice"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { std::swap(r[1], r[2]); }); }), "MEDIA (element 10) carries"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r.pop_back(); }); }), "MEDIA (element 10) carries"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r[0].second = "1"; }); }), "HIS is \"1\", not \"0\""},
             {seedStat([&](Pairs& p) { p[11].second = media([](Pairs&) {}); }), "MEDIA (element 12) HIS is \"0\""},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r[8].second = "17e8"; }); }), "CTIME"},
             {seedStat([](Pairs& p) { p[12].second = Nested(PlayStatRecord()) + "<EXTRA>1</EXTRA>"; }), "P_MEDIA"},
             {seedStat([](Pairs& p) { p[12].second = Nested(MediaRecord("0")); }), "P_MEDIA"},
             {seedStat([](Pairs& p) { p[13].second = "<P_VER>1</P_VER><TYPE>1</TYPE><STATUS>0</STATUS>"; }), "UPD (element 14)"},
             {seedStat([](Pairs& p) { p[13].second = "<TYPE>one</TYPE><P_VER>1</P_VER><STATUS>0</STATUS>"; }), "TYPE \"one\""},
             {seedStat([](Pairs& p) { p[15].second = "-1"; }), "UPDSTAMP"},
             {seedStat([](Pairs& p) { p[15].second = "4x"; }), "UPDSTAMP"},
             {seedStat([](Pairs& p) { p[15].second = "<X>4</X>"; }), "UPDSTAMP (element 16) holds"},
             {seedStat([](Pairs& p) { p[16].second = ""; }), "SCRN (element 17) is written empty"},
             {seedStat([](Pairs& p) { p[8].second = "2"; }), "MSGVER"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("PLAYURL", "x"); }), "pairs after MSGVER are {PLAYURL}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("MEDIA", Nested(MediaRecord("0"))); }), "{MEDIA}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("UPDSTAMP", "1"); }), "{UPDSTAMP}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p[8].second = "2"; }), "MSGVER"},
             {UpdateCheckPairs("2"), "REQID \"2\""},
             {UpdateCheckPairs("1", "one"), "UPD_TYPE"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { std::swap(p[9], p[10]); }), "{UPD_TYPE,REQID}"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { p.pop_back(); }), "{REQID}"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { p[8].second = "5"; }), "MSGVER"},
             {Common("STRAVO_QUERY_HOT"), "bare server address", "/live/clip", 404},
             {UpdateCheckPairs(), "bare server address", "/live/clip", 404},
             {StartPairs("http://127.0.0.1/live/clip"), "channel's URL", "/", 404},
             {Common("STRAVO_BOGUS"), "no command", "/", 404},
         }) {
        SCOPED_TRACE(c.mentions);
        // Entries from earlier cases remain in the list, and several cases look for the same word,
        // so the search is limited to what this request added.
        const std::size_t before = service.Violations().size();
        const Reply reply = Exchange(service.Port(), PostText(c.path, Body(c.pairs)));
        EXPECT_EQ(reply.status, c.status);
        const auto violations = service.Violations();
        ASSERT_GT(violations.size(), before);
        bool mentioned = false;
        for (std::size_t i = before; i < violations.size(); ++i)
            mentioned = mentioned || violations[i].find(c.mentions) != std::string::npos;
        EXPECT_TRUE(mentioned) << violations.back();
    }
}

// --- faults -------------------------------------------------------------------------------------

TEST_F(ServiceDoubleTest, PlannedResultHitsOnlyTheNamedRequests)
{
    ServiceDouble& service = Start(true);
    // The fields are the route, the number of the first request hit, counted from 0, the kind, its
    // value and how many requests it lasts. Here downloads 1 and 2 get result 5, and downloads 0
    // and 3 are served. The start request does not count, as it has another command.
    service.AddFault({"STRAVO_DOWNLOAD", 1, ServiceFaultKind::Result, 5, 2});
    const std::string session = StartSession();
    std::vector<std::string> results;
    for (int i = 0; i < 4; ++i) {
        auto reply = Download(session, 0, RangeText(0, 99));
        ASSERT_TRUE(reply);
        results.push_back(reply->values["RESULT"] + (reply->payload.empty() ? " empty" : " data"));
    }
    EXPECT_EQ(results, (std::vector<std::string>{"0 data", "5 empty", "5 empty", "0 data"}));
}

TEST_F(ServiceDoubleTest, FramingFaultsBreakTheReplyAsNamed)
{
    ServiceDouble& service = Start(true);
    const std::string session = StartSession();
    const std::string& segment = service.LiveSegments("clip")[0];
    struct Case {
        ServiceFaultKind kind;
        int value;
        bool decodes;
        std::size_t payload;  // when it decodes
    };
    // Where the reply still decodes, `payload` is the length expected for a request of 100 bytes:
    // 100 - 30 = 70 and 100 + 30 = 130. The two drip faults change how the bytes arrive but not
    // which ones, so they expect 100.
    const std::vector<Case> cases = {{ServiceFaultKind::BadMagic, 0, false, 0},
                                     {ServiceFaultKind::BadMagic, 1, false, 0},
                                     {ServiceFaultKind::Garbage, 0, false, 0},
                                     {ServiceFaultKind::XmlLengthHuge, 0, false, 0},
                                     {ServiceFaultKind::XmlLengthTooLarge, 0, false, 0},
                                     {ServiceFaultKind::RootNotStravo, 0, false, 0},
                                     {ServiceFaultKind::FewerSegmentBytes, 30, true, 70},
                                     {ServiceFaultKind::MoreSegmentBytes, 30, true, 130},
                                     {ServiceFaultKind::HeaderDrip, 0, true, 100},
                                     {ServiceFaultKind::Drip, 7, true, 100}};
    // Request i gets fault i.
    for (std::size_t i = 0; i < cases.size(); ++i)
        service.AddFault({"STRAVO_DOWNLOAD", static_cast<int>(i), cases[i].kind, cases[i].value});
    // Must run in the order in which the faults were planned, since fault i waits for download i.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Reply reply = Post(DownloadPairs(session, service.LiveUrl("clip"), 0, RangeText(100, 199)));
        ASSERT_EQ(reply.status, 200);
        auto decoded = DecodeLongReply(reply.body);
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(decoded->values["RESULT"], "0");
            // The bytes added by MoreSegmentBytes are the segment's own next ones, 200 to 229, so
            // the payload is compared as a plain stretch of the segment from 100.
            EXPECT_EQ(decoded->payload, segment.substr(100, c.payload)) << "bytes lost, moved or invented";
        }
    }
}

TEST_F(ServiceDoubleTest, TransportFaultsShowOnTheWire)
{
    ServiceDouble& service = Start();
    const std::string url = service.MediaUrl("offsets.bin");
    struct Case {
        ServiceFaultKind kind;
        int value;
        int status;
        std::string header;  // "Name: value" the reply carries
        std::size_t first;   // file offset of the body (2xx)
        std::size_t length;  // body bytes that arrive (2xx)
        bool reset;
    };
    // The request is for 1000-1999 throughout. Truncate and Reset announce 1000 bytes and deliver
    // no more than 100. WrongRangeStart answers from 1004, which leaves 1999 - 1004 + 1 = 996
    // bytes. IgnoreRange sends the file from its start. NoLength sends the right bytes, and the
    // end of the connection marks their end.
    const std::vector<Case> cases = {
        {ServiceFaultKind::Truncate, 100, 206, "Content-Length: 1000", 1000, 100, false},
        {ServiceFaultKind::Reset, 100, 206, "Content-Length: 1000", 1000, 100, true},
        {ServiceFaultKind::Status, 500, 500, "", 0, 0, false},
        {ServiceFaultKind::Redirect, 301, 301, "Location: " + url, 0, 0, false},
        {ServiceFaultKind::IgnoreRange, 0, 200, "Content-Length: 300000", 0, kOffsetFileSize, false},
        {ServiceFaultKind::WrongRangeStart, 0, 206, "Content-Range: bytes 1004-1999/300000", 1004, 996, false},
        {ServiceFaultKind::Range416, 0, 416, "Content-Range: bytes */300000", 0, 0, false},
        {ServiceFaultKind::NoLength, 0, 206, "Content-Range: bytes 1000-1999/300000", 1000, 1000, false},
    };
    // Plans one fault per request, numbered like the cases; the loop that follows has to send them
    // in this order.
    for (std::size_t i = 0; i < cases.size(); ++i)
        service.AddFault({"GET /media", static_cast<int>(i), cases[i].kind, cases[i].value});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Reply reply = Exchange(service.Port(), GetText(PathOf(url), "1000-1999"));
        EXPECT_EQ(reply.status, c.status);
        // Adding the line break makes the value match to its end. The case without a header
        // searches for the line break alone.
        EXPECT_NE(reply.head.find(c.header + "\r\n"), std::string::npos) << reply.head;
        EXPECT_FALSE(reply.timedOut);
        if (c.status >= 300)
            continue;
        // A reset can discard bytes that had arrived but were not read yet, so fewer than 100 are
        // accepted. Those that were read must still be the right ones.
        if (c.reset) {
            EXPECT_TRUE(reply.reset);
            EXPECT_LE(reply.body.size(), c.length);
        } else {
            EXPECT_EQ(reply.body.size(), c.length);
        }
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), c.first));
    }

    // Whole-connection faults, read to the connection's end.
    service.AddFault({"GET /seed", 0, ServiceFaultKind::Twice});
    // Requests are counted per route, so the eight media requests above do not shift these
    // numbers.
    service.AddFault({"GET /seed", 1, ServiceFaultKind::Chunked});
    const std::string seed = service.SeedFile("offsets.bin");
    const std::string seedRequest = GetText(PathOf(service.SeedUrl("offsets.bin")), "0-102399");
    // Read to the connection's end, as stopping at Content-Length would hide the second reply. The
    // body then holds the seed, a second head and the seed again, which gives the size checked
    // below.
    Reply twice = Exchange(service.Port(), seedRequest, true);
    EXPECT_EQ(twice.body.size(), twice.head.size() + 2 * seed.size());
    EXPECT_EQ(twice.body.substr(seed.size(), twice.head.size()), twice.head);
    const Reply chunked = Exchange(service.Port(), seedRequest, true);
    EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << chunked.head;
    std::ostringstream size;
    // A chunked body gives the chunk's size in hexadecimal, so 600 bytes would be "258". One chunk
    // with the whole seed follows, then the chunk of size 0 that ends the body.
    size << std::hex << seed.size() << "\r\n";
    EXPECT_EQ(chunked.body, size.str() + seed + "\r\n0\r\n\r\n");
}

TEST_F(ServiceDoubleTest, FaultsApplyAtTheServerAddressAndToThePackage)
{
    // Checks the status and passes on the decoding result, which is empty for broken framing; the
    // cases decide which of the two they expect.
    const auto longReply = [](const Reply& reply) {
        EXPECT_EQ(reply.status, 200);
        return DecodeLongReply(reply.body);
    };
    // A long reply that lists nothing, with `key` set to `value`.
    const auto expectEmptyList = [&](const Reply& reply, const char* key, const char* value) {
        auto decoded = longReply(reply);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->values[key], value);
        EXPECT_EQ(decoded->values["DATALEN"], "0");
        EXPECT_TRUE(decoded->payload.empty());
    };
    struct Case {
        std::string route;
        ServiceFaultKind kind;
        int value;
        std::string command;  // empty: GET the package
        // Called after the exchange with the double and its reply. The functions in the table
        // refer to the two lambdas above, so the table cannot outlive them.
        std::function<void(ServiceDouble&, const Reply&)> expect;
    };
    const std::vector<Case> cases = {
        {"STRAVO_QUERY_HOT", ServiceFaultKind::BadMagic, 1, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_FALSE(longReply(reply));
             ASSERT_FALSE(reply.body.empty());
             // Just the first byte of the magic is changed; the line after this checks that the
             // other five are intact.
             EXPECT_EQ(reply.body[0], 'N');
             EXPECT_EQ(reply.body.substr(1, 5), kFramingMagic.substr(1));
         }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::XmlLengthHuge, 0, "STRAVO_SEEDSTAT",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_FALSE(longReply(reply));
             // The XML length follows the six bytes of the magic. Four FF bytes make it
             // 4294967295, far more than the reply holds.
             EXPECT_EQ(reply.body.substr(6, 4), std::string(4, '\xFF'));
         }},
        {"STRAVO_QUERY_HOT", ServiceFaultKind::NumZero, 0, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) { expectEmptyList(reply, "NUM", "0"); }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::NumZero, 0, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) {
             auto decoded = longReply(reply);
             ASSERT_TRUE(decoded);
             // The fault is planned for the statistics command and a query is sent, so the list
             // has to come whole: the two files of the folder.
             EXPECT_EQ(decoded->values["NUM"], "2") << "a fault of another command";
         }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::Oversize, 0, "STRAVO_SEEDSTAT",
         [&](ServiceDouble& service, const Reply& reply) {
             auto decoded = longReply(reply);
             ASSERT_TRUE(decoded);
             EXPECT_EQ(decoded->values["NUM"], "2");
             // The filler lies outside the payload, so DATALEN still matches and the records still
             // inflate to the usual list.
             EXPECT_EQ(decoded->values["DATALEN"], std::to_string(decoded->payload.size()));
             EXPECT_GT(reply.body.size(), 30000u) << "longer than the player's response buffers";
             EXPECT_EQ(Inflate(decoded->payload), service.HotListPayload()) << "the records went with the filler";
         }},
        {"STRAVO_QUERY_HOT", ServiceFaultKind::Result, 5, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) { expectEmptyList(reply, "RESULT", "5"); }},
        {"STRAVO_CHKUPDATE", ServiceFaultKind::RootNotStravo, 0, "STRAVO_CHKUPDATE",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_EQ(reply.status, 200);
             EXPECT_FALSE(DecodeRequest(reply.body));
             // The magic and the scrambling are as usual and just the root's name differs, so the
             // reply is refused for that name.
             EXPECT_NE(ScrambleText(std::string_view(reply.body).substr(6)).find("<STRAVOX>"), std::string::npos);
         }},
        {"POST /", ServiceFaultKind::Status, 500, "STRAVO_CHKUPDATE",
         [&](ServiceDouble&, const Reply& reply) { EXPECT_EQ(reply.status, 500); }},
        {"GET /pkg", ServiceFaultKind::Reset, 1000, "",
         [&](ServiceDouble& service, const Reply& reply) {
             // The status line arrives before the reset. How much of the body is read is up to the
             // timing, so what did arrive is compared with the start of the package.
             EXPECT_EQ(reply.status, 200);
             EXPECT_TRUE(reply.reset);
             EXPECT_LE(reply.body.size(), 1000u);
             EXPECT_EQ(reply.body, service.PackageBytes().substr(0, reply.body.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route + " " + std::to_string(static_cast<int>(c.kind)));
        // A new double per case, so that a fault does not carry over to the next one.
        ServiceDouble& service = Start();
        // With -1 the fault is not tied to a request number, so the one request of the case meets
        // it.
        service.AddFault({c.route, -1, c.kind, c.value});
        Reply reply;
        if (c.command.empty())
            reply = Exchange(service.Port(), GetText(PathOf(service.PackageUrl())), true);
        else
            reply = PostService(c.command == "STRAVO_SEEDSTAT"    ? SeedStatPairs()
                                : c.command == "STRAVO_CHKUPDATE" ? UpdateCheckPairs()
                                                                  : Common(c.command));
        EXPECT_FALSE(reply.timedOut);
        c.expect(service, reply);
        // Faults are the double's own doing and must not be put down to the client.
        EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
    }
}

TEST_F(ServiceDoubleTest, ConnectionsCarryOnAfterWholeRepliesAndEndAfterBadLengths)
{
    ServiceDouble& service = Start(true);
    const std::string start = PostText(PathOf(service.LiveUrl("clip")), Body(StartPairs(service.LiveUrl("clip"))));
    {
        // Two POSTs on one connection, as the player reuses it.
        const port::UniqueFd fd = Connect(service.Port());
        // ReadReply stops at Content-Length and leaves the connection open, so the second round
        // shows that the server is waiting for another request on it.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(SendAll(fd.Get(), start));
            const Reply reply = ReadReply(fd.Get());
            ASSERT_EQ(reply.status, 200);
            EXPECT_TRUE(DecodeRequest(reply.body));
        }
    }
    // Not a number, a number with a tail, a negative one, one too large for 64 bits, and 2 to the
    // power of 32, which would become 0 if it were cut to 32 bits.
    for (const std::string length : {"abc", "12x", "-5", "99999999999999999999", "4294967296"}) {
        SCOPED_TRACE(length);
        // Reading on to the end proves that the server closes: if it left the connection open, the
        // read would run into the time limit.
        const Reply reply = Exchange(service.Port(), "POST /live/clip HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", true);
        EXPECT_EQ(reply.status, 400);
        EXPECT_FALSE(reply.timedOut) << "the connection was left open";
    }
    EXPECT_EQ(Exchange(service.Port(), start).status, 200) << "the server stopped serving";
    // A bad Content-Length is a fault of the HTTP request and is not entered among the violations
    // of the service's rules.
    EXPECT_TRUE(service.Violations().empty());
}

TEST_F(ServiceDoubleTest, ListensOnTheGivenPort)
{
    ServiceDoubleOptions options;
    options.folder = m_folder.path();
    options.port = UnusedLoopbackPort();
    // A local double with a port of its own choosing; it has to stay alive until the last line,
    // where it is what makes the port taken.
    ServiceDouble service(options);
    EXPECT_EQ(service.Port(), options.port);
    EXPECT_EQ(Exchange(options.port, GetText("/media/offsets.bin", "0-9")).status, 206);
    EXPECT_THROW(ServiceDouble{options}, std::runtime_error) << "a second double on a taken port";
}

TEST_F(ServiceDoubleTest, ConstructionFailsClearly)
{
    // The name says media and the contents do not, so the error comes when ffmpeg is asked to cut
    // it, not when the folder is listed.
    WriteBytes(m_folder / "not-media.mp4", MakeOffsetFile(1000));
    // More items than the player's inflate buffer holds records for.
    ScopedTempDir crowded;
    // Each name is over 100 characters long and appears in both the title and the seed URL. That
    // alone makes more than 40,000 bytes for 200 items, and the tags and the rest of each URL take
    // the list past 51,200.
    for (int i = 0; i < 200; ++i)
        WriteBytes(crowded / (std::to_string(i) + std::string(100, 'x') + ".bin"), MakeOffsetFile(4));
    struct Case {
        std::filesystem::path folder;
        std::vector<std::string> live;
        std::string mentions;
        std::optional<std::vector<std::string>> hotList = std::nullopt;
        std::size_t packageSize = 250000;
    };
    // A hot list has to use full file names, so "offsets" without its extension is refused. In the
    // last case {} leaves the hot list unset, and 3 bytes are too few for the four-byte signature.
    for (const Case& c : std::vector<Case>{{m_folder / "missing", {}, "cannot list"},
                                           {m_folder.path(), {"nothing.mp4"}, "nothing.mp4"},
                                           {m_folder.path(), {"not-media.mp4"}, "ffmpeg"},
                                           {m_folder.path(), {}, "nothing.bin", {{"offsets.bin", "nothing.bin"}}},
                                           {m_folder.path(), {}, "offsets", {{"offsets"}}},
                                           {crowded.path(), {}, "51200"},
                                           {m_folder.path(), {}, "signature", {}, 3}}) {
        SCOPED_TRACE(c.mentions);
        ServiceDoubleOptions options;
        options.folder = c.folder;
        options.liveFrom = c.live;
        options.hotList = c.hotList;
        options.packageSize = c.packageSize;
        try {
            // The constructor has to throw here; reaching the next line is the failure.
            ServiceDouble service(options);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

// --- the servicedouble program ------------------------------------------------------------------

// A child process with its standard output and error in pipes, ended when the object goes.
class Program {
public:
    // Starts the tool that lies beside the test program. Failures are not thrown: m_pid stays or
    // becomes -1, and the caller asks Started(). Entries of extraEnvironment have the form
    // NAME=value.
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {})
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes
        // at 1 and 2 do not inherit that flag and stay open there.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        m_out.Reset(out[0]);
        m_err.Reset(err[0]);
        // The write ends belong to this constructor alone and close when it returns. If the parent
        // kept them, the pipes would not reach their end when the child exits, and Wait would run
        // into its time limit.
        const port::UniqueFd outWrite(out[1]);
        const port::UniqueFd errWrite(err[1]);
        const std::string program = (port::ExecutablePath().parent_path() / "servicedouble").string();
        // argv points into `program` and `arguments`, both of which live until posix_spawn has
        // returned. It takes non-const pointers, hence the casts.
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The extra entries come first because getenv returns the first match: a given
        // XDG_DATA_HOME wins over an inherited one further down.
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        // Filled after `environment` is complete, since adding strings to that vector could move
        // them and leave these pointers dangling.
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
        // posix_spawn returns an error number on failure, and m_pid may then hold anything, so it
        // is set back to -1.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        // After a successful Wait m_pid is -1, so a process that has been collected is not
        // signalled again. The waitpid after the kill keeps a zombie from being left behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // The next line of its output; empty when it ended or said nothing in time.
    std::string ReadLine()
    {
        // Reads until a whole line is in the buffer, or until Fill reports the pipe's end or a
        // timeout. A last line without a line break is not returned.
        while (m_buffer.find('\n') == std::string::npos && Fill(m_out.Get(), m_buffer)) {
        }
        const std::size_t end = m_buffer.find('\n');
        if (end == std::string::npos)
            return {};
        std::string line = m_buffer.substr(0, end);
        // One read can bring several lines; the rest stays for the next call.
        m_buffer.erase(0, end + 1);
        return line;
    }
    // Needs a started program that Wait has not collected yet. Otherwise m_pid is -1, which kill
    // takes as a request to signal all processes it may.
    void Signal(int signal) { ::kill(m_pid, signal); }
    // Waits for it to end (both pipes closed); its exit code, or -1.
    int Wait(std::string* errors = nullptr)
    {
        // Collects the remaining output without keeping it; reading on to the pipe's end is how
        // the end of the program is noticed.
        std::string rest;
        while (Fill(m_out.Get(), rest)) {
        }
        std::string text;
        while (Fill(m_err.Get(), text)) {
        }
        if (errors)
            *errors = text;
        int status = 0;
        // Both pipes at their end: the program has ended, or is about to.
        if (m_closed.size() < 2 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        // Marks the child as collected, for Started() and the destructor.
        m_pid = -1;
        // A death by signal has no exit code and counts as -1, so the caller can tell it from an
        // orderly exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the pipe's end, or when nothing came in time.
    bool Fill(int fd, std::string& into)
    {
        pollfd entry{fd, POLLIN, 0};
        // A timeout does not enter the pipe in m_closed. Wait then sees fewer than two closed
        // pipes and returns -1 instead of blocking in waitpid.
        if (::poll(&entry, 1, kWaitMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            m_closed.insert(fd);
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t m_pid = -1;
    port::UniqueFd m_out;
    port::UniqueFd m_err;
    // Output that has been read but not yet returned by ReadLine.
    std::string m_buffer;
    std::set<int> m_closed;  // pipes read to their end
};

TEST_F(ServiceDoubleTest, ToolServesTheFolderUntilTerminated)
{
    ScopedTempDir data;
    struct Case {
        std::vector<std::string> arguments;
        std::filesystem::path testXml;
        std::string tag;
        std::size_t packageSize;
        std::string listed;  // NUM of the hot list
    };
    // Without a value --write-test-xml puts the file below the data folder named by XDG_DATA_HOME;
    // with one it uses the folder given. The second case also narrows the hot list to one of the
    // two files, hence NUM "1".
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
        // A media and a seed line for each of the two files make four; the server and package
        // lines follow.
        for (int i = 0; i < 6; ++i)
            lines.push_back(tool.ReadLine());
        ASSERT_EQ(lines[0].rfind("media http://127.0.0.1:", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("seed http://127.0.0.1:", 0), 0u) << lines[1];
        // Cuts off "media ". The first file in name order is the one with the space, which the
        // next check expects in its encoded form.
        const std::string url = lines[0].substr(6);
        EXPECT_EQ(url.substr(url.rfind('/')), "/a%20b%26c%25.bin");
        const int port = std::stoi(url.substr(17));
        const std::string address = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(lines[4], "server " + address);
        EXPECT_EQ(lines[5], "package http://" + address + "/pkg/ORVENTAL.cab");

        const Reply reply = Exchange(port, GetText(PathOf(url), "0-999"));
        EXPECT_EQ(reply.status, 206);
        EXPECT_EQ(reply.body.size(), 1000u);
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), 0));
        // The file has to name the address just printed, so whoever reads it reaches this run of
        // the tool.
        EXPECT_EQ(ReadText(c.testXml), "<morva><kxserver><item svraddr=\"" + address + "\"/></kxserver></morva>");

        const auto check = DecodeRequest(Exchange(port, PostText("/", Body(UpdateCheckPairs()))).body);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Value("UPDATE_TAG"), c.tag);
        const Reply package = Exchange(port, GetText("/pkg/ORVENTAL.cab"));
        EXPECT_EQ(package.body.size(), c.packageSize);
        EXPECT_EQ(package.body.substr(0, 4), "MSCF");
        auto list = DecodeLongReply(Exchange(port, PostText("/", Body(Common("STRAVO_QUERY_HOT")))).body);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->values["NUM"], c.listed);

        // The tool has to catch SIGTERM and leave in an orderly way; if the signal killed it, Wait
        // would return -1.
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
    // Exit code 2 with the usage text is for a command line that is wrong in itself, such as a
    // missing value, a port above 65535 or a package of 3 bytes. Exit code 1 is for arguments that
    // read well but name a folder or file that cannot be served.
    for (const Case& c : std::vector<Case>{{{}, 2, "usage"},
                                           {{"--folder"}, 2, "usage"},
                                           {{"--folder", folder, "--port", "70000"}, 2, "usage"},
                                           {{"--folder", folder, "--segment-format", "avi"}, 2, "usage"},
                                           {{"--folder", folder, "--bogus"}, 2, "usage"},
                                           {{"--folder", folder, "--update-tag", "X"}, 2, "usage"},
                                           {{"--folder", folder, "--update-tag"}, 2, "usage"},
                                           {{"--folder", folder, "--package-size", "3"}, 2, "usage"},
                                           {{"--folder", folder, "--package-size", "12k"}, 2, "usage"},
                                           {{"--folder", folder, "--hot", "nothing.bin"}, 1, "nothing.bin"},
                                           {{"--folder", folder + "/missing"}, 1, "no folder"},
                                           {{"--folder", folder, "--live", "nothing.mp4"}, 1, "nothing.mp4"}}) {
        SCOPED_TRACE(c.mentions + " " + std::to_string(c.arguments.size()));
        Program tool(c.arguments);
        ASSERT_TRUE(tool.Started());
        std::string errors;
        // Wait returns after both pipes have ended, so `errors` holds the complete error output
        // for the search below.
        EXPECT_EQ(tool.Wait(&errors), c.exitCode);
        EXPECT_NE(errors.find(c.mentions), std::string::npos) << errors;
        EXPECT_TRUE(tool.ReadLine().empty()) << "printed items";
    }
}

}  // namespace
