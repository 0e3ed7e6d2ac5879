/*
 * Builds the service's request messages and takes its replies apart. Values, records and a command
 * gather in the document until BuildMessage writes them as XML and Serialize scrambles the result
 * into the caller's buffer; Parse goes the other way and fills the pairs that GetValue searches.
 * Building uses the records up, while the command and the request pairs stay until Clear. Parse
 * adds to the pairs already held, so Clear must come between two replies, or GetValue would still
 * find the older value of a repeated key.
 */
#include "service/protocol/protocol_doc.h"

#include <cctype>
#include <cstring>

#include <tinyxml.h>

#include "platform/text.h"
#include "service/protocol/client_id.h"
#include "service/protocol/service_config.h"
#include "service/protocol/xml_text.h"

namespace {

// Replies are a flat list of values under STRAVO; nesting far deeper is refused before the
// parser recurses.
constexpr int kMaxReplyDepth = 32;

constexpr char kDeclarationAndRoot[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO>";

// Texts go into the document escaped, so a value can never add or close an element.
std::string Escape(const std::string& text)
{
    // One pass over the input, so the ampersand of an inserted entity is not escaped again: "a<b"
    // grows from 3 to 6 characters. Quotes stay as they are because texts are only put between
    // tags, never into attributes.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The name is written unescaped, so it must hold nothing that could end the tag: "A-1" passes,
// "2ND" and "A B" do not. The casts to unsigned char matter, as the ctype functions are undefined
// for negative values.
bool IsElementName(const std::string& name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

void Element(std::string& out, const char* name, const std::string& text)
{
    // Only the text is escaped. The name has to be a literal or to have passed IsElementName.
    out += '<';
    out += name;
    out += '>';
    out += Escape(text);
    out += "</";
    out += name;
    out += '>';
}

void Element(std::string& out, const char* name, const std::wstring& text)
{
    Element(out, name, WideToUtf8(text));
}

void Element(std::string& out, const char* name, int value)
{
    Element(out, name, std::to_string(value));
}

}  // namespace

std::wstring ServiceResultText(int result)
{
    switch (result) {
    case KXRESULT_OK:
    case KXRESULTERR_RESTART: return L"";
    case KXRESULTERR_AUTH: return L"认证失败!";
    case KXRESULTERR_NOSESSION: return L"会话不存在!";
    case KXRESULTERR_BADURL: return L"无效URL!";
    case KXRESULTERR_NORESOURCE: return L"系统资源不足!";
    case KXRESULTERR_SERVERFAULT: return L"服务器软件故障!";
    case KXRESULTERR_CHANNELPAUSED: return L"此频道暂停服务!";
    case KXRESULTERR_UNAVAILABLE: return L"服务暂时不可用!";
    case KXRESULTERR_PACKAGEDISCARD: return L"断点续传的包已过期被丢弃!";
    case KXRESULTERR_BADSEED: return L"无效的视频种子!";
    case KXRESULTERR_BADFORMAT: return L"无效的视频格式!";
    // Codes without a case, such as 7, 9 or 12, get the general error text, so an unknown failure
    // is never shown as an empty message.
    default: return L"直播出错!";
    }
}

std::uint32_t LongReplyXmlLength(const unsigned char* reply, std::size_t length)
{
    if (!reply || length < kLongReplyXmlOffset)
        return 0;
    // The bytes 00 00 01 2C give 300. Each byte is widened to unsigned 32 bits before the shift,
    // since a first byte of 0x80 or more would not fit a signed int once shifted by 24. The result
    // is not checked against the received length here; that is left to the caller.
    const unsigned char* field = reply + kServiceMagicSize;
    return (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) | (std::uint32_t{field[2]} << 8) |
           std::uint32_t{field[3]};
}

// The identity is asked for when a message is built, not here, so SetDeviceIdSource can still
// replace the source before the identity is touched.
CProtocolDoc::CProtocolDoc()
    : m_deviceIdSource([] {
          std::wstring digits;
          CClientId::Instance().GetProgramIdDigits(digits);
          return digits;
      })
{
    Clear();
}

void CProtocolDoc::Clear()
{
    // Play statistics and update records are not dropped here: they wait for the next
    // BuildMessage, whichever command it serves.
    CAutoLock lock(m_lock);
    m_command.clear();
    m_request.clear();
    m_response.clear();
    m_history.clear();
    m_updStamp = -1;
    m_clientParam = ClientParam{};
}

void CProtocolDoc::SetValue(const std::wstring& key, const std::wstring& value)
{
    CAutoLock lock(m_lock);
    m_request.push_back({key, value});
}

bool CProtocolDoc::GetValue(const std::wstring& key, std::wstring& value)
{
    CAutoLock lock(m_lock);
    // Emptied first, so a missing key leaves no old text in the caller's string. When a key occurs
    // more than once, the first one wins.
    value.clear();
    for (const auto& pair : m_response)
        if (pair.key == key) {
            value = pair.value;
            return true;
        }
    return false;
}

void CProtocolDoc::AddPlayStats(const std::vector<PlayStatRecord>& records)
{
    CAutoLock lock(m_lock);
    m_playStats.insert(m_playStats.end(), records.begin(), records.end());
}

void CProtocolDoc::AddUpdInfo(const std::vector<UpdInfoRecord>& records)
{
    CAutoLock lock(m_lock);
    m_updInfo.insert(m_updInfo.end(), records.begin(), records.end());
}

std::string CProtocolDoc::BuildMessage()
{
    const bool seedStat = m_command == STRAVO_SEEDSTAT;
    const bool fiveVersion = seedStat || m_command == STRAVO_QUERY_HOT;
    std::string out(reinterpret_cast<const char*>(kServiceMagic), kServiceMagicSize);
    out += kDeclarationAndRoot;
    Element(out, "CMD", m_command);
    Element(out, "SEQID", 11);
    // The source runs before the document's lock is taken, so a slow identity lookup does not hold
    // up threads that add records.
    Element(out, "IMEI", m_deviceIdSource ? m_deviceIdSource() : std::wstring());
    Element(out, "SN", ServiceSerialNumber());
    Element(out, "VER", std::string("2.2.3.24"));
    Element(out, "BID", std::string("700"));
    Element(out, "PFID", std::string("703"));
    Element(out, "BSEQ", std::string("10072022"));
    Element(out, "MSGVER", std::string(fiveVersion ? "5" : "2"));

    CAutoLock lock(m_lock);
    // A seed-statistics request leaves out the pairs given to SetValue; its own fields follow the
    // records further down.
    if (!seedStat) {
        for (const auto& pair : m_request) {
            const std::string name = WideToUtf8(pair.key);
            if (IsElementName(name))  // a key that cannot be an element name is never sent
                Element(out, name.c_str(), pair.value);
        }
    }
    bool firstMedia = true;
    for (const auto& record : m_history) {
        out += "<MEDIA>";
        // Only the first record of a message carries 0: three records give 0, 1, 1.
        Element(out, "HIS", firstMedia ? 0 : 1);
        firstMedia = false;
        Element(out, "RESULT", record.RESULT);
        Element(out, "STATUS", record.STATUS);
        Element(out, "OPENTYPE", record.OPENTYPE);
        Element(out, "KEY", record.KEY);
        Element(out, "SRCKEY", record.SRCKEY);
        Element(out, "PLAYURL", record.PLAYURL);
        Element(out, "FILENAME", record.FILENAME);
        Element(out, "CTIME", record.CTIME);
        Element(out, "MODE", record.MODE);
        Element(out, "TYPE", record.TYPE);
        Element(out, "V_VER", record.V_VER);
        Element(out, "FPS", record.FPS);
        Element(out, "SIZE", record.SIZE);
        Element(out, "DURATION", record.DURATION);
        Element(out, "RESOLUTION", record.RESOLUTION);
        Element(out, "TITLE", record.TITLE);
        out += "</MEDIA>";
    }
    // Cleared under the same lock that covered the writing, so a record added by another thread is
    // either in this message or kept for the next one.
    m_history.clear();
    for (const auto& record : m_playStats) {
        out += "<P_MEDIA>";
        Element(out, "KEY", record.KEY);
        Element(out, "PLAYURL", record.PLAYURL);
        Element(out, "FILENAME", record.FILENAME);
        Element(out, "MODE", record.MODE);
        Element(out, "SIZE", record.SIZE);
        Element(out, "DURATION", record.DURATION);
        Element(out, "STARTTIME", record.STARTTIME);
        Element(out, "PLAYDUR", record.PLAYDUR);
        Element(out, "BKCNT", record.BKCNT);
        Element(out, "BKDUR", record.BKDUR);
        Element(out, "FPS", record.FPS);
        Element(out, "RATE", record.RATE);
        Element(out, "CONNCFG", record.CONNCFG);
        Element(out, "IAP", record.IAP);
        Element(out, "STOP", record.STOP);
        out += "</P_MEDIA>";
    }
    m_playStats.clear();
    for (const auto& record : m_updInfo) {
        out += "<UPD>";
        Element(out, "TYPE", record.TYPE);
        Element(out, "P_VER", record.P_VER);
        Element(out, "STATUS", record.STATUS);
        out += "</UPD>";
    }
    m_updInfo.clear();
    if (seedStat) {
        // -1 stands for no stamp, the state after Clear; a stamp of 0 is sent.
        if (m_updStamp != -1)
            Element(out, "UPDSTAMP", m_updStamp);
        const std::pair<const char*, const std::string*> client[] = {
            {"SCRN", &m_clientParam.zSCRN}, {"MODEL", &m_clientParam.zMODEL}, {"SMS", &m_clientParam.zSMS},
            {"IMSI", &m_clientParam.zIMSI}, {"FR", &m_clientParam.zFR}};
        for (const auto& [name, text] : client)
            if (!text->empty())
                Element(out, name, *text);
    }
    out += "</STRAVO>";
    return out;
}

bool CProtocolDoc::Serialize(unsigned char* buffer, unsigned& length)
{
    const std::string message = BuildMessage();
    // The comparison keeps one byte for the NUL: a message of 100 bytes needs a capacity of at
    // least 101. On refusal `length` keeps the capacity, but the records have already been used up
    // by BuildMessage.
    if (!buffer || message.size() >= length)
        return false;
    std::memcpy(buffer, message.data(), message.size());
    buffer[message.size()] = 0;
    length = static_cast<unsigned>(message.size());
    // The magic stays readable and the closing NUL is left out; only the XML after the first 6
    // bytes is scrambled.
    XorScramble(buffer + kServiceMagicSize, message.size() - kServiceMagicSize, ServiceScrambleKey().c_str());
    return true;
}

bool CProtocolDoc::Parse(char* text, int length)
{
    if (!text || length <= 0)
        return false;
    // XOR with the same key undoes itself, so a buffer must not be parsed twice: the second call
    // would scramble it again. The text stays changed even when parsing fails.
    XorScramble(text, static_cast<std::size_t>(length), ServiceScrambleKey().c_str());
    const std::string_view reply(text, static_cast<std::size_t>(length));
    TiXmlDocument document;
    if (!XmlDepthWithin(reply, kMaxReplyDepth) || !ParseXmlText(reply, document))
        return false;
    // Nodes ahead of the root, such as comments, are stepped over; the root's name must match in
    // case.
    const TiXmlElement* root = nullptr;
    for (const TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling())
        if (node->ToElement() && std::strcmp(node->Value(), "STRAVO") == 0) {
            root = node->ToElement();
            break;
        }
    // An empty root counts as a failed reply. Up to here the stored pairs are untouched, so a
    // failure adds nothing.
    if (!root || !root->FirstChild())
        return false;

    CAutoLock lock(m_lock);
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string name = child->Value();
        std::string value;
        // Only a leading text node counts as the value. An element that is empty or opens with a
        // child element is stored with an empty value, so GetValue still reports it as found.
        if (const TiXmlNode* first = child->FirstChild(); first && first->ToText())
            value = first->Value();
        m_response.push_back({AnsiBufToWide(name.data(), static_cast<long>(name.size())),
                              AnsiBufToWide(value.data(), static_cast<long>(value.size()))});
    }
    return true;
}
