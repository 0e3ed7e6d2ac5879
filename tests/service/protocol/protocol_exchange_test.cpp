// A protocol document posted through the request base to the scripted server and its long reply
// read back: the framing on the wire in both directions.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"
#include "tests/support/scripted_http_server.h"

namespace {

using testsupport::ScriptedHttpServer;
using testsupport::ScriptedRequest;

// A small request that sends the hot list query and reads the answer. Post serializes and submits,
// the two HTTP callbacks collect the reply and parse it when the job ends, and WaitParsed blocks
// the test until then. The two flags pass the outcome between threads and are guarded by the
// mutex.
class HotListExchange : public CRequestBase {
public:
    HotListExchange() : CRequestBase(4096, 64 * 1024, std::make_unique<CProtocolDoc>()) {}
    // Jobs are shut down here, not left to the base, because the callbacks use this class's mutex
    // and flags, which are gone by the time the base destructor runs.
    ~HotListExchange() override { ShutdownJobs(); }

    // The cast is valid because the constructor hands the base a CProtocolDoc.
    CProtocolDoc& Doc() { return *static_cast<CProtocolDoc*>(Document()); }

    bool Post(const std::string& url)
    {
        Doc().SetDeviceIdSource([] { return std::wstring(L"123"); });
        Doc().SetCommand(STRAVO_QUERY_HOT);
        // SerializeRequest fills m_request and m_requestLength, so it must succeed before Submit
        // reads them; the && keeps that order and skips the submit on failure.
        return SerializeRequest() &&
               m_jobQueue->Submit(1, url, false, m_request.data(), m_requestLength, 102400, 2, 0, -1);
    }
    int OnHttpData(void*, int id, int, int, DataChunk* chunk, int) override { return AppendResponseChunk(id, chunk); }
    int OnHttpEvent(void*, int id, int, int, int code, void*, int) override
    {
        // Other events come while the job is still running; just its completion or a failure may
        // release the waiting test.
        if (code != HTTPEVT_JOB_DONE && !IsHttpFailure(code))
            return 0;
        m_jobQueue->Cancel(id);
        bool parsed = false;
        if (code == HTTPEVT_JOB_DONE) {
            const auto* reply = reinterpret_cast<const unsigned char*>(m_response.data());
            const std::uint32_t length = LongReplyXmlLength(reply, static_cast<std::size_t>(m_responseLength));
            // The length comes from the reply itself, so it is checked against the bytes received
            // before use. Here the XML is 84 bytes: 10 + 84 = 94, within a reply of 99 bytes.
            if (length > 0 && kLongReplyXmlOffset + length <= static_cast<std::size_t>(m_responseLength))
                parsed = ParseResponse(m_response.data() + kLongReplyXmlOffset, static_cast<int>(length)) != 0;
        }
        // Taken after parsing, so the lock is held briefly and the document is complete before the
        // test thread can see m_done.
        std::lock_guard guard(m_mutex);
        m_done = true;
        m_parsed = parsed;
        m_changed.notify_all();
        return 0;
    }
    bool WaitParsed()
    {
        std::unique_lock guard(m_mutex);
        // The predicate covers a job that ended before the wait began. On a timeout m_parsed is
        // still false, so a timeout, a failed transfer and an unreadable reply all return false.
        m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_done; });
        return m_parsed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_parsed = false;
};

TEST(ProtocolExchangeTest, RequestGoesOutFramedAndTheLongReplyIsRead)
{
    const std::string magic("MORVA\x01", 6);
    std::mutex seenMutex;  // the script runs on the server's thread
    std::string xmlSeen;
    ScriptedHttpServer server;
    server.SetScript([&](const ScriptedRequest& request) {
        // If the magic is absent xmlSeen stays empty, and the check on its opening text fails at
        // the end of the test.
        if (request.body.substr(0, 6) == magic) {
            std::string xml = request.body.substr(6);
            XorScramble(xml.data(), xml.size(), ServiceScrambleKey().c_str());
            std::lock_guard guard(seenMutex);
            xmlSeen = xml;
        }
        std::string xml = "<STRAVO><NUM>2</NUM><DATALEN>5</DATALEN><ZIP>0</ZIP><UPDSTAMP>77</UPDSTAMP></STRAVO>";
        const std::uint32_t length = static_cast<std::uint32_t>(xml.size());
        XorScramble(xml.data(), xml.size(), ServiceScrambleKey().c_str());
        std::string body = magic;
        // Appends the length with its high byte first: for 84 that is 0, 0, 0 and 0x54.
        for (int shift = 24; shift >= 0; shift -= 8)
            body += static_cast<char>((length >> shift) & 0xFF);
        body += xml + "ZDATA";  // the payload after the XML is not scrambled
        // The body holds zero bytes, so its length comes from the string's size and not from a
        // search for a terminator.
        return ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body);
    });

    // Declared after the server, so it is destroyed first and its jobs end while the server still
    // exists.
    HotListExchange exchange;
    ASSERT_TRUE(exchange.Post(server.Url("/service")));
    ASSERT_TRUE(exchange.WaitParsed());
    std::lock_guard guard(seenMutex);
    // Just the opening is compared, as the elements after the command hold device and program
    // values this test does not fix.
    EXPECT_EQ(xmlSeen.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO><CMD>STRAVO_QUERY_HOT</CMD>"), 0u);
    std::wstring value;
    // UPDSTAMP is the last element before the closing tag, so finding it shows the XML was read to
    // its end.
    EXPECT_TRUE(exchange.Doc().GetValue(L"UPDSTAMP", value));
    EXPECT_EQ(value, L"77");
    EXPECT_TRUE(exchange.Doc().GetValue(L"DATALEN", value));
    EXPECT_EQ(value, L"5");
}

}  // namespace
