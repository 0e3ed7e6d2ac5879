// The texts of the play displays: time, percentages, download progress and speed.
#include <gtest/gtest.h>

#include "app/frame/main_frame_texts.h"
#include "app/frame/result_texts.h"

namespace {

TEST(FrameTexts, PlayTime)
{
    // A length of 0 means there is no total to show, so the slash goes too.
    EXPECT_EQ(FormatPlayTime(0, 0), L"00:00");
    // The units differ: the position is in milliseconds and the length in seconds. 999 ms is cut
    // down to 00:00, not rounded up, and 83 s is 01:23.
    EXPECT_EQ(FormatPlayTime(999, 83), L"00:00/01:23");
    // Minutes are not folded into hours.
    EXPECT_EQ(FormatPlayTime((75 * 60 + 5) * 1000, 90 * 60), L"75:05/90:00");
    // 99 * 60 + 59 = 5999 s is the last length that still uses the minutes form.
    EXPECT_EQ(FormatPlayTime((99 * 60 + 59) * 1000, 99 * 60 + 59), L"99:59/99:59");
    // From 100 minutes on, both times show hours.
    EXPECT_EQ(FormatPlayTime(4000, 4 * 3600), L"0:00:04/4:00:00");
    EXPECT_EQ(FormatPlayTime((2 * 3600 + 32 * 60 + 51) * 1000, 4 * 3600), L"2:32:51/4:00:00");
    EXPECT_EQ(FormatPlayTime(7 * 3600 * 1000, 7 * 3600), L"7:00:00/7:00:00");
    // Without a length the position itself selects the form: 6,000,000 ms is 100 minutes, so hours
    // appear.
    EXPECT_EQ(FormatPlayTime(100 * 60 * 1000, 0), L"1:40:00");  // a live play past 100 minutes
    // Negative input counts as zero: the position shows 00:00 and the length is left out.
    EXPECT_EQ(FormatPlayTime(-5000, -1), L"00:00");
}

TEST(FrameTexts, BufferedPercent)
{
    EXPECT_EQ(FormatBufferPercent(0.0f), L"0.0%");
    // 45.25 is exact in binary and lies midway between two results; the expected text does not
    // round it up to 45.3.
    EXPECT_EQ(FormatBufferPercent(45.25f), L"45.2%");
    EXPECT_EQ(FormatBufferPercent(99.0f), L"99.0%");
    // From 100 on the decimal is dropped and the value is capped, so 250 also reads 100%.
    EXPECT_EQ(FormatBufferPercent(100.0f), L"100%");
    EXPECT_EQ(FormatBufferPercent(250.0f), L"100%");
}

TEST(FrameTexts, DownloadProgressAndSpeed)
{
    // The first argument selects the label. Progress and speed both show two decimals below 100
    // and one from there on, as in 7.00 against 100.0 and 5.50 against 150.5.
    EXPECT_EQ(FormatDownloadProgress(0, 12.5f), L"获取视频头:12.50%");
    EXPECT_EQ(FormatDownloadProgress(1, 7.0f), L"获取视频分段包:7.00%");
    EXPECT_EQ(FormatDownloadProgress(1, 100.0f), L"获取视频分段包:100.0%");
    EXPECT_EQ(FormatSpeed(5.5f), L"5.50kb/s\u2193");
    EXPECT_EQ(FormatSpeed(150.5f), L"150.5kb/s\u2193");
    // Only the leading digits are compared, which leaves the tail of so large a number open.
    EXPECT_EQ(FormatSpeed(1e30f).substr(0, 4), L"1000") << "a huge rate still fits its text";
}

TEST(FrameTexts, PositionTextByKindOfPlay)
{
    MainFrameState state;
    // The state keeps its duration in milliseconds while FormatPlayTime takes seconds, so
    // 5,400,000 has to arrive there as 5400 to read 90:00.
    state.m_nDuration = 90 * 60 * 1000;
    const int position = (75 * 60 + 5) * 1000;
    EXPECT_EQ(PositionTimeText(state, position), L"") << "no play";

    state.m_nPlayKind = PLAY_KIND_LOCAL;
    EXPECT_EQ(PositionTimeText(state, position), L"75:05/90:00");

    // The same state object is changed step by step from here on, so each check builds on the
    // fields set before it.
    state.m_nPlayKind = PLAY_KIND_ONLINE;
    state.m_stCurMedia.mode = MEDIA_MODE_PROGRESSIVE;
    EXPECT_EQ(PositionTimeText(state, position), L"75:05/90:00");

    state.m_stCurMedia.mode = MEDIA_MODE_LIVE;
    state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
    // m_nDuration still holds 90 minutes, yet a live play shows only the elapsed time; the item
    // type just changes the word in front.
    EXPECT_EQ(PositionTimeText(state, 65000), L" 直播 - 01:05 ");
    state.m_stCurMedia.type = ITEM_TYPE_SOUND;
    EXPECT_EQ(PositionTimeText(state, 65000), L" 电台 - 01:05 ");

    // The play kind is still online and the type still sound, so the mode alone empties the text.
    state.m_stCurMedia.mode = MEDIA_MODE_UNSUPPORTED;
    EXPECT_EQ(PositionTimeText(state, 65000), L"");
}

}  // namespace

TEST(ResultTexts, NetworkFailuresByEventAndCode)
{
    // The kind is looked at before the code: 404 gives a different text under 6, 21 and 12. Codes
    // without a text of their own fall back to a general one, such as 404 under 21 or 3 under 12.
    const struct {
        int kind;
        int code;
        const wchar_t* text;
    } cases[] = {
        {2, 0, L"拨号失败,请重试!"},
        {6, 404, L"连接失败,请重试!"},
        {21, 1, L"认证失败!"},
        {21, 3, L"会话不存在!"},
        {21, 4, L"无效URL!"},
        {21, 5, L"系统资源不足!"},
        {21, 6, L"服务器软件故障!"},
        {21, 8, L"此频道暂停服务!"},
        {21, 10, L"服务暂时不可用!"},
        {21, 11, L"断点续传的包已过期被丢弃!"},
        {21, 13, L"无效的视频种子!"},
        {21, 14, L"无效的视频格式!"},
        {21, 404, L"直播出错!"},
        {12, 400, L"400 请求无效!"},
        {12, 403, L"403 源文件禁止访问!"},
        {12, 404, L"404 源文件不存在!"},
        {12, 408, L"408/409 请求无法接受!"},
        {12, 409, L"408/409 请求无法接受!"},
        {12, 500, L"500 服务器繁忙,请重试."},
        {12, 502, L"502 网关错误,请重试."},
        {12, 10054, L"10054 链接关闭,请重试."},
        {12, 3, L"网络故障,请重试."},
        {0, 0, L"网络故障,请重试."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkErrorText(c.kind, c.code), c.text) << c.kind << " " << c.code;
}

TEST(ResultTexts, PlayerResultsAndTheirHistoryCodes)
{
    // Type 1 is the only row whose wording depends on where the file comes from. Types 3, 9 and 14
    // share history code 39 and one text, so the code cannot be computed from the type by adding a
    // constant.
    const struct {
        int type;
        int history;
        const wchar_t* online;
        const wchar_t* local;
    } cases[] = {
        {1, 30, L"错误的视频文件!", L"打开视频文件失败!"},
        {2, 31, L"获取音视频流信息失败!", L"获取音视频流信息失败!"},
        {3, 39, L"视频格式不支持或是数据已损坏!", L"视频格式不支持或是数据已损坏!"},
        {4, 33, L"没有音频轨道!", L"没有音频轨道!"},
        {5, 34, L"解码器不支持!", L"解码器不支持!"},
        {6, 35, L"打开视频解码器失败!", L"打开视频解码器失败!"},
        {7, 36, L"打开音频编码器失败!", L"打开音频编码器失败!"},
        {8, 37, L"帧率不支持!", L"帧率不支持!"},
        {9, 39, L"视频格式不支持或是数据已损坏!", L"视频格式不支持或是数据已损坏!"},
        {14, 39, L"视频格式不支持或是数据已损坏!", L"视频格式不支持或是数据已损坏!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlayResultHistoryCode(c.type), c.history) << c.type;
        EXPECT_EQ(PlayResultText(c.type, false), c.online) << c.type;
        EXPECT_EQ(PlayResultText(c.type, true), c.local) << c.type;
    }
}
