/*
 * Checks how the IMEI and IMSI are read from a telephony interface, using a fake that holds a list
 * of line devices and counts closes and shutdowns. Each test but the last fills the fake, builds
 * CDeviceInfo over it, calls GetImeiImsi once and then compares the two strings and the counters.
 * What was acquired must be released on success and failure alike. The last test leaves the fake
 * out and expects the Linux default to answer false.
 */
#include <gtest/gtest.h>

#include "platform/device_info.h"
#include "tests/support/fake_telephony.h"

namespace {

using testsupport::FakeTelephony;
using port::phone::LineGeneralInfo;

TEST(DeviceInfoTest, ReadsTheLastCellularLine)
{
    FakeTelephony telephony;
    telephony.devices = {
        {L"Cellular Line", true, LineGeneralInfo{L"111111111111111", L"460001"}},
        {L"Bluetooth", true, std::nullopt},
        {L"Cellular Line", true, LineGeneralInfo{L"356938035643809", L"460029876543210"}},
    };
    CDeviceInfo info(telephony);
    std::wstring imei, imsi;
    ASSERT_TRUE(info.GetImeiImsi(imei, imsi));
    EXPECT_EQ(imei, L"356938035643809");
    EXPECT_EQ(imsi, L"460029876543210");
    // Indexes count from zero: the two cellular lines are 0 and 2, and only the later one may
    // supply the numbers.
    EXPECT_EQ(telephony.openedDevice, 2u);
    EXPECT_EQ(telephony.closeCount, 1);
    EXPECT_EQ(telephony.shutdownCount, 1);
}

TEST(DeviceInfoTest, MissingNumbersKeepImeiAndMarkImsiUnknown)
{
    FakeTelephony telephony;
    telephony.devices = {{L"Cellular Line", true, LineGeneralInfo{}}};
    CDeviceInfo info(telephony);
    // Starting from a non-empty value shows that a missing IMEI leaves the string alone, while a
    // missing IMSI is replaced by a fixed marker.
    std::wstring imei = L"previous", imsi;
    ASSERT_TRUE(info.GetImeiImsi(imei, imsi));
    EXPECT_EQ(imei, L"previous");
    EXPECT_EQ(imsi, L"UnKnow");
}

struct FailureCase {
    const char* name;
    bool initializeFails;
    std::vector<FakeTelephony::Device> devices;
    // A close is owed only once a line has opened, and a shutdown only once initialising has
    // succeeded. A failed general info call comes after both, so it expects 1 and 1, while a line
    // that does not open expects 0 and 1.
    int expectedCloses;
    int expectedShutdowns;
};

TEST(DeviceInfoTest, EveryFailingStepAnswersFalseAndCleansUp)
{
    const std::vector<FailureCase> cases = {
        {"initialise fails", true, {}, 0, 0},
        {"no line devices", false, {}, 0, 1},
        {"no cellular line", false, {{L"Modem", true, LineGeneralInfo{L"1", L"2"}}}, 0, 1},
        {"line does not open", false, {{L"Cellular Line", false, LineGeneralInfo{L"1", L"2"}}}, 0, 1},
        {"general info fails", false, {{L"Cellular Line", true, std::nullopt}}, 1, 1},
    };
    for (const auto& c : cases) {
        FakeTelephony telephony;
        telephony.initializeFails = c.initializeFails;
        telephony.devices = c.devices;
        CDeviceInfo info(telephony);
        std::wstring imei = L"keep", imsi = L"keep";
        EXPECT_FALSE(info.GetImeiImsi(imei, imsi)) << c.name;
        EXPECT_EQ(imei, L"keep") << c.name;
        EXPECT_EQ(telephony.closeCount, c.expectedCloses) << c.name;
        EXPECT_EQ(telephony.shutdownCount, c.expectedShutdowns) << c.name;
    }
}

TEST(DeviceInfoTest, LinuxHasNoCellularLine)
{
    CDeviceInfo info;
    std::wstring imei, imsi;
    EXPECT_FALSE(info.GetImeiImsi(imei, imsi));
}

}  // namespace
