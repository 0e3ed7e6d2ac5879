/*
 * Provides a telephony interface that starts and shuts down successfully but reports zero devices,
 * while the calls about a device or a line fail. A caller that loops over the reported count
 * therefore never gets to those calls.
 */
#include "port/phone/telephony.h"

namespace port::phone {
namespace {

// A desktop has no cellular line: initialising works and finds no device.
class NoLineTelephony : public Telephony {
public:
    LineResult Initialize(const std::wstring&, std::uint32_t, std::uint32_t* deviceCount) override
    {
        *deviceCount = 0;
        return kLineOk;
    }
    LineResult NegotiateApiVersion(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*) override
    {
        // As in the other failing calls, the output parameter stays untouched, so the result must
        // be checked before it is read.
        return kLineFailed;
    }
    LineResult GetDevCaps(std::uint32_t, std::uint32_t, LineDevCaps*) override { return kLineFailed; }
    LineResult Open(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, LineHandle*) override
    {
        return kLineFailed;
    }
    LineResult NegotiateExtVersion(LineHandle, std::uint32_t, std::uint32_t, std::uint32_t*) override
    {
        return kLineFailed;
    }
    LineResult GetGeneralInfo(LineHandle, LineGeneralInfo*) override { return kLineFailed; }
    LineResult Close(LineHandle) override { return kLineFailed; }
    LineResult Shutdown() override { return kLineOk; }
};

}  // namespace

Telephony& SystemTelephony()
{
    // Shared by all callers; it has no fields to protect.
    static NoLineTelephony telephony;
    return telephony;
}

}  // namespace port::phone
