// The red error line of a failed play: it stays while the user looks at it, and goes once the
// user moves on to another entry of the recommendation list or asks for a new play.
#include <gtest/gtest.h>

#include <Qt>

#include "app/frame/app_messages.h"
#include "app/frame/startup_sequence.h"
#include "port/waveout/control.h"
#include "tests/app/app_test_env.h"
#include "tests/app/fake_recmd_source.h"
#include "tests/media/media_fixtures.h"

namespace apptest {
namespace {

class FrameErrorLineTest : public FrameTest {
protected:
    FrameErrorLineTest() : audio(port::WaveBackendKind::Null) {}

    // The frame over a list of eight entries, after a local file that cannot play failed.
    void FailAPlay()
    {
        if (!frame) {
            ASSERT_NE(CreateFrame(), nullptr);
            frame->View().ListBox().SetSource(FakeRecmdSource::Flat(8));
            ASSERT_TRUE(frame->View().ListBox().Fill(0));
        }
        frame->QueuePlay(mediatest::FixturePath(mediatest::Fixture::Mp4HeadersOnly).wstring(), OPEN_LOCAL_FILE,
                         PLAY_SOURCE_LOCAL);
        ASSERT_TRUE(RunUntil([&] { return frame->View().IsStatusRed(); }));
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
        frame->View().SetMode(CPlayView::MODE_LIST);
        ui::testing::ProcessEvents();
    }
    POINT EntryOnScreen(int index)
    {
        CListBoxEx& list = frame->View().ListBox();
        RECT item{};
        list.GetItemRect(index, &item);
        POINT point{item.left + 20, (item.top + item.bottom) / 2};
        list.ClientToScreen(&point);
        return point;
    }
    bool ErrorShown() { return frame->View().IsStatusRed() && !frame->View().StatusText().empty(); }

    port::ScopedWaveBackend audio;
};

TEST_F(FrameErrorLineTest, ItGoesWhenTheUserTurnsToAnotherListEntry)
{
    FailAPlay();
    // Looking through the list keeps it.
    const POINT from = EntryOnScreen(3);
    ui::testing::Drag(from, POINT{from.x, from.y - 60});
    ui::testing::ProcessEvents();
    EXPECT_TRUE(ErrorShown());
    // A tap on another entry is the next choice.
    ui::testing::Tap(EntryOnScreen(3));
    ui::testing::ProcessEvents();
    EXPECT_EQ(frame->View().ListBox().GetCurSel(), 3);
    EXPECT_FALSE(frame->View().IsStatusRed());
    EXPECT_EQ(frame->View().StatusText(), L"");

    // So is a key that moves the selection.
    FailAPlay();
    ui::testing::PressQtKey(Qt::Key_Down);
    ui::testing::ProcessEvents();
    EXPECT_EQ(frame->View().ListBox().GetCurSel(), 4);
    EXPECT_FALSE(frame->View().IsStatusRed());

    // A plain line is not an error: it stays.
    frame->View().SetStatusText(L"暂停", false, false);
    ui::testing::Tap(EntryOnScreen(6));
    ui::testing::ProcessEvents();
    EXPECT_EQ(frame->View().ListBox().GetCurSel(), 6);
    EXPECT_EQ(frame->View().StatusText(), L"暂停");
}

TEST_F(FrameErrorLineTest, ItGoesWhenANewPlayIsAskedFor)
{
    FailAPlay();
    // An online request shows nothing of its own until the network answers.
    frame->QueuePlay((temp / "gone.kxs").wstring(), OPEN_SEED_FILE, PLAY_SOURCE_RECENT);
    EXPECT_FALSE(frame->View().IsStatusRed());
    EXPECT_EQ(frame->View().StatusText(), L"");
}

}  // namespace
}  // namespace apptest
