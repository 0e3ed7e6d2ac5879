#pragma once
// The handset's telephony line interface, as far as the device identity needs it: initialise,
// list line devices with their capabilities, open a line, read its general information (serial
// and subscriber numbers), close and shut down. Linux has no line devices; tests install a fake.
#include <cstdint>
#include <string>

namespace port::phone {

// Results as the telephony calls give them: 0 success, anything else failure.
using LineResult = long;
constexpr LineResult kLineOk = 0;
constexpr LineResult kLineFailed = -1;

using LineHandle = std::uint32_t;

struct LineDevCaps {
    std::wstring lineName;
};

struct LineGeneralInfo {
    std::wstring serialNumber;      // empty when the line reports none
    std::wstring subscriberNumber;  // empty when the line reports none
};

class Telephony {
public:
    virtual ~Telephony() = default;
    virtual LineResult Initialize(const std::wstring& appName, std::uint32_t apiVersion, std::uint32_t* deviceCount) = 0;
    virtual LineResult NegotiateApiVersion(std::uint32_t device, std::uint32_t lowVersion, std::uint32_t highVersion,
                                           std::uint32_t* agreedVersion) = 0;
    virtual LineResult GetDevCaps(std::uint32_t device, std::uint32_t apiVersion, LineDevCaps* caps) = 0;
    virtual LineResult Open(std::uint32_t device, std::uint32_t apiVersion, std::uint32_t privileges,
                            std::uint32_t mediaModes, LineHandle* line) = 0;
    virtual LineResult NegotiateExtVersion(LineHandle line, std::uint32_t lowVersion, std::uint32_t highVersion,
                                           std::uint32_t* agreedVersion) = 0;
    virtual LineResult GetGeneralInfo(LineHandle line, LineGeneralInfo* info) = 0;
    virtual LineResult Close(LineHandle line) = 0;
    virtual LineResult Shutdown() = 0;
};

// The machine's telephony: on Linux it initialises with no line devices.
Telephony& SystemTelephony();

}  // namespace port::phone
