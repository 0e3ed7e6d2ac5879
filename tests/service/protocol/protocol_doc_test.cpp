// The service protocol's request text per command, its size limit and the reading of replies.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"

namespace {

// Six bytes: five letters and the byte 1. The same 6 is the offset at which Serialized starts to
// descramble and at which the long reply test appends the XML length.
const std::string kDocMagic("MORVA\x01", 6);

// Expected text from the magic up to MSGVER, with the root left open so each caller appends its
// own elements and the closing tag. The IMEI must equal the one the fixture's device id source
// returns. The version is a parameter because it depends on the command: 5 for STRAVO_QUERY_HOT
// and STRAVO_SEEDSTAT, 2 for the other three commands tested here.
std::string Header(const std::string& command, const std::string& version)
{
    return kDocMagic + "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO><CMD>" + command +
           "</CMD><SEQID>11</SEQID><IMEI>356938035643809</IMEI><SN>" + ServiceSerialNumber() +
           "</SN><VER>2.2.3.24</VER><BID>700</BID><PFID>703</PFID><BSEQ>10072022</BSEQ><MSGVER>" + version +
           "</MSGVER>";
}

class ProtocolDocTest : public ::testing::Test {
protected:
    // A fixed device id keeps the IMEI element the same on every machine, which the whole-text
    // comparisons need.
    ProtocolDocTest() { doc.SetDeviceIdSource([] { return std::wstring(L"356938035643809"); }); }

    // Serializes into a buffer of the capacity; the text descrambled from byte 6, or "" on failure.
    std::string Serialized(unsigned capacity = 64 * 1024)
    {
        // The filler is not zero, so the terminator check below passes only if Serialize wrote
        // that zero itself.
        std::vector<unsigned char> buffer(capacity, 0xEE);
        // In and out parameter: the capacity goes in, the message length without its terminator
        // comes back.
        unsigned length = capacity;
        if (!doc.Serialize(buffer.data(), length))
            return {};
        EXPECT_EQ(buffer[length], 0) << "no terminator";
        std::string message(reinterpret_cast<char*>(buffer.data()), length);
        EXPECT_EQ(message.substr(0, 6), kDocMagic) << "the magic is never scrambled";
        // Scrambling is an XOR, so the same call with the same key undoes it. It has to start at
        // byte 6, where the key's first character meets the first byte of the XML.
        XorScramble(message.data() + 6, message.size() - 6, ServiceScrambleKey().c_str());
        return message;
    }

    CProtocolDoc doc;
};

// A record with every listed field set to a fixed value, so the expected MEDIA element can be
// written out literally. RESULT is the one that varies, as the HIS element differs with it in the
// statistics test.
HisMediaRecord History(int result)
{
    HisMediaRecord record;
    record.RESULT = result;
    record.STATUS = 2;
    record.OPENTYPE = 3;
    record.CTIME = 1700000000;
    record.MODE = 1;
    record.TYPE = 4;
    record.V_VER = 2;
    record.FPS = 15;
    record.SIZE = 123456;
    record.DURATION = 600;
    record.KEY = L"k";
    record.SRCKEY = L"s";
    record.PLAYURL = L"http://h/v.mp4";
    record.FILENAME = L"v.kxs";
    record.RESOLUTION = L"320*240";
    record.TITLE = L"标题";
    return record;
}

TEST_F(ProtocolDocTest, GoldenRequestPerCommand)
{
    struct Case {
        const wchar_t* command;
        std::vector<KeyValue> pairs;
        std::string expected;
    };
    // The STRAVO_START row shows escaping: & becomes &amp; and the angle brackets become &lt; and
    // &gt;. In the STRAVO_DOWNLOAD row the newline at the end of RANGE goes out unchanged. In the
    // STRAVO_CHKUPDATE row the pair whose name holds a space and a bracket is dropped, while the
    // two before it are still sent.
    const std::vector<Case> cases = {
        {STRAVO_QUERY_HOT, {}, Header("STRAVO_QUERY_HOT", "5") + "</STRAVO>"},
        {STRAVO_START,
         {{L"PLAYURL", L"http://h/a?x=1&y=<2>"}},
         Header("STRAVO_START", "2") + "<PLAYURL>http://h/a?x=1&amp;y=&lt;2&gt;</PLAYURL></STRAVO>"},
        {STRAVO_DOWNLOAD,
         {{L"SESSION_ID", L"s1"}, {L"PLAYURL", L"http://h/l"}, {L"SEG_SEQNO", L"7"}, {L"RANGE", L"bytes=0-99\n"}},
         Header("STRAVO_DOWNLOAD", "2") +
             "<SESSION_ID>s1</SESSION_ID><PLAYURL>http://h/l</PLAYURL><SEG_SEQNO>7</SEG_SEQNO><RANGE>bytes=0-99\n"
             "</RANGE></STRAVO>"},
        {STRAVO_CHKUPDATE,
         {{L"REQID", L"1"}, {L"UPD_TYPE", L"2"}, {L"bad name>", L"x"}},
         Header("STRAVO_CHKUPDATE", "2") + "<REQID>1</REQID><UPD_TYPE>2</UPD_TYPE></STRAVO>"},
    };
    for (const auto& c : cases) {
        // One document serves all rows, so the pairs of the row before must go first; each
        // expected text lists just its own.
        doc.Clear();
        doc.SetCommand(c.command);
        for (const auto& pair : c.pairs)
            doc.SetValue(pair.key, pair.value);
        EXPECT_EQ(Serialized(), c.expected) << WideToUtf8(c.command);
    }
}

TEST_F(ProtocolDocTest, SeedStatisticsCarryRecordsStampAndClientButNoPairs)
{
    doc.SetCommand(STRAVO_SEEDSTAT);
    // This command is built from records and client fields, so a pair set on the document must not
    // reach the text.
    doc.SetValue(L"PLAYURL", L"never sent");
    // Results 0, 1 and 2 come out with HIS 0, 1 and 1, as the searches below expect.
    for (int i = 0; i < 3; ++i)
        doc.HistoryRecords().push_back(History(i));
    PlayStatRecord stat;
    stat.KEY = L"k2";
    stat.RATE = 96;
    doc.AddPlayStats({stat});
    UpdInfoRecord update;
    update.TYPE = 1;
    update.STATUS = 3;
    update.P_VER = "2.2.3.24";
    doc.AddUpdInfo({update});
    // Zero is a real stamp and is written; -1 is the value that leaves the element out.
    doc.SetUpdStamp(0);
    doc.ClientParams().zSCRN = "240x320";
    doc.ClientParams().zMODEL = "T1";
    doc.ClientParams().zIMSI = "460001234567890";

    const std::string text = Serialized();
    // The title is given as UTF-8 bytes, three for each of its two characters, so the check does
    // not depend on how the compiler encodes narrow literals.
    const std::string firstMedia =
        "<MEDIA><HIS>0</HIS><RESULT>0</RESULT><STATUS>2</STATUS><OPENTYPE>3</OPENTYPE><KEY>k</KEY><SRCKEY>s</SRCKEY>"
        "<PLAYURL>http://h/v.mp4</PLAYURL><FILENAME>v.kxs</FILENAME><CTIME>1700000000</CTIME><MODE>1</MODE>"
        "<TYPE>4</TYPE><V_VER>2</V_VER><FPS>15</FPS><SIZE>123456</SIZE><DURATION>600</DURATION>"
        "<RESOLUTION>320*240</RESOLUTION><TITLE>\xE6\xA0\x87\xE9\xA2\x98</TITLE></MEDIA>";
    // Position 0 ties three things together: the header comes first, the first record follows with
    // nothing between, and the second record comes straight after it.
    EXPECT_EQ(text.find(Header("STRAVO_SEEDSTAT", "5") + firstMedia + "<MEDIA><HIS>1</HIS><RESULT>1</RESULT>"), 0u);
    EXPECT_NE(text.find("<MEDIA><HIS>1</HIS><RESULT>2</RESULT>"), std::string::npos);
    EXPECT_EQ(text.find("never sent"), std::string::npos);
    EXPECT_NE(text.find("</MEDIA><P_MEDIA><KEY>k2</KEY><PLAYURL></PLAYURL><FILENAME></FILENAME><MODE>0</MODE>"),
              std::string::npos);
    // Pins the order behind the play statistics: update info, stamp, client fields, closing tag.
    // Within UPD the version stands before the status, whatever order the members were set in.
    EXPECT_NE(text.find("<RATE>96</RATE><CONNCFG>0</CONNCFG><IAP>0</IAP><STOP>0</STOP></P_MEDIA>"
                        "<UPD><TYPE>1</TYPE><P_VER>2.2.3.24</P_VER><STATUS>3</STATUS></UPD>"
                        "<UPDSTAMP>0</UPDSTAMP><SCRN>240x320</SCRN><MODEL>T1</MODEL><IMSI>460001234567890</IMSI>"
                        "</STRAVO>"),
              std::string::npos)
        << text;

    // Records went with the message; no stamp of -1 and no empty client field is written.
    doc.SetUpdStamp(-1);
    // Serialized again without refilling anything. The command is still set, so a message is
    // built, but the record lists were emptied by the first call.
    const std::string again = Serialized();
    EXPECT_EQ(again.find("<MEDIA>"), std::string::npos);
    EXPECT_EQ(again.find("<P_MEDIA>"), std::string::npos);
    EXPECT_EQ(again.find("<UPDSTAMP>"), std::string::npos);
    EXPECT_EQ(again.find("<FR>"), std::string::npos);
}

TEST_F(ProtocolDocTest, MessageMustLeaveRoomForItsTerminator)
{
    // A second document with the same content measures the message, so the one under test still
    // holds its record when it is serialized. The measured size includes the magic, as the last
    // check compares it with the full message.
    CProtocolDoc twin;
    twin.SetDeviceIdSource([] { return std::wstring(L"356938035643809"); });
    twin.SetCommand(STRAVO_SEEDSTAT);
    twin.HistoryRecords().push_back(History(0));
    const unsigned length = static_cast<unsigned>(twin.BuildMessage().size());

    doc.SetCommand(STRAVO_SEEDSTAT);
    doc.HistoryRecords().push_back(History(0));
    // For a message of n bytes a buffer of n is refused and one of n + 1 is enough, the extra byte
    // being the terminating zero.
    EXPECT_EQ(Serialized(length), "") << "a message as long as the buffer does not fit";
    EXPECT_TRUE(doc.HistoryRecords().empty()) << "the records go with the failed attempt";

    // The failed attempt emptied the list, so the record must be added again or the second message
    // would be shorter than the measured one.
    doc.HistoryRecords().push_back(History(0));
    EXPECT_EQ(Serialized(length + 1).size(), length);
}

TEST_F(ProtocolDocTest, LongValuesNeedNoFixedWorkBuffer)
{
    doc.SetCommand(STRAVO_START);
    // Each of these 3000 characters takes three bytes in UTF-8, so the value alone is about 9000
    // bytes and still fits the 16384 byte buffer.
    const std::wstring url = L"http://h/" + std::wstring(3000, L'中');
    doc.SetValue(L"PLAYURL", url);
    const std::string text = Serialized(16 * 1024);
    EXPECT_NE(text.find("<PLAYURL>" + WideToUtf8(url) + "</PLAYURL>"), std::string::npos);
}

// Takes its argument by value and scrambles that copy from its first byte, without a magic, which
// is the form Parse expects.
std::string Scrambled(std::string text)
{
    XorScramble(text.data(), text.size(), ServiceScrambleKey().c_str());
    return text;
}

TEST_F(ProtocolDocTest, RepliesAreReadIntoPairs)
{
    struct Case {
        std::string reply;
        bool ok;
        std::vector<KeyValue> expected;
    };
    // Of two elements with the same name the first value is kept. An empty element and one that
    // holds just a child both read as an empty value. The UPDATE_MSG bytes are GBK, not UTF-8, and
    // still yield the right characters. The root's name is compared with its case, and a root
    // without children or without an end tag fails.
    const std::vector<Case> cases = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO><RESULT>0</RESULT><SESSION_ID>abc</SESSION_ID></STRAVO>",
         true,
         {{L"RESULT", L"0"}, {L"SESSION_ID", L"abc"}}},
        {"<STRAVO><A>1</A><!-- note --><A>2</A><B/><C><D>x</D></C></STRAVO>", true, {{L"A", L"1"}, {L"B", L""}, {L"C", L""}}},
        {"<STRAVO><UPDATE_MSG>\xC4\xE3\xBA\xC3</UPDATE_MSG></STRAVO>", true, {{L"UPDATE_MSG", L"你好"}}},
        {"<stravo><A>1</A></stravo>", false, {}},
        {"<OTHER><A>1</A></OTHER>", false, {}},
        {"<STRAVO></STRAVO>", false, {}},
        {"<STRAVO><A>1</A>", false, {}},
    };
    for (const auto& c : cases) {
        CProtocolDoc reply;
        // Parse needs writable memory, so it gets a scrambled copy and the readable text stays
        // available for the failure messages.
        std::string bytes = Scrambled(c.reply);
        ASSERT_EQ(reply.Parse(bytes.data(), static_cast<int>(bytes.size())), c.ok) << c.reply;
        for (const auto& pair : c.expected) {
            std::wstring value;
            EXPECT_TRUE(reply.GetValue(pair.key, value)) << c.reply;
            EXPECT_EQ(value, pair.value) << c.reply;
        }
    }
    CProtocolDoc reply;
    EXPECT_FALSE(reply.Parse(nullptr, 5));
    // Deep nesting is refused before the parser recurses (a million levels would overflow the
    // stack), also behind stray end tags.
    std::string deep = "</x></x><STRAVO>";
    // Gives about three million bytes of start tags, which still fits the int length that Parse
    // takes.
    for (int i = 0; i < 1000000; ++i)
        deep += "<A>";
    deep = Scrambled(deep);
    EXPECT_FALSE(reply.Parse(deep.data(), static_cast<int>(deep.size())));
    char one = 'x';
    EXPECT_FALSE(reply.Parse(&one, 0));
}

TEST_F(ProtocolDocTest, LongReplyIsReadFromItsXmlOnlyAndNothingBeyondItsLength)
{
    const std::string xml = "<STRAVO><NUM>3</NUM><DATALEN>4</DATALEN></STRAVO>";
    const std::string payload = "<B>2</B>";  // unscrambled bytes behind the XML
    // Layout built here: 6 bytes of magic, a 4 byte length with the high byte first, the scrambled
    // XML, then the plain payload. The XML has 49 characters, so the length bytes are 0, 0, 0, 49
    // and the XML starts at byte 10.
    std::string reply = kDocMagic;
    const std::uint32_t length = static_cast<std::uint32_t>(xml.size());
    reply += static_cast<char>(length >> 24);
    reply += static_cast<char>(length >> 16);
    reply += static_cast<char>(length >> 8);
    reply += static_cast<char>(length);
    reply += Scrambled(xml) + payload;
    ASSERT_EQ(LongReplyXmlLength(reinterpret_cast<const unsigned char*>(reply.data()), reply.size()), length);

    // Parsing from byte 6 takes the length bytes for XML and shifts the key by four, so it must
    // fail. It runs on a copy to keep the reply intact for the proper parse below.
    std::string wrong = reply;
    CProtocolDoc misread;
    EXPECT_FALSE(misread.Parse(wrong.data() + 6, static_cast<int>(length)));

    CProtocolDoc doc;
    ASSERT_TRUE(doc.Parse(reply.data() + kLongReplyXmlOffset, static_cast<int>(length)));
    std::wstring value;
    EXPECT_TRUE(doc.GetValue(L"NUM", value));
    EXPECT_EQ(value, L"3");
    // The payload looks like an element on purpose: had the parser read past the given length, B
    // could have turned up as a value.
    EXPECT_FALSE(doc.GetValue(L"B", value));
    EXPECT_EQ(reply.substr(reply.size() - payload.size()), payload) << "the payload is left alone";
}

TEST(ServiceResultTextTest, KnownAndUnknownResults)
{
    EXPECT_EQ(ServiceResultText(KXRESULTERR_AUTH), L"认证失败!");
    EXPECT_EQ(ServiceResultText(KXRESULTERR_BADFORMAT), L"无效的视频格式!");
    // A restart is a known result with no text to show, unlike an unknown number, which gets the
    // general error text.
    EXPECT_EQ(ServiceResultText(KXRESULTERR_RESTART), L"");
    EXPECT_EQ(ServiceResultText(99), L"直播出错!");
}

TEST(ServiceConfigTest, KeyIsSixteenAsciiCharacters)
{
    EXPECT_EQ(ServiceScrambleKey().size(), 16u);
    // A key of the wrong length is refused and the current one stays in force, which the next line
    // confirms.
    EXPECT_FALSE(SetServiceScrambleKey("short"));
    EXPECT_EQ(ServiceScrambleKey(), ServiceScrambleKeyDefault());
}

}  // namespace
