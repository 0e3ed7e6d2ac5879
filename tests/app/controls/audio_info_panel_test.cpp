// The audio panel: its texts, its level bars, and the frame showing it for a play without
// pictures.
#include <gtest/gtest.h>

#include <climits>

#include "app/controls/app_bitmaps.h"
#include "app/controls/audio_info_panel.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"

namespace apptest {
namespace {

// The data rate column is rate times bits over 8, cut down to thousands, with no factor for
// channels: 44100 * 16 / 8 = 88200, shown as 88. Two or more channels read as stereo, while 1, 0
// and -1 read as mono.
TEST(AudioPanelTexts, RateDataRateAndChannels)
{
    const struct {
        std::int32_t rate, bits, channels;
        const wchar_t* format;
        const wchar_t* channelText;
    } cases[] = {
        {44100, 16, 2, L"44KHZ 88KBPS", L"立体声"},
        {8000, 16, 1, L"8KHZ 16KBPS", L"单声道"},
        {22050, 8, 6, L"22KHZ 22KBPS", L"立体声"},
        {0, 0, 0, L"0KHZ 0KBPS", L"单声道"},
        // Values from a damaged header: worked out in 64 bits, nothing below 0.
        {1 << 30, 32, 2, L"1073741KHZ 4294967KBPS", L"立体声"},
        {INT32_MAX, INT32_MAX, 2, L"2147483KHZ 576460751766552KBPS", L"立体声"},
        {-44100, 16, -1, L"0KHZ 0KBPS", L"单声道"},
    };
    for (const auto& c : cases) {
        AudioPanelInfo info;
        info.nSampleRate = c.rate;
        info.nBits = c.bits;
        info.nChannels = c.channels;
        const auto rows = AudioRowTexts(info);
        EXPECT_EQ(rows[2], c.format) << c.rate << " Hz " << c.bits << " bits";
        EXPECT_EQ(rows[3], c.channelText) << c.channels;
    }
}

// Both texts must come back unchanged. The lengths would show up a fixed buffer or a cut, and the
// trailing "%s%n" would change if the text were ever used as a format string.
TEST(AudioPanelTexts, TitlesOfAnyLengthAreKeptWhole)
{
    AudioPanelInfo info;
    info.strTitle = std::wstring(5000, L'长');
    info.strText = std::wstring(3000, L'x') + L"%s%n";
    const auto rows = AudioRowTexts(info);
    EXPECT_EQ(rows[0], info.strTitle);
    EXPECT_EQ(rows[1], info.strText);
}

class AudioPanelHost : public CWnd {};

// The parameter is the dpi, and scale is a whole-number division: 96 gives 1, 192 gives 2. Members
// are destroyed in reverse order, so the panel goes before its host and both go before the
// session.
class AudioPanelTest : public testing::TestWithParam<int> {
protected:
    static constexpr int kTop = 26;
    AudioPanelTest() : session(GetParam()), scale(GetParam() / 96)
    {
        RegisterAppBitmaps();
        host.Create(nullptr, L"", WS_VISIBLE, RECT{0, kTop, 240 * scale, kTop + 268 * scale}, nullptr, 0);
        panel.CreatePanel(&host);
        panel.MoveWindow(0, 0, 240 * scale, 268 * scale, TRUE);
    }
    // The host stands at the screen's left edge, kTop down, with the panel in its corner, so only
    // y needs an offset. A position outside the grabbed picture makes at() throw instead of
    // reading past the end.
    std::vector<std::uint32_t> BarPixels()
    {
        int width = 0;
        int height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        std::vector<std::uint32_t> out;
        const RECT bars = panel.Layout().bars;
        for (int y = bars.top; y < bars.bottom; ++y)
            for (int x = bars.left; x < bars.right; ++x)
                out.push_back(pixels.at(static_cast<std::size_t>(kTop + y) * width + x));
        return out;
    }

    ui::testing::Session session;
    int scale;
    AudioPanelHost host;
    CAudioInfoPanel panel;
};

TEST_P(AudioPanelTest, StartShowsTheRowsAndRunsTheBars)
{
    // CreatePanel leaves the panel hidden; Start is what shows it.
    EXPECT_FALSE(panel.IsWindowVisible());
    AudioPanelInfo info;
    info.nSampleRate = 44100;
    info.nBits = 16;
    info.nChannels = 2;
    info.strTitle = L"晚间新闻";
    info.strText = L"中央台";
    panel.Start(info);
    EXPECT_TRUE(panel.IsWindowVisible());
    EXPECT_TRUE(panel.IsAnimating());
    EXPECT_EQ(panel.RowTexts()[0], L"晚间新闻");
    EXPECT_EQ(panel.RowTexts()[1], L"中央台");
    EXPECT_EQ(panel.RowTexts()[2], L"44KHZ 88KBPS");
    EXPECT_EQ(panel.RowTexts()[3], L"立体声");
    EXPECT_EQ(panel.Sizes().barsW, 145 * scale);
    panel.UpdateWindow();
    // The frame stops the bars when the play pauses; the ticks below are the test's own.
    panel.StopAnimation();
    EXPECT_FALSE(panel.IsAnimating());

    // Each tick draws the next picture: 0, 1, 2, 3, then 0 again.
    std::vector<std::vector<std::uint32_t>> shown;
    for (int tick = 0; tick < 5; ++tick) {
        // Read before the tick, this is the picture the tick is about to draw, so tick 4 expects 4
        // % 4 = 0.
        EXPECT_EQ(panel.NextBarPicture(), tick % 4);
        // SendMessageW returns after the handler has run, and the update and event processing then
        // bring the new picture to the screen before it is grabbed.
        panel.SendMessageW(WM_TIMER, TIMER_AUDIO_BARS, 0);
        panel.UpdateWindow();
        ui::testing::ProcessEvents();
        shown.push_back(BarPixels());
    }
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]);
    EXPECT_NE(shown[2], shown[3]);
    // The fifth grab closes the cycle: picture 0 must come out the same pixels as the first time.
    EXPECT_EQ(shown[4], shown[0]);
    // No grey of the pictures' transparent colour is left.
    for (std::uint32_t pixel : shown[0])
        ASSERT_NE(pixel & 0xFFFFFF, 0x7F7F7Fu);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AudioPanelTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest
