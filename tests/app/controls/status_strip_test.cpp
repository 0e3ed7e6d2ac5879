// The view's bottom strip as the main frame fills it: every status text the frame shows is drawn
// whole, beside the download speed or alone, on both screens and both ways round, and the speed
// keeps its size.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/frame/main_frame_texts.h"
#include "app/frame/main_tick.h"
#include "app/frame/result_texts.h"
#include "tests/app/app_test_env.h"

namespace apptest {
namespace {

struct StripScreen {
    int dpi;
    int orientation;
    int width;  // the view's width on that screen
};

// What the frame may put on the status line.
std::vector<std::wstring> FrameStatusTexts()
{
    std::vector<std::wstring> texts = {
        L"无法取得种子文件", L"获取种子文件...", L"无效的种子文件!", L"版本不兼容!", L"尝试拨号...",
        L"连接服务器...",    L"取消播放",        L"取消种子下载!",   L"更新视频推荐...", L"准备播放...",
        L"暂停",             L"缓冲数据...",     kTapToPlayText,     L"          "};
    for (int type = 1; type <= 9; ++type)
        for (bool local : {true, false})
            texts.push_back(PlayResultText(type, local));
    for (int kind : {2, 6})
        texts.push_back(NetworkErrorText(kind, 0));
    for (int code : {1, 3, 4, 5, 6, 8, 10, 11, 13, 14, 99})
        texts.push_back(NetworkErrorText(kNetEventServerResult, code));
    for (int code : {400, 403, 404, 408, 409, 500, 502, 10054, 1})
        texts.push_back(NetworkErrorText(0, code));
    for (float percent : {99.99f, 100.0f})
        texts.push_back(FormatDownloadProgress(1, percent));
    return texts;
}

// The width of a text in the program's face at a pixel height, measured apart from the view.
int MeasuredWidth(const std::wstring& text, int fontHeight)
{
    QFont font(QString::fromWCharArray(ui::FontFaceName()));
    font.setPixelSize(fontHeight);
    return QFontMetrics(font).horizontalAdvance(QString::fromStdWString(text));
}

// Which columns of the view's strip show anything but the black background, as on the screen.
std::vector<bool> LitStripColumns(CPlayView& view)
{
    RECT client{};
    view.GetClientRect(&client);
    POINT origin{0, 0};
    view.ClientToScreen(&origin);
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    std::vector<bool> lit(static_cast<std::size_t>(client.right), false);
    for (LONG y = view.BusyRect().top; y < view.BusyRect().bottom; ++y)
        for (LONG x = 0; x < client.right; ++x) {
            const std::uint32_t pixel = pixels.at(static_cast<std::size_t>((origin.y + y) * width + origin.x + x));
            const std::uint32_t brightest = std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff});
            if (brightest > 96)
                lit[static_cast<std::size_t>(x)] = true;
        }
    return lit;
}

// The first and last lit column in [from, to); -1 for both when none is.
std::pair<int, int> LitSpan(const std::vector<bool>& lit, int from, int to)
{
    int first = -1;
    int last = -1;
    for (int x = std::max(from, 0); x < std::min<int>(to, static_cast<int>(lit.size())); ++x)
        if (lit[static_cast<std::size_t>(x)]) {
            first = first < 0 ? x : first;
            last = x;
        }
    return {first, last};
}

class StatusStripTest : public FrameTest, public ::testing::WithParamInterface<StripScreen> {
protected:
    StatusStripTest() : FrameTest(GetParam().dpi, GetParam().orientation) {}
};

TEST_P(StatusStripTest, EveryFrameTextIsDrawnWholeAndTheSpeedKeepsItsSize)
{
    ASSERT_NE(CreateFrame(), nullptr);
    CPlayView& view = frame->View();
    RECT client{};
    view.GetClientRect(&client);
    ASSERT_EQ(client.right, GetParam().width);
    const RECT busy = view.BusyRect();
    const int speedFont = ScaleForDpi(12, GetParam().dpi);
    // Glyphs sit a little inside their advance; more would mean another size or a cut.
    const int bearing = ScaleForDpi(3, GetParam().dpi);

    const struct {
        std::wstring text;
        int mode;
        bool drawn;
    } speeds[] = {
        {L"", CPlayView::MODE_LOGO, false},
        {FormatSpeed(99.99f), CPlayView::MODE_LOGO, true},    // the widest below 100 KB/s
        {FormatSpeed(99999.9f), CPlayView::MODE_LOGO, true},  // 100 MB/s, a download on the loopback
        {FormatSpeed(99999.9f), CPlayView::MODE_LIST, false}, // the list shows no speed
    };
    // Every text is laid out; the screen is looked at for the widest, and then for the narrowest,
    // which must leave nothing of the widest behind.
    const std::vector<std::wstring> texts = FrameStatusTexts();
    auto byWidth = [&](const std::wstring& a, const std::wstring& b) {
        return MeasuredWidth(a, speedFont) < MeasuredWidth(b, speedFont);
    };
    const std::wstring widest = *std::max_element(texts.begin(), texts.end(), byWidth);
    const std::wstring narrowest = *std::min_element(texts.begin(), texts.end(), byWidth);
    std::vector<std::wstring> order = texts;
    order.push_back(widest);
    order.push_back(narrowest);
    for (const auto& speed : speeds) {
        view.SetMode(speed.mode);
        view.SetSpeedText(speed.text);
        const int speedLeft = speed.drawn ? client.right - MeasuredWidth(speed.text, speedFont) : client.right;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::wstring& text = order[i];
            SCOPED_TRACE(testing::Message() << "status \"" << QString::fromStdWString(text).toStdString()
                                            << "\", speed \"" << QString::fromStdWString(speed.text).toStdString()
                                            << "\" in mode " << speed.mode);
            view.SetStatusText(text, false, false);
            const StatusLayout layout = view.StatusTextLayout();
            const int textWidth = MeasuredWidth(text, layout.fontHeight);
            EXPECT_LE(textWidth, layout.rect.right - layout.rect.left) << "font height " << layout.fontHeight;
            EXPECT_GE(layout.rect.left, busy.right);
            EXPECT_EQ(layout.rect.top, busy.top);
            EXPECT_EQ(layout.rect.bottom, busy.bottom);
            EXPECT_LE(layout.rect.right, speed.drawn ? speedLeft - 1 : client.right);
            if (i < texts.size())
                continue;

            const std::vector<bool> lit = LitStripColumns(view);
            ASSERT_EQ(view.StatusText(), text) << "the frame changed the line meanwhile";
            const int textEnd = layout.rect.left + textWidth;
            const auto [first, last] = LitSpan(lit, busy.right, textEnd);
            if (first >= 0) {
                EXPECT_GE(first, layout.rect.left);
                EXPECT_GE(last, textEnd - bearing) << "drawn smaller or cut";
            }
            EXPECT_EQ(LitSpan(lit, std::max<int>(textEnd, busy.right), speedLeft).first, -1)
                << "something between the status and the speed";
            if (speed.drawn) {
                const int speedFirst = LitSpan(lit, speedLeft, client.right).first;
                EXPECT_GE(speedFirst, speedLeft);
                EXPECT_LE(speedFirst, speedLeft + bearing) << "the speed drawn smaller or cut";
            }
        }
    }
}

// The fitting itself, over a text as wide as its character count times the font height.
TEST(FitStatusText, TakesTheFreeWidthThenTheLargestFontThatFitsDownToTheLeast)
{
    const RECT status{16, 252, 170, 268};
    const RECT speed{170, 252, 240, 268};
    const struct {
        RECT status, speed;
        int speedWidth, dpi, chars;
        LONG right;
        int height;
    } cases[] = {
        // No speed: up to the strip's end, at the normal height.
        {status, speed, 0, 96, 14, 240, 12},
        // A speed 60 wide leaves 240 - 60 - 4 - 16 = 160: 14 at 11 fit, at 12 not.
        {status, speed, 60, 96, 14, 176, 11},
        // Too wide even at the least height: the least, and the text is cut.
        {status, speed, 60, 96, 30, 176, 9},
        // A speed wider than the strip leaves an empty room, never a negative one.
        {status, speed, 300, 96, 5, 16, 9},
        // 480 - 120 - 8 = 352 leaves 320: 14 at 22 fit, at 23 not.
        {{32, 504, 340, 536}, {340, 504, 480, 536}, 120, 192, 14, 352, 22},
    };
    for (const auto& c : cases) {
        const StatusLayout layout =
            FitStatusText(c.status, c.speed, c.speedWidth, c.dpi, [&c](int height) { return c.chars * height; });
        SCOPED_TRACE(testing::Message() << c.chars << " characters beside " << c.speedWidth << " at " << c.dpi);
        EXPECT_EQ(layout.rect, (RECT{c.status.left, c.status.top, c.right, c.status.bottom}));
        EXPECT_EQ(layout.fontHeight, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, StatusStripTest,
                         ::testing::Values(StripScreen{96, DMDO_0, 240}, StripScreen{96, DMDO_90, 320},
                                           StripScreen{192, DMDO_0, 480}, StripScreen{192, DMDO_90, 640}),
                         [](const ::testing::TestParamInfo<StripScreen>& info) {
                             return std::to_string(info.param.width) + "wide";
                         });

}  // namespace
}  // namespace apptest
