/*
 * Answers line calls from public fields that a test fills in beforehand and counts what it is
 * asked to end. Devices are addressed by their index in the list until Open, which hands out index
 * + 100 as the line handle; GetGeneralInfo turns that back into an index. Calls that fail return
 * before writing to their output arguments.
 */
#pragma once
// A scripted telephony service: a list of line devices, one of which may give general
// information; records which calls were made so tests can check that lines are closed.
#include <optional>
#include <string>
#include <vector>

#include "port/phone/telephony.h"

namespace testsupport {

class FakeTelephony : public port::phone::Telephony {
public:
    // By default a device opens but has no general information to give.
    struct Device {
        std::wstring lineName;
        bool opens = true;
        std::optional<port::phone::LineGeneralInfo> generalInfo;  // empty: the query fails
    };

    bool initializeFails = false;
    std::vector<Device> devices;

    // What happened.
    std::optional<std::uint32_t> openedDevice;
    int closeCount = 0;
    int shutdownCount = 0;

    port::phone::LineResult Initialize(const std::wstring&, std::uint32_t, std::uint32_t* deviceCount) override
    {
        if (initializeFails)
            return port::phone::kLineFailed;
        *deviceCount = static_cast<std::uint32_t>(devices.size());
        return port::phone::kLineOk;
    }
    port::phone::LineResult NegotiateApiVersion(std::uint32_t device, std::uint32_t low, std::uint32_t,
                                                std::uint32_t* agreed) override
    {
        // Valid indexes run from 0 to size - 1, matching the count Initialize gives. The lowest
        // version offered is the one agreed.
        if (device >= devices.size())
            return port::phone::kLineFailed;
        *agreed = low;
        return port::phone::kLineOk;
    }
    port::phone::LineResult GetDevCaps(std::uint32_t device, std::uint32_t, port::phone::LineDevCaps* caps) override
    {
        if (device >= devices.size())
            return port::phone::kLineFailed;
        caps->lineName = devices[device].lineName;
        return port::phone::kLineOk;
    }
    port::phone::LineResult Open(std::uint32_t device, std::uint32_t, std::uint32_t, std::uint32_t,
                                 port::phone::LineHandle* line) override
    {
        if (device >= devices.size() || !devices[device].opens)
            return port::phone::kLineFailed;
        // Set only on success and overwritten by the next one, so it names the last device opened.
        openedDevice = device;
        *line = device + 100;
        return port::phone::kLineOk;
    }
    port::phone::LineResult NegotiateExtVersion(port::phone::LineHandle, std::uint32_t low, std::uint32_t,
                                                std::uint32_t* agreed) override
    {
        *agreed = low;
        return port::phone::kLineOk;
    }
    port::phone::LineResult GetGeneralInfo(port::phone::LineHandle line, port::phone::LineGeneralInfo* info) override
    {
        // Handle 102 means device 2. A handle past the list makes at() throw instead of returning
        // a failure.
        const auto& device = devices.at(line - 100);
        if (!device.generalInfo)
            return port::phone::kLineFailed;
        *info = *device.generalInfo;
        return port::phone::kLineOk;
    }
    port::phone::LineResult Close(port::phone::LineHandle) override
    {
        // Counts calls without looking at the handle, so closing one line twice gives 2.
        ++closeCount;
        return port::phone::kLineOk;
    }
    port::phone::LineResult Shutdown() override
    {
        ++shutdownCount;
        return port::phone::kLineOk;
    }
};

}  // namespace testsupport
