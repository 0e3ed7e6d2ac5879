// The variable-length code tables: each must be a prefix code, or a code misdecodes silently.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h264/cavlc_tables.h"

namespace {

struct Code {
    int len;
    int value;
};

// True when no code is a prefix of another and the lengths fit (Kraft sum at most 1).
::testing::AssertionResult is_prefix_code(const std::vector<Code>& codes)
{
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        kraft += 1.0 / double(1 << codes[i].len);
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j || codes[i].len > codes[j].len)
                continue;
            if ((codes[j].value >> (codes[j].len - codes[i].len)) == codes[i].value)
                return ::testing::AssertionFailure() << "code " << i << " is a prefix of code " << j;
        }
    }
    if (kraft > 1.0)
        return ::testing::AssertionFailure() << "Kraft sum " << kraft;
    return ::testing::AssertionSuccess();
}

template <int Rows, int Cols>
std::vector<Code> row_codes(const uint8_t (&len)[Rows][Cols], const uint8_t (&code)[Rows][Cols], int row)
{
    std::vector<Code> codes;
    for (int c = 0; c < Cols; ++c)
        if (len[row][c])
            codes.push_back({len[row][c], code[row][c]});
    return codes;
}

TEST(h264CavlcTables, CoeffTokenTablesArePrefixCodes)
{
    for (int nc = 0; nc < 3; ++nc) {
        std::vector<Code> codes;
        for (int t1 = 0; t1 < 4; ++t1)
            for (int tc = 0; tc < 17; ++tc)
                if (kCoeffTokenLen[nc][t1][tc])
                    codes.push_back({kCoeffTokenLen[nc][t1][tc], kCoeffTokenCode[nc][t1][tc]});
        EXPECT_EQ(codes.size(), 62u) << "nC class " << nc;
        EXPECT_TRUE(is_prefix_code(codes)) << "nC class " << nc;
    }
    std::vector<Code> chroma;
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < 5; ++tc)
            if (kCoeffTokenChromaDcLen[t1][tc])
                chroma.push_back({kCoeffTokenChromaDcLen[t1][tc], kCoeffTokenChromaDcCode[t1][tc]});
    EXPECT_EQ(chroma.size(), 14u);
    EXPECT_TRUE(is_prefix_code(chroma));
}

TEST(h264CavlcTables, TotalZerosAndRunBeforeTablesArePrefixCodes)
{
    for (int tc = 0; tc < 15; ++tc) {
        const auto codes = row_codes(kTotalZerosLen, kTotalZerosCode, tc);
        EXPECT_EQ(int(codes.size()), 16 - tc) << "TotalCoeff " << tc + 1;
        EXPECT_TRUE(is_prefix_code(codes)) << "TotalCoeff " << tc + 1;
    }
    for (int tc = 0; tc < 3; ++tc) {
        const auto codes = row_codes(kTotalZerosChromaDcLen, kTotalZerosChromaDcCode, tc);
        EXPECT_EQ(int(codes.size()), 4 - tc);
        EXPECT_TRUE(is_prefix_code(codes));
    }
    for (int z = 0; z < 7; ++z) {
        const auto codes = row_codes(kRunBeforeLen, kRunBeforeCode, z);
        EXPECT_EQ(int(codes.size()), z < 6 ? z + 2 : 15);
        EXPECT_TRUE(is_prefix_code(codes)) << "zerosLeft " << z + 1;
    }
}

TEST(h264CavlcTables, CodedBlockPatternMapsArePermutations)
{
    for (const uint8_t* table : {kCbpIntra, kCbpInter}) {
        std::vector<int> seen(table, table + 48);
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(seen[i], i);
    }
}

}  // namespace
