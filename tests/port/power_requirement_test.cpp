// Power requirements: the backlight requirement holds the desktop's screensaver off.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/power/power_requirement.h"
#include "port/win32/unique_fd.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ScopedEnvVar;

// Checks SetPowerRequirement and ReleasePowerRequirement against a fake desktop, then the D-Bus
// keeper with no bus it may use. The fixture installs a fake keeper that notes accepted and
// returned cookies in a log it shares with the test, so the test can still read them after
// ownership of the fake has passed to the port. Setting the log's refuse flag turns the fake into
// a desktop that declines.
struct KeeperLog {
    std::vector<std::uint32_t> inhibited;
    std::vector<std::uint32_t> released;
    bool refuse = false;
};

class FakeScreenKeeper : public port::ScreenKeeper {
public:
    explicit FakeScreenKeeper(std::shared_ptr<KeeperLog> log) : m_log(std::move(log)) {}
    std::optional<std::uint32_t> Inhibit(const std::string&, const std::string&) override
    {
        // A refusal leaves before the log and the cookie counter are touched, so a refused request
        // shows up as an empty inhibited list.
        if (m_log->refuse)
            return std::nullopt;
        m_log->inhibited.push_back(m_nextCookie);
        return m_nextCookie++;
    }
    void UnInhibit(std::uint32_t cookie) override { m_log->released.push_back(cookie); }

private:
    std::shared_ptr<KeeperLog> m_log;
    // Starting away from 0 and 1 means that a default value or a count passed back in place of the
    // cookie cannot match the 70 the test expects.
    std::uint32_t m_nextCookie = 70;
};

class PowerRequirementTest : public ::testing::Test {
protected:
    PowerRequirementTest() { port::SetScreenKeeper(std::make_unique<FakeScreenKeeper>(log)); }
    ~PowerRequirementTest() override { port::SetScreenKeeper(nullptr); }

    std::shared_ptr<KeeperLog> log = std::make_shared<KeeperLog>();
};

TEST_F(PowerRequirementTest, BacklightRequirementInhibitsUntilReleased)
{
    HPOWERREQ held = SetPowerRequirement(L"BKL1:", D0, POWER_NAME, nullptr, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(log->inhibited, std::vector<std::uint32_t>{70});
    EXPECT_EQ(port::HeldPowerRequirementCount(), 1u);
    EXPECT_EQ(ReleasePowerRequirement(held), 0u);
    EXPECT_EQ(log->released, std::vector<std::uint32_t>{70});
    EXPECT_EQ(ReleasePowerRequirement(held), 6u);  // released already
    // The second release has to stop before the keeper, or the desktop would be handed the same
    // cookie twice.
    EXPECT_EQ(log->released.size(), 1u);
    EXPECT_EQ(port::HeldPowerRequirementCount(), 0u);
}

TEST_F(PowerRequirementTest, OtherRequirementsAndARefusingDesktopGiveNoHandle)
{
    EXPECT_EQ(SetPowerRequirement(L"BKL1:", D4, POWER_NAME, nullptr, 0), nullptr);
    EXPECT_EQ(SetPowerRequirement(L"WAV1:", D0, POWER_NAME, nullptr, 0), nullptr);
    EXPECT_EQ(SetPowerRequirement(nullptr, D0, POWER_NAME, nullptr, 0), nullptr);
    // Refusal is switched on only now, so the null handles above come from the state, the device
    // name and the null name alone.
    log->refuse = true;
    EXPECT_EQ(SetPowerRequirement(L"BKL1:", D0, POWER_NAME, nullptr, 0), nullptr);
    EXPECT_TRUE(log->inhibited.empty());
    EXPECT_EQ(ReleasePowerRequirement(nullptr), 6u);
}

TEST(DbusScreenKeeper, WithoutABusThereIsNoCookie)
{
    testsupport::ScopedTempDir temp;
    const std::string address = "unix:path=" + (temp / "no-bus").string();
    auto keeper = port::MakeDbusScreenKeeper(address);
    EXPECT_EQ(keeper->Inhibit("Tovalu", "test"), std::nullopt);
    // The second request shows that a failed first one leaves the keeper fit to be asked again.
    EXPECT_EQ(keeper->Inhibit("Tovalu", "test"), std::nullopt);
    keeper->UnInhibit(1);  // nothing to talk to: no effect, no crash
}

TEST(DbusScreenKeeper, TestRunsNeverLookForTheSessionBus)
{
    testsupport::ScopedTempDir temp;
    // A listening socket where the announced bus would be: nobody may connect to it.
    port::UniqueFd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (temp / "bus").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(bus.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus.Get(), 4), 0);

    ScopedEnvVar announced("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    ScopedEnvVar testRun("TOVALU_TEST", "1");
    auto keeper = port::MakeDbusScreenKeeper();
    EXPECT_EQ(keeper->Inhibit("Tovalu", "test"), std::nullopt);
    // The listener is non-blocking: with no connection queued, accept fails at once, while a
    // connection made by the keeper would be waiting here and give a descriptor.
    EXPECT_LT(::accept(bus.Get(), nullptr, nullptr), 0);
}

}  // namespace
