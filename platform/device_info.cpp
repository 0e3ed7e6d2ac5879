/*
 * Finds the cellular line among the telephony line devices and reads the serial and subscriber
 * numbers from it. Initialize must come first, as it gives the device count that the search runs
 * over. Open is paired with Close and Initialize with Shutdown, whether or not the read in between
 * succeeds.
 */
#include "platform/device_info.h"

namespace {

constexpr std::uint32_t kApiVersion = 0x00020000;  // 2.0
constexpr std::uint32_t kExtVersion = 0x00010000;  // 1.0
constexpr std::uint32_t kOwnerPrivilege = 4;
constexpr std::uint32_t kVoiceAndDataModes = 0x14;  // interactive voice and data modem
constexpr wchar_t kCellularLineName[] = L"Cellular Line";
constexpr wchar_t kUnknownSubscriber[] = L"UnKnow";

}  // namespace

CDeviceInfo::CDeviceInfo(port::phone::Telephony& telephony) : m_telephony(telephony) {}

long CDeviceInfo::FindLineDevice(std::uint32_t deviceCount)
{
    // The search runs on after a match: if devices 1 and 3 both carry the name, 3 is returned.
    long found = -1;
    for (std::uint32_t device = 0; device < deviceCount; ++device) {
        std::uint32_t agreed = 0;
        // Lowest and highest version are the same, so a device that cannot agree on 2.0 is passed
        // over and the search goes on.
        if (m_telephony.NegotiateApiVersion(device, kApiVersion, kApiVersion, &agreed) != port::phone::kLineOk)
            continue;
        port::phone::LineDevCaps caps;
        if (m_telephony.GetDevCaps(device, kApiVersion, &caps) != port::phone::kLineOk)
            continue;
        if (caps.lineName == kCellularLineName)
            found = static_cast<long>(device);
    }
    return found;
}

bool CDeviceInfo::GetImeiImsi(std::wstring& imei, std::wstring& imsi)
{
    std::uint32_t deviceCount = 0;
    if (m_telephony.Initialize(L"IMEIApp", kApiVersion, &deviceCount) != port::phone::kLineOk)
        return false;

    bool ok = false;
    const long device = FindLineDevice(deviceCount);
    port::phone::LineHandle line = 0;
    // The sign test comes first because -1 cast to unsigned would ask for device 4294967295.
    const bool opened = device >= 0 && m_telephony.Open(static_cast<std::uint32_t>(device), kApiVersion,
                                                        kOwnerPrivilege, kVoiceAndDataModes, &line) == port::phone::kLineOk;
    if (opened) {
        std::uint32_t agreed = 0;
        port::phone::LineGeneralInfo info;
        if (m_telephony.NegotiateExtVersion(line, kExtVersion, kExtVersion, &agreed) == port::phone::kLineOk &&
            m_telephony.GetGeneralInfo(line, &info) == port::phone::kLineOk) {
            if (!info.serialNumber.empty())
                imei = info.serialNumber;
            // A missing subscriber number still counts as success, so callers can't detect it by
            // an empty `imsi`.
            imsi = info.subscriberNumber.empty() ? std::wstring(kUnknownSubscriber) : info.subscriberNumber;
            ok = true;
        }
        m_telephony.Close(line);
    }
    m_telephony.Shutdown();
    return ok;
}
