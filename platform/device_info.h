#pragma once
// Reads the handset's IMEI and IMSI from its cellular line. Both are personal identifiers: they
// are handed to the client identity only, and never written to traces or logs.
#include <string>

#include "port/phone/telephony.h"

class CDeviceInfo {
public:
    explicit CDeviceInfo(port::phone::Telephony& telephony = port::phone::SystemTelephony());
    virtual ~CDeviceInfo() = default;

    // True when the "Cellular Line" device gave its general information. `imei` gets the serial
    // number when there is one (else it is left as it was); `imsi` gets the subscriber number,
    // or "UnKnow" when there is none.
    bool GetImeiImsi(std::wstring& imei, std::wstring& imsi);

private:
    // The last line device named "Cellular Line", or -1.
    long FindLineDevice(std::uint32_t deviceCount);

    port::phone::Telephony& m_telephony;
};
