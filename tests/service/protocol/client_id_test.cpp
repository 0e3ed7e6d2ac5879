// The client identity over a temporary registry, with and without a telephony device.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/registry.h"
#include "service/protocol/client_id.h"
#include "tests/support/fake_telephony.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FakeTelephony;

// Fifteen characters, all decimal digits, so taking the digits out of this ID leaves it unchanged
// and Digits() can be compared with it directly.
const std::wstring kImei = L"356938035643809";
const std::wstring kImsi = L"460001234567890";

// {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX} in upper-case hexadecimal, a random GUID's text form.
bool IsGuidText(const std::wstring& text)
{
    // # stands for an upper-case hex digit and ? for one of 8, 9, A or B. Everything else, the 4
    // included, must match literally.
    const std::wstring pattern = L"{########-####-4###-?###-############}";
    // Equal lengths let the loop index both strings with one counter.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hex = (text[i] >= L'0' && text[i] <= L'9') || (text[i] >= L'A' && text[i] <= L'F');
        if (pattern[i] == L'#' ? !hex : pattern[i] == L'?' ? std::wstring(L"89AB").find(text[i]) == std::wstring::npos
                                                          : text[i] != pattern[i])
            return false;
    }
    return true;
}

FakeTelephony Phone(const std::wstring& serial, const std::wstring& subscriber)
{
    FakeTelephony phone;
    phone.devices.push_back({L"Cellular Line", true, port::phone::LineGeneralInfo{serial, subscriber}});
    return phone;
}

class ClientIdTest : public ::testing::Test {
protected:
    void SetUp() override { port::Registry::SetGlobalFile(m_dir / "registry.reg"); }
    // Runs before m_dir is destroyed, so the global registry no longer names a file in the
    // directory by then.
    void TearDown() override { port::Registry::SetGlobalFile({}); }

    // Tells a missing key or value (nullopt) from a stored empty string, which comes back as an
    // empty wstring.
    static std::optional<std::wstring> Stored(const wchar_t* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SoftWare\\STRAVO", &key) != ERROR_SUCCESS)
            return std::nullopt;
        wchar_t buffer[512] = {};
        // In bytes, not characters, as the registry call expects.
        DWORD size = sizeof buffer;
        DWORD type = 0;
        const LONG result = RegQueryValueExW(key, name, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buffer);
    }
    static void Store(const wchar_t* name, const std::wstring& text)
    {
        HKEY key = nullptr;
        // A failed assertion returns from Store only; the calling test goes on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SoftWare\\STRAVO", &key), ERROR_SUCCESS);
        // The size counts the terminating null, so an empty text still writes one character.
        RegSetValueExW(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    static std::wstring Digits(CClientId& id)
    {
        std::wstring digits;
        id.GetProgramIdDigits(digits);
        return digits;
    }
    static std::wstring SubNum(CClientId& id)
    {
        std::wstring subNum;
        id.GetSubNum(subNum);
        return subNum;
    }

    testsupport::ScopedTempDir m_dir;
};

TEST_F(ClientIdTest, FirstRunOnAPhoneStoresTheDeviceNumbersForLaterRuns)
{
    FakeTelephony phone = Phone(kImei, kImsi);
    CClientId first(phone);
    EXPECT_EQ(Digits(first), kImei);
    EXPECT_EQ(SubNum(first), kImsi);
    EXPECT_EQ(Stored(L"ProgramID"), kImei);
    EXPECT_EQ(Stored(L"SubNum"), kImsi);

    // These numbers differ from the stored ones, so an identity taken from this device would fail
    // the comparisons below.
    FakeTelephony otherPhone = Phone(L"111111111111111", L"222");
    CClientId second(otherPhone);
    EXPECT_EQ(Digits(second), kImei);
    EXPECT_EQ(SubNum(second), kImsi);
    EXPECT_FALSE(otherPhone.openedDevice) << "the device was asked although the registry had both values";
}

TEST_F(ClientIdTest, WithoutATelephonyDeviceAGuidIsMadeAndKept)
{
    FakeTelephony none;
    CClientId first(none);
    const auto stored = Stored(L"ProgramID");
    // Stops the test here when nothing was stored, since the lines below dereference the optional.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsGuidText(*stored)) << std::string(stored->begin(), stored->end());
    EXPECT_FALSE(Stored(L"SubNum"));
    EXPECT_EQ(SubNum(first), L"");

    // The GUID is random, so the expected digits are worked out from the stored text: {12AB-34}
    // would give 1234.
    std::wstring digitsOnly;
    for (wchar_t c : *stored)
        if (c >= L'0' && c <= L'9')
            digitsOnly += c;
    EXPECT_EQ(Digits(first), digitsOnly);
    EXPECT_EQ(Stored(L"ProgramID"), stored) << "the registry keeps the full text";

    // A later run without a device keeps the stored identity.
    CClientId second(none);
    EXPECT_EQ(Stored(L"ProgramID"), stored);
    EXPECT_EQ(Digits(second), digitsOnly);
    EXPECT_FALSE(Stored(L"SubNum"));
}

TEST_F(ClientIdTest, AFirstStartWritesTheIdentityWithOneSave)
{
    const struct {
        const char* what;
        bool phone;
    } cases[] = {{"device numbers", true}, {"a GUID", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own registry file; otherwise the GUID case would find the device
        // numbers saved by the first.
        port::Registry::SetGlobalFile(m_dir / (std::string(c.what) + ".reg"));
        FakeTelephony device = c.phone ? Phone(kImei, kImsi) : FakeTelephony{};
        // Read after the switch of file and just before construction, so the difference covers the
        // constructor alone. The phone case stores two values, ProgramID and SubNum, yet may add
        // only one write.
        const std::uint64_t writes = port::Registry::Global().FileWrites();
        CClientId id(device);
        EXPECT_EQ(port::Registry::Global().FileWrites(), writes + 1);
        EXPECT_TRUE(Stored(L"ProgramID"));
    }
}

TEST_F(ClientIdTest, AStoredGuidGivesWayToADeviceThatAppearsLater)
{
    FakeTelephony none;
    CClientId first(none);
    ASSERT_TRUE(Stored(L"ProgramID"));

    // The first run left a ProgramID but no SubNum, and that gap is what sends the second run to
    // the device.
    FakeTelephony phone = Phone(kImei, kImsi);
    CClientId second(phone);
    EXPECT_TRUE(phone.openedDevice) << "SubNum is missing, so the device must be asked";
    EXPECT_EQ(Stored(L"ProgramID"), kImei);
    EXPECT_EQ(Stored(L"SubNum"), kImsi);
}

TEST_F(ClientIdTest, AnEmptyStoredIdentityIsReplacedByAGuid)
{
    // The value exists but is empty, which must count as having no identity.
    Store(L"ProgramID", L"");
    FakeTelephony none;
    CClientId id(none);
    const auto stored = Stored(L"ProgramID");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsGuidText(*stored));
}

TEST_F(ClientIdTest, IncompleteOrOversizedRegistryValuesAreReplacedFromTheDevice)
{
    struct Case {
        std::wstring programId;
        std::optional<std::wstring> subNum;
    };
    // Each row has one reason for replacement: no SubNum, a ProgramID of 200 characters, then a
    // SubNum of 100. The other value in the last two rows is short, so the long one alone must
    // trigger it.
    const std::vector<Case> cases = {
        {L"OLD-ID", std::nullopt},
        {std::wstring(200, L'7'), kImsi},
        {L"OLD-ID", std::wstring(100, L'9')},
    };
    for (const auto& c : cases) {
        // A row without a SubNum skips the Store call and deletes nothing, so it relies on no
        // value remaining from earlier.
        port::Registry::SetGlobalFile({});
        Store(L"ProgramID", c.programId);
        if (c.subNum)
            Store(L"SubNum", *c.subNum);
        FakeTelephony phone = Phone(kImei, kImsi);
        CClientId id(phone);
        EXPECT_EQ(Stored(L"ProgramID"), kImei);
        EXPECT_EQ(Stored(L"SubNum"), kImsi);
        EXPECT_EQ(Digits(id), kImei);
    }
}

TEST_F(ClientIdTest, DigitsMayBeAskedFromManyThreads)
{
    // Not a full GUID, but with no device to replace it the text is kept, and its digits are 1, 2,
    // 3 and 4.
    Store(L"ProgramID", L"{12AB-34}");
    Store(L"SubNum", L"");
    FakeTelephony none;
    CClientId id(none);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads make 800 calls on one CClientId. Digits() fills a string local to each
            // call, so the object is all they share.
            for (int j = 0; j < 200; ++j)
                EXPECT_EQ(Digits(id), L"1234");
        });
    // Joining is required before the vector goes, because destroying a joinable std::thread ends
    // the program; it also keeps id alive while the threads use it.
    for (auto& thread : threads)
        thread.join();
}

}  // namespace
