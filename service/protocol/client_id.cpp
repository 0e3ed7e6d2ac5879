/*
 * Holds the client's identity, a program id and a subscriber number, in one shared instance. The
 * constructor loads it from the registry when both values are there, otherwise from the device's
 * IMEI and IMSI, and as a last resort from a random GUID. What is newly determined is written back
 * for the next start. The getters copy the strings out under m_mutex, and GetProgramIdDigits also
 * reduces the held id to its digits.
 */
#include "service/protocol/client_id.h"

#include <sys/random.h>

#include <cstdio>
#include <vector>

#include "platform/device_info.h"
#include "platform/text.h"
#include "port/win32/registry.h"
#include "port/win32/never_destroyed.h"

namespace {

constexpr wchar_t kIdentityKey[] = L"SoftWare\\STRAVO";
constexpr wchar_t kProgramIdValue[] = L"ProgramID";
constexpr wchar_t kSubNumValue[] = L"SubNum";
constexpr std::size_t kProgramIdRoom = 128;
constexpr std::size_t kSubNumRoom = 64;
constexpr std::size_t kMaxDigits = 127;

}  // namespace

CClientId& CClientId::Instance()
{
    static port::NeverDestroyed<CClientId> instance;
    return instance.Get();
}

CClientId::CClientId(port::phone::Telephony& telephony) : m_telephony(telephony)
{
    Load();
}

void CClientId::Load()
{
    std::lock_guard guard(m_mutex);
    m_programId.clear();
    m_subNum.clear();
    std::wstring programId;
    std::wstring subNum;
    const bool programIdRead = ReadValue(kProgramIdValue, programId, kProgramIdRoom) == 0;
    // Both values must be readable. An identity stored with a program id alone goes on to ask the
    // device again at each load, so an IMEI replaces a GUID once the device supplies one.
    if (programIdRead && ReadValue(kSubNumValue, subNum, kSubNumRoom) == 0) {
        m_programId = programId;
        m_subNum = subNum;
        return;
    }
    // The identity's key and values are one save of the registry file.
    port::RegistryBatch batch;
    std::wstring imei;
    std::wstring imsi;
    CDeviceInfo device(m_telephony);
    if (!device.GetImeiImsi(imei, imsi) || imei.empty()) {
        // Without a device serial number the identity stored by an earlier run stays: a GUID is
        // stored without a subscriber number, and a new one every start would make a new client.
        if (programIdRead && !programId.empty())
            m_programId = programId;
        else
            CreateProgramId();
        return;
    }
    m_programId = imei.substr(0, 80);
    m_subNum = imsi.substr(0, 80);
    WriteValue(kProgramIdValue, m_programId);
    // Without an IMSI no subscriber value is written, so the next load cannot take the stored pair
    // and asks the device again.
    if (!m_subNum.empty())
        WriteValue(kSubNumValue, m_subNum);
}

int CClientId::ReadValue(const wchar_t* name, std::wstring& out, std::size_t roomChars)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentityKey, &key) != ERROR_SUCCESS)
        return -1;
    std::vector<wchar_t> buffer(roomChars, L'\0');
    DWORD type = 0;
    // The size goes in and comes back in bytes, while roomChars counts characters.
    DWORD size = static_cast<DWORD>(roomChars * sizeof(wchar_t));
    const LONG result = RegQueryValueExW(key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return -1;
    // With a 4-byte wchar_t, "AB" and its terminator come back as 12 bytes, so 3 characters, which
    // the search for the nul cuts to 2. A value stored without a terminator is kept whole.
    const std::size_t chars = size / sizeof(wchar_t);
    out.assign(buffer.data(), chars);
    const std::size_t nul = out.find(L'\0');
    if (nul != std::wstring::npos)
        out.resize(nul);
    return 0;
}

void CClientId::WriteValue(const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    // The key is created only when it cannot be opened. If both fail, nothing is stored and the
    // identity holds for this run only.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentityKey, &key) != ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIdentityKey, &key) != ERROR_SUCCESS)
        return;
    // The extra character stores the terminator along with the text.
    RegSetValueExW(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void CClientId::CreateProgramId()
{
    m_programId = MakeGuidText();
    // An empty text means no random bytes were available; it is not stored, so a later start can
    // try again.
    if (!m_programId.empty())
        WriteValue(kProgramIdValue, m_programId);
}

void CClientId::GetProgramIdDigits(std::wstring& out)
{
    std::lock_guard guard(m_mutex);
    const std::string ansi = WideToAnsi(m_programId);
    std::string digits;
    for (char c : ansi)
        if (c >= '0' && c <= '9' && digits.size() < kMaxDigits)
            digits += c;
    // The digits replace the id in memory, while the registry keeps the full text. An id starting
    // "{1A2B" becomes "12" and so on; a repeated call finds only digits and changes nothing.
    m_programId = AnsiBufToWide(digits.data(), static_cast<long>(digits.size()));
    out = m_programId;
}

void CClientId::GetSubNum(std::wstring& out)
{
    std::lock_guard guard(m_mutex);
    out = m_subNum;
}

void GetImeiString(std::wstring& out)
{
    CClientId::Instance().GetProgramIdDigits(out);
}

std::wstring MakeGuidText()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so the loop continues after those
        // already received.
        const ssize_t count = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (count <= 0)
            return {};
        got += static_cast<std::size_t>(count);
    }
    // Only the upper four bits change: 0xAB becomes 0x4B. In the next line the top two bits are
    // fixed, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // 38 characters are 32 hex digits, 4 hyphens and 2 braces; with the terminator they fit the
    // 40-byte buffer.
    return std::wstring(text, text + 38);
}
