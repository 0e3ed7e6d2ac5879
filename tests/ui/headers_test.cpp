/*
 * Checks the rectangle, coordinate-packing and colour helpers that the other UI tests rely on, at
 * the values where edges, signs and byte order matter.
 */
#include <gtest/gtest.h>

#include "port/ui/afx.h"

TEST(UiHeaders, RectHelpers)
{
    RECT a{0, 0, 10, 10};
    RECT b{5, 5, 20, 20};
    RECT out{};
    EXPECT_TRUE(IntersectRect(&out, &a, &b));
    EXPECT_EQ(out, (RECT{5, 5, 10, 10}));
    EXPECT_TRUE(PtInRect(&a, POINT{9, 9}));
    // Right and bottom edges are outside the rectangle, so x 10 misses while (9, 9) hits.
    EXPECT_FALSE(PtInRect(&a, POINT{10, 9}));
    // The low word has to be sign-extended; read as unsigned, -3 would come back as 65533.
    EXPECT_EQ(GET_X_LPARAM(MAKELPARAM(-3, 7)), -3);
    EXPECT_EQ(GET_Y_LPARAM(MAKELPARAM(-3, 7)), 7);
    // Red is the lowest byte of a COLORREF.
    EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
}
