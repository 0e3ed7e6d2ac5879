// The service double's faults as they look on the wire: planned results, framing and transport
// faults, at every address; and its connections, port and construction.
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/service_double_fixture.h"

namespace servicedoubletest {
namespace {

// --- faults -------------------------------------------------------------------------------------

TEST_F(ServiceDoubleTest, PlannedResultHitsOnlyTheNamedRequests)
{
    ServiceDouble& service = Start(true);
    // The fault passes over one matching request and then answers the next two with result 5. The
    // STRAVO_START that opens the session below does not count, as the fault names another
    // command.
    service.AddFault({"STRAVO_DOWNLOAD", 1, ServiceFaultKind::Result, 5, 2});
    const std::string session = StartSession();
    std::vector<std::string> results;
    for (int i = 0; i < 4; ++i) {
        auto reply = Download(session, 0, RangeText(0, 99));
        ASSERT_TRUE(reply);
        // Joins the result with whether data came, so a failed reply that still carried segment
        // bytes would show up as a difference.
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
    // The request asks for bytes 100 to 199, which is 100 bytes. Sending 30 fewer leaves 70 and
    // sending 30 more gives 130. The two drip faults change how the reply is delivered, not what
    // it holds, so all 100 bytes must still decode.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Reply reply = Post(DownloadPairs(session, service.LiveUrl("clip"), 0, RangeText(100, 199)));
        // The damage is inside the body: even a reply that cannot be decoded arrives with HTTP
        // status 200.
        ASSERT_EQ(reply.status, 200);
        auto decoded = DecodeLongReply(reply.body);
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(decoded->values["RESULT"], "0");
            // Compared with the live segment itself from byte 100. With 130 bytes the surplus must
            // therefore be the segment's own bytes 200 to 229, not filler.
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
    // Each row is a request for bytes 1000 to 1999 of a 300000 byte file. Truncate and Reset both
    // promise 1000 bytes and send at most 100, and differ in how the connection ends. IgnoreRange
    // answers with the whole file from offset 0. WrongRangeStart begins four bytes late, so 1004
    // to 1999 leaves 996 bytes.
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
    // The second member is the number of the request a fault waits for, so the order of the
    // requests below must match the table.
    for (std::size_t i = 0; i < cases.size(); ++i)
        service.AddFault({"GET /media", static_cast<int>(i), cases[i].kind, cases[i].value});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Reply reply = Exchange(service.Port(), GetText(PathOf(url), "1000-1999"));
        EXPECT_EQ(reply.status, c.status);
        // For the row with an empty header this looks for a bare line end, which does not test
        // anything particular about the reply.
        EXPECT_NE(reply.head.find(c.header + "\r\n"), std::string::npos) << reply.head;
        EXPECT_FALSE(reply.timedOut);
        // Error and redirect replies have no file bytes to compare, so the offset and length
        // columns do not apply to them.
        if (c.status >= 300)
            continue;
        if (c.reset) {
            EXPECT_TRUE(reply.reset);
            // A reset can discard bytes that were sent but not yet read, so fewer than 100 may
            // arrive; those that do must still be the right ones.
            EXPECT_LE(reply.body.size(), c.length);
        } else {
            EXPECT_EQ(reply.body.size(), c.length);
        }
        // Checks content against file position, so a body of the right length taken from the wrong
        // offset fails.
        EXPECT_TRUE(MatchesOffsetFile(reply.body.data(), reply.body.size(), c.first));
    }

    // Whole-connection faults, read to the connection's end.
    service.AddFault({"GET /seed", 0, ServiceFaultKind::Twice});
    service.AddFault({"GET /seed", 1, ServiceFaultKind::Chunked});
    const std::string seed = service.SeedFile("offsets.bin");
    const std::string seedRequest = GetText(PathOf(service.SeedUrl("offsets.bin")), "0-102399");
    Reply twice = Exchange(service.Port(), seedRequest, true);
    // The first reply's head is split off into head, so the body holds the file, the second head
    // and the file again: one head plus two files.
    EXPECT_EQ(twice.body.size(), twice.head.size() + 2 * seed.size());
    EXPECT_EQ(twice.body.substr(seed.size(), twice.head.size()), twice.head);
    const Reply chunked = Exchange(service.Port(), seedRequest, true);
    EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << chunked.head;
    std::ostringstream size;
    // A chunk starts with its size in hexadecimal on a line of its own; a file of 255 bytes would
    // give ff.
    size << std::hex << seed.size() << "\r\n";
    // The whole file travels as one chunk, followed by the chunk of size zero that ends a chunked
    // body.
    EXPECT_EQ(chunked.body, size.str() + seed + "\r\n0\r\n\r\n");
}

TEST_F(ServiceDoubleTest, FaultsApplyAtTheServerAddressAndToThePackage)
{
    // Checks the HTTP status before decoding, so a server error is reported as such and not just
    // as an undecodable reply.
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
    // Each row names the route the fault is set for and, separately, the command that is sent. The
    // two differ in one row, to show that a fault leaves other commands alone. The expectation
    // also gets the service, since some replies are compared with what it holds.
    struct Case {
        std::string route;
        ServiceFaultKind kind;
        int value;
        std::string command;  // empty: GET the package
        std::function<void(ServiceDouble&, const Reply&)> expect;
    };
    const std::vector<Case> cases = {
        {"STRAVO_QUERY_HOT", ServiceFaultKind::BadMagic, 1, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_FALSE(longReply(reply));
             ASSERT_FALSE(reply.body.empty());
             // With value 1 this fault changes the magic's first letter from M to N and leaves the
             // other five bytes as they were.
             EXPECT_EQ(reply.body[0], 'N');
             EXPECT_EQ(reply.body.substr(1, 5), kFramingMagic.substr(1));
         }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::XmlLengthHuge, 0, "STRAVO_SEEDSTAT",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_FALSE(longReply(reply));
             // The four length bytes behind the magic are all 0xFF, which reads as 4294967295.
             EXPECT_EQ(reply.body.substr(6, 4), std::string(4, '\xFF'));
         }},
        {"STRAVO_QUERY_HOT", ServiceFaultKind::NumZero, 0, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) { expectEmptyList(reply, "NUM", "0"); }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::NumZero, 0, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) {
             auto decoded = longReply(reply);
             ASSERT_TRUE(decoded);
             EXPECT_EQ(decoded->values["NUM"], "2") << "a fault of another command";
         }},
        {"STRAVO_SEEDSTAT", ServiceFaultKind::Oversize, 0, "STRAVO_SEEDSTAT",
         [&](ServiceDouble& service, const Reply& reply) {
             auto decoded = longReply(reply);
             ASSERT_TRUE(decoded);
             EXPECT_EQ(decoded->values["NUM"], "2");
             // DATALEN still agrees with the payload received, so the reply is consistent and
             // simply long. The payload must also inflate to the normal hot list.
             EXPECT_EQ(decoded->values["DATALEN"], std::to_string(decoded->payload.size()));
             EXPECT_GT(reply.body.size(), 30000u) << "longer than the player's response buffers";
             EXPECT_EQ(Inflate(decoded->payload), service.HotListPayload()) << "the records went with the filler";
         }},
        {"STRAVO_QUERY_HOT", ServiceFaultKind::Result, 5, "STRAVO_QUERY_HOT",
         [&](ServiceDouble&, const Reply& reply) { expectEmptyList(reply, "RESULT", "5"); }},
        {"STRAVO_CHKUPDATE", ServiceFaultKind::RootNotStravo, 0, "STRAVO_CHKUPDATE",
         [&](ServiceDouble&, const Reply& reply) {
             EXPECT_EQ(reply.status, 200);
             // The reply to an update check is framed like a request, with scrambled XML directly
             // behind the magic and no length field, so the request decoder is the one that must
             // refuse it.
             EXPECT_FALSE(DecodeRequest(reply.body));
             // Descrambling by hand from byte 6 shows that the text is otherwise readable and that
             // it is the root's name that was changed.
             EXPECT_NE(ScrambleText(std::string_view(reply.body).substr(6)).find("<STRAVOX>"), std::string::npos);
         }},
        {"POST /", ServiceFaultKind::Status, 500, "STRAVO_CHKUPDATE",
         [&](ServiceDouble&, const Reply& reply) { EXPECT_EQ(reply.status, 500); }},
        {"GET /pkg", ServiceFaultKind::Reset, 1000, "",
         [&](ServiceDouble& service, const Reply& reply) {
             EXPECT_EQ(reply.status, 200);
             EXPECT_TRUE(reply.reset);
             EXPECT_LE(reply.body.size(), 1000u);
             // How much arrives before the reset can vary, so the body is compared with a prefix
             // of the package of the same length.
             EXPECT_EQ(reply.body, service.PackageBytes().substr(0, reply.body.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route + " " + std::to_string(static_cast<int>(c.kind)));
        // A new double for each row, so that faults and recorded violations of one row cannot
        // affect the next.
        ServiceDouble& service = Start();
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
        // A planned fault is the double's own doing and must not be booked against the client. The
        // streamed front() is evaluated just on failure, when the list has an entry.
        EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
    }
}

TEST_F(ServiceDoubleTest, ConnectionsCarryOnAfterWholeRepliesAndEndAfterBadLengths)
{
    ServiceDouble& service = Start(true);
    // The request text is built once and sent three times: twice on one connection and once more
    // at the end.
    const std::string start = PostText(PathOf(service.LiveUrl("clip")), Body(StartPairs(service.LiveUrl("clip"))));
    {
        // Two POSTs on one connection, as the player reuses it.
        const port::UniqueFd fd = Connect(service.Port());
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(SendAll(fd.Get(), start));
            // Must read exactly one reply and leave the connection open, or the second round could
            // not use it.
            const Reply reply = ReadReply(fd.Get());
            ASSERT_EQ(reply.status, 200);
            EXPECT_TRUE(DecodeRequest(reply.body));
        }
    }
    // Not a number, digits with a letter behind them, a negative number, one too large for 64
    // bits, and 4294967296, which is 2 to the power 32 and would become 0 if cut to 32 bits.
    for (const std::string length : {"abc", "12x", "-5", "99999999999999999999", "4294967296"}) {
        SCOPED_TRACE(length);
        const Reply reply = Exchange(service.Port(), "POST /live/clip HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", true);
        EXPECT_EQ(reply.status, 400);
        // The exchange reads to the connection's end, so it would run into its time limit if the
        // server answered 400 but did not close.
        EXPECT_FALSE(reply.timedOut) << "the connection was left open";
    }
    // Sends the valid request once more on a new connection, to show that the bad lengths ended
    // just their own connections.
    EXPECT_EQ(Exchange(service.Port(), start).status, 200) << "the server stopped serving";
    EXPECT_TRUE(service.Violations().empty());
}

TEST_F(ServiceDoubleTest, ListensOnTheGivenPort)
{
    ServiceDoubleOptions options;
    options.folder = m_folder.path();
    options.port = UnusedLoopbackPort();
    ServiceDouble service(options);
    EXPECT_EQ(service.Port(), options.port);
    EXPECT_EQ(Exchange(options.port, GetText("/media/offsets.bin", "0-9")).status, 206);
    // The first double is still alive and holds the port, so the second must fail in its
    // constructor instead of listening elsewhere.
    EXPECT_THROW(ServiceDouble{options}, std::runtime_error) << "a second double on a taken port";
}

TEST_F(ServiceDoubleTest, ConstructionFailsClearly)
{
    // Has a media file's name but not its content, so it exists when looked up and fails later,
    // when it is to be used as a live source.
    WriteBytes(m_folder / "not-media.mp4", MakeOffsetFile(1000));
    // More items than the player's inflate buffer holds records for.
    ScopedTempDir crowded;
    // The names are 105 to 107 characters long, about 21000 in total, while each file has just 4
    // bytes: it is the size of the list that goes over the limit, not the amount of data.
    for (int i = 0; i < 200; ++i)
        WriteBytes(crowded / (std::to_string(i) + std::string(100, 'x') + ".bin"), MakeOffsetFile(4));
    // The last two members have defaults that raise no error, so a row states just what makes it
    // fail. mentions is the part of the error text that tells the failures apart.
    struct Case {
        std::filesystem::path folder;
        std::vector<std::string> live;
        std::string mentions;
        std::optional<std::vector<std::string>> hotList = std::nullopt;
        std::size_t packageSize = 250000;
    };
    // In order: a folder that does not exist, a live source that is not there, one that is not
    // media, a hot list naming an absent file, a hot list name without its extension, too many
    // items, and a package of 3 bytes, too small for its signature.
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
            ServiceDouble service(options);
            // Reached just when the constructor returned without throwing, which is itself the
            // failure.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // Looks for a part of the message, so the wording may change as long as it still names
            // the cause.
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace servicedoubletest
