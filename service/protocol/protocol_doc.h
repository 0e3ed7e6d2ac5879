#pragma once
// The service protocol's message: a 6-byte magic followed by a scrambled XML document with the
// root element STRAVO (replies to some commands carry a big-endian length and a payload after the
// magic). CProtocolDoc holds one request's command, pairs and records, writes the request body and
// reads a reply's elements into key/value pairs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "platform/request_base.h"
#include "service/service_records.h"

struct KeyValue {
    std::wstring key;
    std::wstring value;
};

// "MORVA" and the byte 0x01; seed files open with the same bytes.
inline constexpr unsigned char kServiceMagic[6] = {'M', 'O', 'R', 'V', 'A', 0x01};
inline constexpr std::size_t kServiceMagicSize = sizeof kServiceMagic;
// A long reply: the magic, then the XML text's length as 4 bytes big-endian.
inline constexpr std::size_t kLongReplyXmlOffset = kServiceMagicSize + 4;

inline constexpr wchar_t STRAVO_START[] = L"STRAVO_START";
inline constexpr wchar_t STRAVO_DOWNLOAD[] = L"STRAVO_DOWNLOAD";
inline constexpr wchar_t STRAVO_QUERY_HOT[] = L"STRAVO_QUERY_HOT";
inline constexpr wchar_t STRAVO_SEEDSTAT[] = L"STRAVO_SEEDSTAT";
inline constexpr wchar_t STRAVO_CHKUPDATE[] = L"STRAVO_CHKUPDATE";

// The server's RESULT values in live-session replies.
enum KxResultError : int {
    KXRESULT_OK = 0,
    KXRESULTERR_AUTH = 1,
    KXRESULTERR_RESTART = 2,
    KXRESULTERR_NOSESSION = 3,
    KXRESULTERR_BADURL = 4,
    KXRESULTERR_NORESOURCE = 5,
    KXRESULTERR_SERVERFAULT = 6,
    KXRESULTERR_CHANNELPAUSED = 8,
    KXRESULTERR_UNAVAILABLE = 10,
    KXRESULTERR_PACKAGEDISCARD = 11,
    KXRESULTERR_BADSEED = 13,
    KXRESULTERR_BADFORMAT = 14,
};

// The text shown for a RESULT when a play ends with a service error; empty for 0 and 2.
std::wstring ServiceResultText(int result);

// The big-endian XML length of a long reply; 0 when fewer than 10 bytes are given.
std::uint32_t LongReplyXmlLength(const unsigned char* reply, std::size_t length);

class CProtocolDoc : public CRequestDocument {
public:
    CProtocolDoc();
    ~CProtocolDoc() override = default;

    void Clear() override;
    void SetCommand(const std::wstring& command) { m_command = command; }
    const std::wstring& GetCommand() const { return m_command; }
    void SetValue(const std::wstring& key, const std::wstring& value);
    bool GetValue(const std::wstring& key, std::wstring& value);
    void SetUpdStamp(int stamp) { m_updStamp = stamp; }
    void AddPlayStats(const std::vector<PlayStatRecord>& records);
    void AddUpdInfo(const std::vector<UpdInfoRecord>& records);
    // Open to the caller, who takes the document's lock around changes made from other threads.
    std::vector<HisMediaRecord>& HistoryRecords() { return m_history; }
    ClientParam& ClientParams() { return m_clientParam; }
    CCritSecLock& Lock() { return m_lock; }

    // Where the IMEI element's digits come from; the client identity unless replaced (tests).
    void SetDeviceIdSource(std::function<std::wstring()> source) { m_deviceIdSource = std::move(source); }

    // On entry `length` is the buffer's capacity; the message and a NUL must fit. On success
    // `length` is the message length, magic included. The records are sent once either way.
    bool Serialize(unsigned char* buffer, unsigned& length) override;
    // Descrambles `length` bytes of XML text in place and reads the reply's elements; nothing
    // past `length` is read.
    bool Parse(char* text, int length) override;

    // The request text before scrambling, magic included (tests and traces of the format).
    std::string BuildMessage();

private:
    std::vector<KeyValue> m_response;
    std::vector<HisMediaRecord> m_history;
    ClientParam m_clientParam;
    int m_updStamp = -1;
    CCritSecLock m_lock;
    std::wstring m_command;
    std::vector<PlayStatRecord> m_playStats;
    std::vector<UpdInfoRecord> m_updInfo;
    std::vector<KeyValue> m_request;
    std::function<std::wstring()> m_deviceIdSource;
};
