#pragma once
// The handset's identity towards the service: ProgramID (sent, digits only, as IMEI) and SubNum,
// kept in the registry under HKLM "SoftWare\STRAVO". On first use they come from the registry;
// when missing, from the telephony device; when the device gives no serial number, ProgramID is a
// fresh GUID. Both values are personal identifiers: they go to the registry and the protocol
// only, never to traces or logs.
#include <mutex>
#include <string>

#include "port/phone/telephony.h"

class CClientId {
public:
    // The process-wide identity, loaded on the first call.
    static CClientId& Instance();

    // Loads at once (tests make their own over a fake telephony and a temporary registry).
    explicit CClientId(port::phone::Telephony& telephony = port::phone::SystemTelephony());
    virtual ~CClientId() = default;
    CClientId(const CClientId&) = delete;
    CClientId& operator=(const CClientId&) = delete;

    // Keeps only the digits of ProgramID (at most 127), stores them as the in-memory ProgramID
    // (the registry keeps the full text) and returns a copy. Safe from any thread.
    void GetProgramIdDigits(std::wstring& out);
    void GetSubNum(std::wstring& out);

private:
    void Load();
    // 0 with the value, -1 when the key or value cannot be read or does not fit `roomChars`.
    static int ReadValue(const wchar_t* name, std::wstring& out, std::size_t roomChars);
    static void WriteValue(const wchar_t* name, const std::wstring& text);
    void CreateProgramId();

    std::mutex m_mutex;
    std::wstring m_programId;
    std::wstring m_subNum;
    port::phone::Telephony& m_telephony;
};

// The client identity's device id: the digits of its ProgramID.
void GetImeiString(std::wstring& out);

// A random (version 4) GUID in its text form with braces; empty when no random bytes are had.
std::wstring MakeGuidText();
