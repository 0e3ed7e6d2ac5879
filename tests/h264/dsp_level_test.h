#pragma once
// A test run once per vector level (the parameter): the table of inner loops for that level and
// the plain C one to compare it with. Skipped when the processor lacks the level.
#include <gtest/gtest.h>

#include <cstdint>

#include "h264/avcdec.h"
#include "tests/h264/h264_harness.h"

namespace h264test {

template <typename Dsp, void (*Init)(Dsp*, int32_t)>
class DspLevelTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (GetParam() > avcdec_simd_level(AVCDEC_SIMD_AUTO))
            GTEST_SKIP() << simd_level_name(GetParam()) << " is not available on this processor";
        Init(&m_plain, AVCDEC_SIMD_NONE);
        Init(&m_vector, GetParam());
    }
    Dsp m_plain{};
    Dsp m_vector{};
};

}  // namespace h264test
