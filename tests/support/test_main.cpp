// Every test program's main: GoogleTest's own, with a guard that ends whatever a test left running
// once the test (its fixture included) is over, and whatever the program's suites left at its end.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/process_sweep.h"

namespace {

class EndWhatEachTestStarted : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest&) override { m_program.emplace("the test program"); }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_test.emplace(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_test.reset(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { m_program.reset(); }

private:
    std::optional<testsupport::ScopedProcessSweep> m_program;
    std::optional<testsupport::ScopedProcessSweep> m_test;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::AdoptOrphans();
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWhatEachTestStarted);
    return RUN_ALL_TESTS();
}
