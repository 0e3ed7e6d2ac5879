// The recommendation list over the service's real catalogue: rows copied out of it, classes
// opened through it, and the list shown at start when the catalogue's cache holds items.
#include <gtest/gtest.h>

#include "service/app_context.h"
#include "service/service_hub.h"
#include "tests/app/app_test_env.h"
#include "tests/support/hot_list_reply.h"

namespace apptest {
namespace {

std::string Reply()
{
    using testsupport::HotListItemXml;
    using testsupport::HotListRecord;
    return testsupport::HotListReply(HotListRecord(HotListItemXml("Movie A", "Films", "5400", "4")) +
                                     HotListRecord(HotListItemXml("Movie B", "Films", "3600", "3")) +
                                     HotListRecord(HotListItemXml("Song C", "Music", "240", "5")));
}

using RecmdListTest = FrameTest;

TEST_F(RecmdListTest, RowsComeFromTheCatalogueAndClassesOpenThroughIt)
{
    ASSERT_NE(CreateFrame(), nullptr);
    CServiceHub* hub = CAppContext::GetInstance()->ServiceHub();
    ASSERT_NE(hub, nullptr);
    const std::string reply = Reply();
    ASSERT_EQ(hub->SetRecmdReply(reply.data(), static_cast<int>(reply.size())), 1);
    CListBoxEx& list = frame->View().ListBox();
    ASSERT_TRUE(list.Fill(0));
    ASSERT_TRUE(list.IsGrouped());
    // Two classes, both closed.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.RowAt(0)->title, L"Films");
    EXPECT_TRUE(list.RowAt(0)->isClass);
    // Opening Music (closing nothing else) lists its item under it.
    list.SetCurSel(1);
    list.ActivateSelection();
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.RowAt(2)->title, L"Song C");
    EXPECT_EQ(list.RowAt(2)->seedUrl, L"http://127.0.0.1/Song C.kxs");
    EXPECT_FALSE(list.RowAt(2)->subtitle.empty());
    // Opening Films closes Music.
    list.SetCurSel(0);
    list.ActivateSelection();
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.RowAt(1)->title, L"Movie A");
    EXPECT_EQ(list.RowAt(3)->title, L"Music");
    EXPECT_FALSE(list.RowAt(3)->expanded);
    // A newer reply replaces the catalogue's items; the rows the list holds stay readable.
    ASSERT_EQ(hub->SetRecmdReply(reply.data(), static_cast<int>(reply.size())), 1);
    std::vector<const CRecmdItem*> items;
    bool grouped = false;
    hub->GetRecmdList(&items, &grouped);
    list.Invalidate(TRUE);
    list.UpdateWindow();
    EXPECT_EQ(list.RowAt(1)->title, L"Movie A");
}

TEST_F(RecmdListTest, AStartWithStoredRecommendationsShowsTheList)
{
    ASSERT_NE(CreateFrame(), nullptr);
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LOGO);
    CServiceHub* hub = CAppContext::GetInstance()->ServiceHub();
    const std::string reply = Reply();
    ASSERT_EQ(hub->SetRecmdReply(reply.data(), static_cast<int>(reply.size())), 1);
    std::vector<const CRecmdItem*> items;
    bool grouped = false;
    hub->GetRecmdList(&items, &grouped);
    ASSERT_FALSE(items.empty());
    // The catalogue keeps its items in its cache for the next start.
    DestroyFrame();
    ASSERT_NE(CreateFrame(), nullptr);
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LIST);
    EXPECT_TRUE(frame->View().ListBox().IsWindowVisible());
    EXPECT_EQ(frame->View().ListBox().GetCount(), 2);
}

}  // namespace
}  // namespace apptest
