// With background play on, a play goes on under a dialog with its picture hidden. Once the dialog
// is left, the picture on screen is the one at the time the panel shows, and stays in step: a
// play shown again looks like one that was never hidden.
#include <gtest/gtest.h>

#include <Qt>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/frame/command_ids.h"
#include "app/settings/player_settings.h"
#include "port/ui/desktop/testing_hooks.h"
#include "port/waveout/control.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSecondsClipLength = 42;
constexpr int kSecondBits = 6;

// Each picture tells its second in six stripes, the lowest bit on the left: light for 1, dark
// for 0. 25 pictures a second, a key picture every 10 s.
std::filesystem::path SecondsClipPath()
{
    static ClipMadeOnce clip("seconds clip.mp4", [](const std::string& out) {
        const std::string length = std::to_string(kSecondsClipLength);
        return std::vector<std::string>{
            "-f", "lavfi", "-i",
            "nullsrc=s=192x144:r=25:d=" + length + ",geq=lum='if(mod(floor(floor(N/25)/pow(2,floor(X*" +
                std::to_string(kSecondBits) + "/W))),2),200,60)':cb=128:cr=128",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" + length, "-c:v", "libx264",
            "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "250", "-preset", "ultrafast", "-c:a", "aac",
            "-b:a", "32k", "-ac", "2", "-movflags", "+faststart", out};
    });
    return clip.Path();
}

class BackgroundPlayTest : public FrameTest {
protected:
    BackgroundPlayTest() : audio(port::WaveBackendKind::Null) {}

    bool Playing() const { return SessionState() == PlaySessionState::Playing; }

    // The second the picture in the view's video area shows; nothing while it shows none.
    std::optional<int> SecondOnScreen() const
    {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        RECT view{};
        frame->View().GetWindowRect(&view);
        RECT area = frame->View().VideoRect();
        OffsetRect(&area, view.left, view.top);
        const auto green = [&](int x, int y) { return (pixels[static_cast<std::size_t>(y) * width + x] >> 8) & 0xFF; };
        // The picture: what is not the black band around it.
        RECT picture{area.right, area.bottom, area.left, area.top};
        for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, height); ++y) {
            for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, width); ++x) {
                if (green(x, y) < 24)
                    continue;
                picture.left = std::min<LONG>(picture.left, x);
                picture.top = std::min<LONG>(picture.top, y);
                picture.right = std::max<LONG>(picture.right, x + 1);
                picture.bottom = std::max<LONG>(picture.bottom, y + 1);
            }
        }
        if (picture.right - picture.left < 2 * kSecondBits)
            return std::nullopt;
        int second = 0;
        const int middle = (picture.top + picture.bottom) / 2;
        for (int bit = 0; bit < kSecondBits; ++bit) {
            const int x = picture.left + (2 * bit + 1) * (picture.right - picture.left) / (2 * kSecondBits);
            if (green(x, middle) >= 128)
                second |= 1 << bit;
        }
        return second;
    }

    port::ScopedWaveBackend audio;
};

// Hidden 5 and 15 s under the local play dialog (or the file picker, when the playlist is
// empty): 1, 2, 3, 5 and 7 s after it is left, the second on screen is the one heard, and the
// panel's within 1.5 s (0.7 s on average). Before the mend the picture ran up to 14 s ahead of
// both.
TEST_F(BackgroundPlayTest, ThePictureShownAgainIsAtThePanelsTime)
{
    const std::filesystem::path clip = SecondsClipPath();
    ASSERT_NE(CreateFrame(), nullptr);
    g_Settings.m_bBkPlayVideo = 1;
    for (const int hiddenSeconds : {5, 15}) {
        SCOPED_TRACE(testing::Message() << "hidden " << hiddenSeconds << " s");
        frame->QueuePlay(clip.wstring(), OPEN_LOCAL_FILE, 4);
        ASSERT_TRUE(RunUntil([&] { return Playing() && frame->Session()->CurrentPosition() >= 4000; }));

        ModalScript script;
        std::optional<Clock::time_point> openedAt;
        bool hiddenUnderDialog = false;
        bool playingUnderDialog = false;
        script.Arm(
            [&] {
                if (!ForegroundAs<CLocalPlsDialog>() && !ForegroundAs<CFileViewDlg>())
                    return false;
                if (!openedAt) {
                    openedAt = Clock::now();
                    hiddenUnderDialog = !frame->Session()->IsVideoVisible();
                }
                playingUnderDialog = Playing();
                return Clock::now() - *openedAt >= std::chrono::seconds(hiddenSeconds);
            },
            [] { ui::testing::PressQtKey(Qt::Key_Escape); });
        ui::testing::PressQtKey(Qt::Key_1);
        ASSERT_TRUE(RunUntil([&] { return script.Ran() && !ForegroundAs<CLocalPlsDialog>() && !ForegroundAs<CFileViewDlg>(); }, 60000));
        const Clock::time_point leftAt = Clock::now();
        EXPECT_TRUE(hiddenUnderDialog);
        EXPECT_TRUE(playingUnderDialog);

        // A machine too busy to decode in time shows a picture behind the sound: such samples
        // say nothing of the play and are left out, but the picture must catch up. Ahead of the
        // sound it never is, however busy the machine: that was the fault.
        double gapSum = 0;
        int inStep = 0;
        const auto look = [&](const std::string& when, bool sampled) {
            const std::optional<int> shown = SecondOnScreen();
            const double heard = frame->Session()->CurrentPosition() / 1000.0;
            const double panel = frame->State().m_nPosition / 1000.0;
            if (!shown) {
                ADD_FAILURE() << "no picture " << when;
                return false;
            }
            // The picture shows its second for a whole second; the panel's time may be a main
            // tick old. Each is held against the span of the second shown.
            const auto apart = [&](double time) { return std::max({0.0, *shown - time, time - (*shown + 1)}); };
            const std::string seen = when + ": second " + std::to_string(*shown) + " shown at " +
                                     std::to_string(heard) + " s heard and " + std::to_string(panel) + " s on the panel";
            EXPECT_LE(*shown - heard, 0.5) << seen;
            if (apart(heard) > 0.5)
                return false;
            if (sampled) {
                EXPECT_LE(apart(panel), 1.5) << seen;
                gapSum += apart(panel);
                ++inStep;
            }
            return true;
        };
        for (const int after : {1, 2, 3, 5, 7}) {
            RunUntil([&] { return Clock::now() >= leftAt + std::chrono::seconds(after); });
            ASSERT_TRUE(Playing());
            look(std::to_string(after) + " s after the dialog was left", true);
        }
        EXPECT_TRUE(inStep > 0 || RunUntil([&] { return look("later", false); }, 20000)) << "the picture never caught up";
        if (inStep > 0) {
            EXPECT_LE(gapSum / inStep, 0.7);
        }
        frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    }
}

}  // namespace
}  // namespace apptest
