// The service double's files, names and seeds, and its live channels cut into segments, spoken to
// with plain sockets and the test framing helpers.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/service/service_double_fixture.h"

namespace servicedoubletest {
namespace {

// --- files, names and seeds ---------------------------------------------------------------------

TEST_F(ServiceDoubleTest, MediaGetsHonourRangeAgainstTheRightFile)
{
    ServiceDouble& service = Start();
    struct Case {
        std::string name;
        std::string range;
        int status;
        // The offset in the file at which the body must begin; the content check uses it to tell a
        // right length from the wrong place.
        std::size_t first;
        std::size_t length;
        // An empty text means that the header must be absent.
        std::string contentRange;
    };
    const std::size_t size = kOffsetFileSize;
    // The file's last byte is 299999. A range that runs past it is cut, so 299990-400000 gives 10
    // bytes, while one that starts at 300000 has nothing to give and gets 416 with the size alone.
    // The last case shows that an encoded name reaches its own file, whose total is 1000.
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
        // Stops the test on a wrong length, because the comparison below is only meaningful for
        // the expected number of bytes.
        ASSERT_EQ(reply.body.size(), c.length);
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), c.first));
    }
    EXPECT_EQ(service.MediaUrl("a b&c%.bin"), "http://127.0.0.1:" + std::to_string(service.Port()) + "/media/a%20b%26c%25.bin");
}

TEST_F(ServiceDoubleTest, NamesOutsideTheFolderTableAreNotFound)
{
    // A second directory, so that the link and the relative path below lead to a file that really
    // exists. A 404 then comes from the name being refused, not from a missing target.
    ScopedTempDir outside;
    WriteBytes(outside / "secret.bin", MakeOffsetFile(100));
    std::filesystem::create_symlink(outside / "secret.bin", m_folder / "link.bin");
    std::filesystem::create_directory(m_folder / "sub");
    WriteBytes(m_folder / "sub" / "inner.bin", MakeOffsetFile(100));
    // Leads from the served folder up and over to the outside file, so it begins with "..". It is
    // tried both as it stands and percent-encoded.
    const std::string up = std::filesystem::relative(outside / "secret.bin", m_folder.path()).string();
    ServiceDouble& service = Start();

    // Besides the link and the subfolder, the list tries a slash hidden as %2F, a path that leaves
    // the folder and comes back to a served file, a percent sign with no digits after it, an empty
    // name, and a live URL for a file that is no channel.
    for (const std::string& path : std::vector<std::string>{"/media/link.bin", "/seed/link.bin.kxs", "/media/sub", "/media/sub/inner.bin",
                                    "/media/sub%2Finner.bin", "/media/" + up, "/media/" + PercentEncode(up),
                                    "/media/..%2F" + m_folder.path().filename().string() + "%2Foffsets.bin",
                                    "/media/%2e%2e", "/media/offsets.bin%", "/media/", "/live/offsets", "/other"}) {
        SCOPED_TRACE(path);
        const Reply reply = Exchange(service.Port(), GetText(path));
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("MORVA"), std::string::npos);
    }
    // The link and the subfolder were in place before the start, yet neither is listed; the
    // expected order is sorted by name.
    EXPECT_EQ(service.FileNames(), (std::vector<std::string>{"a b&c%.bin", "offsets.bin"}));
}

TEST_F(ServiceDoubleTest, SeedFilesNameTheirMediaAndMode)
{
    // Sound without a picture, which the table below expects as type 1. It is written before the
    // start so that the folder already holds it.
    RunFfmpeg({"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac", (m_folder / "tone.m4a").string()});
    ServiceDouble& service = Start(true);
    // The sizes of encoded files depend on the ffmpeg in use, so they are read from disk. This
    // works for clip.mp4 only after the live start has copied it in.
    const auto sizeOf = [&](const char* name) { return std::to_string(std::filesystem::file_size(m_folder / name)); };
    struct Case {
        std::string name;
        std::string mode;
        std::string type;
        std::string url;
        std::string size;
        std::string duration;
    };
    // Only the channel has mode 1; it carries its live URL, and 0 for size and duration. A file
    // that is not media, such as offsets.bin, still gets its true size with duration 0.
    for (const Case& c : std::vector<Case>{{"offsets.bin", "0", "0", service.MediaUrl("offsets.bin"), "300000", "0"},
                                           {"clip.mp4", "0", "0", service.MediaUrl("clip.mp4"), sizeOf("clip.mp4"), "10"},
                                           {"tone.m4a", "0", "1", service.MediaUrl("tone.m4a"), sizeOf("tone.m4a"), "3"},
                                           {"clip", "1", "0", service.LiveUrl("clip"), "0", "0"}}) {
        SCOPED_TRACE(c.name);
        // Asks for the first 102,400 bytes. The answer is 206 even though the seed may be shorter
        // than that.
        const Reply reply = Exchange(service.Port(), GetText(PathOf(service.SeedUrl(c.name)), "0-102399"));
        ASSERT_EQ(reply.status, 206);
        ASSERT_EQ(reply.body.substr(0, kFramingMagic.size()), kFramingMagic);
        // The magic at the front is plain and must be cut off first; only the rest goes through
        // ScrambleText to become XML.
        const std::string xml = ScrambleText(std::string_view(reply.body).substr(kFramingMagic.size()));
        TiXmlDocument document;
        document.Parse(xml.c_str());
        const TiXmlElement* root = document.RootElement();
        ASSERT_TRUE(root && std::string(root->Value()) == "morva") << xml;
        // Gives an empty text for a missing parent, a missing child or an empty element. A seed
        // without its media element therefore fails the comparisons below and does not crash the
        // test.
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
    // A tag header takes 11 bytes; the loop stops when a whole one no longer fits.
    while (at + 11 <= flv.size()) {
        // The cast through unsigned char keeps bytes from 0x80 up from turning negative and
        // spoiling the shifts.
        const auto byte = [&](std::size_t i) { return static_cast<long>(static_cast<unsigned char>(flv[at + i])); };
        const long size = byte(1) << 16 | byte(2) << 8 | byte(3);
        // Type 9 is video. The time is in milliseconds, its low 24 bits in bytes 4 to 6 and its
        // top 8 bits in byte 7: 00 07 D0 followed by 00 gives 2000.
        if (byte(0) == 9)
            return byte(7) << 24 | byte(4) << 16 | byte(5) << 8 | byte(6);
        // Steps over the header, the data and the 4-byte size that trails each tag. A first tag
        // with 20 bytes of data moves from 13 to 48.
        at += 11 + static_cast<std::size_t>(size) + 4;
    }
    return -1;
}

TEST_F(ServiceDoubleTest, ChannelsAreCutIntoStandaloneSegments)
{
    for (const std::string format : {"flv", "mp4"}) {
        SCOPED_TRACE(format);
        // Each format gets a fresh double, which ends the previous one; the references below are
        // taken anew in each round for that reason.
        ServiceDouble& service = Start(true, 0, format);
        const auto& segments = service.LiveSegments("clip");
        const auto& durations = service.LiveSegmentDurations("clip");
        // Fatal, since the loop indexes the durations by the number of segments.
        ASSERT_EQ(segments.size(), 5u);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE(i);
            // Durations are in milliseconds: 10 s cut at key frames 2 s apart.
            EXPECT_NEAR(durations[i], 2000, 100);
            if (format == "flv") {
                EXPECT_EQ(segments[i].substr(0, 3), "FLV");
                EXPECT_EQ(FirstVideoTime(segments[i]), 0) << "the segment's time does not start at 0";
            } else {
                // An MP4 box begins with a 4-byte size, so its type stands at offset 4.
                EXPECT_EQ(segments[i].substr(4, 4), "ftyp");
                // A missing "moov" fails here as well, because find then returns the largest
                // possible value.
                EXPECT_LT(segments[i].find("moov"), segments[i].find("mdat")) << "the index is not first";
            }
        }
        // The seed of the channel is the last item listed.
        EXPECT_EQ(service.ItemLines().back(), "seed " + service.SeedUrl("clip"));
    }
}

TEST_F(ServiceDoubleTest, StartThenDownloadWalksTheSegments)
{
    ServiceDouble& service = Start(true);
    const auto& segments = service.LiveSegments("clip");
    const std::string session = StartSession();
    // Fatal, because without a session the downloads below would only test the refusal.
    ASSERT_FALSE(session.empty());

    // The live edge: segment 0, and the number to ask next.
    auto reply = Download(session, -1, RangeText(0, 307199));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["RESULT"], "0");
    EXPECT_EQ(reply->values["SEG_SEQNO"], "1");
    EXPECT_EQ(reply->values["SEG_SIZE"], std::to_string(segments[0].size()));
    // The range covers 307,200 bytes; substr stops at the segment's end when the segment is
    // shorter, as the reply must.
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
    // The five segments are numbered 0 to 4, so 5 lies past the end. The second case asks for an
    // existing segment, so the unknown session alone explains its result.
    for (const Case& c : std::vector<Case>{{session, 5, kChannelEndedResult}, {"999", 1, kNoSessionResult}}) {
        SCOPED_TRACE(c.number);
        reply = Download(c.session, c.number, RangeText(0, 99));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->values["RESULT"], std::to_string(c.result));
        EXPECT_TRUE(reply->payload.empty());
    }

    const auto log = service.Log("STRAVO_DOWNLOAD");
    // Two served downloads and two refused ones: the log keeps requests that were turned down as
    // well.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].Value("RANGE"), "bytes=0-307199\n") << "the log keeps RANGE as sent";
    EXPECT_EQ(service.Log("STRAVO_START").size(), 1u);
    // The message is evaluated only on failure, so front() is never called on an empty list.
    // Asking past the end or with an unknown session does not count as a violation.
    EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
}

TEST_F(ServiceDoubleTest, ALoopingChannelRunsOnToItsLimit)
{
    // A limit of 7 over a clip of five segments allows numbers 0 to 6.
    ServiceDouble& service = Start(true, 7);
    const std::string session = StartSession();
    auto reply = Download(session, 6, RangeText(0, 49));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values["RESULT"], "0");
    // Number 6 wraps round the five segments: 6 - 5 = 1, so the second segment is served again.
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
    // Builds a valid request and changes one value, so that a reported violation has a single
    // cause. A name that is not in the request would leave it valid.
    const auto with = [&](const std::string& name, const std::string& value) {
        Pairs pairs = DownloadPairs(session, url, 0, RangeText(0, 99));
        for (auto& [key, text] : pairs)
            if (key == name)
                text = value;
        return Body(pairs);
    };
    Pairs reordered = DownloadPairs(session, url, 0, RangeText(0, 99));
    // Exchanges SEQID and IMEI: all values stay right and only the order is wrong.
    std::swap(reordered[1], reordered[2]);
    Pairs missing = DownloadPairs(session, url, 0, RangeText(0, 99));
    missing.erase(missing.begin() + 10);  // PLAYURL
    struct Case {
        std::string body;
        std::string mentions;
        int result;  // -1: no readable reply
    };
    // Three grades of answer. A wrong but readable common value, URL, order or count is recorded
    // and still served with result 0. A range or number that cannot be used gives
    // kBadRequestResult: no closing newline, last before first, or a segment number below -1,
    // which itself asks for the live edge. A body whose magic or XML cannot be read gets HTTP 400.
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
        // Violations pile up over the life of the double, so only entries added after this count
        // belong to the current case.
        const std::size_t before = service.Violations().size();
        const Reply reply = Exchange(service.Port(), PostText(PathOf(url), c.body));
        const auto violations = service.Violations();
        ASSERT_GT(violations.size(), before);
        bool mentioned = false;
        for (std::size_t i = before; i < violations.size(); ++i)
            mentioned = mentioned || violations[i].find(c.mentions) != std::string::npos;
        // One broken request may add several entries; it is enough that one of them names the
        // expected part.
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

}  // namespace
}  // namespace servicedoubletest
