// The texts of the play displays: time, percentages, download progress and speed.
#include <gtest/gtest.h>

#include "app/main_frame_texts.h"

namespace {

TEST(FrameTexts, PlayTime)
{
    // The position is in milliseconds and the total in seconds; a total of 0 leaves out the slash
    // and the second time.
    EXPECT_EQ(FormatPlayTime(0, 0), L"00:00");
    EXPECT_EQ(FormatPlayTime(999, 83), L"00:00/01:23");
    // Minutes are not folded into hours.
    EXPECT_EQ(FormatPlayTime((75 * 60 + 5) * 1000, 90 * 60), L"75:05/90:00");
    EXPECT_EQ(FormatPlayTime(7 * 3600 * 1000, 7 * 3600), L"420:00/420:00");
    // A negative position reads as zero, and a negative total is left out just as 0 is.
    EXPECT_EQ(FormatPlayTime(-5000, -1), L"00:00");
}

TEST(FrameTexts, BufferedPercent)
{
    EXPECT_EQ(FormatBufferPercent(0.0f), L"0.0%");
    // 45.25 is exact in binary, so one decimal is a tie, which goes to the even digit: 45.2, not
    // 45.3.
    EXPECT_EQ(FormatBufferPercent(45.25f), L"45.2%");
    EXPECT_EQ(FormatBufferPercent(99.0f), L"99.0%");
    EXPECT_EQ(FormatBufferPercent(100.0f), L"100%");
    EXPECT_EQ(FormatBufferPercent(250.0f), L"100%");
}

TEST(FrameTexts, DownloadProgressAndSpeed)
{
    // The first argument picks the label; the percentage has two decimals below 100 and one at
    // 100.
    EXPECT_EQ(FormatDownloadProgress(0, 12.5f), L"获取视频头:12.50%");
    EXPECT_EQ(FormatDownloadProgress(1, 7.0f), L"获取视频分段包:7.00%");
    EXPECT_EQ(FormatDownloadProgress(1, 100.0f), L"获取视频分段包:100.0%");
    EXPECT_EQ(FormatSpeed(5.5f), L"5.50kb/s\u2193");
    EXPECT_EQ(FormatSpeed(150.5f), L"150.5kb/s\u2193");
    // The float nearest 1e30 is 1000000015..., so only the leading digits are compared.
    EXPECT_EQ(FormatSpeed(1e30f).substr(0, 4), L"1000") << "a huge rate still fits its text";
}

TEST(FrameTexts, PositionTextByKindOfPlay)
{
    MainFrameState state;
    // Milliseconds here, unlike FormatPlayTime's total: 5400000 ms must come out as 90:00.
    state.m_nDuration = 90 * 60 * 1000;
    const int position = (75 * 60 + 5) * 1000;
    EXPECT_EQ(PositionTimeText(state, position), L"") << "no play";

    state.m_nPlayKind = PLAY_KIND_LOCAL;
    EXPECT_EQ(PositionTimeText(state, position), L"75:05/90:00");

    state.m_nPlayKind = PLAY_KIND_ONLINE;
    state.m_stCurMedia.mode = MEDIA_MODE_PROGRESSIVE;
    EXPECT_EQ(PositionTimeText(state, position), L"75:05/90:00");

    // The duration is still set, yet a live play shows only its position: 65000 ms gives 01:05.
    state.m_stCurMedia.mode = MEDIA_MODE_LIVE;
    state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
    EXPECT_EQ(PositionTimeText(state, 65000), L" 直播 - 01:05 ");
    state.m_stCurMedia.type = ITEM_TYPE_SOUND;
    EXPECT_EQ(PositionTimeText(state, 65000), L" 电台 - 01:05 ");

    state.m_stCurMedia.mode = MEDIA_MODE_UNSUPPORTED;
    EXPECT_EQ(PositionTimeText(state, 65000), L"");
}

}  // namespace
