// The config document's reports: the play history and its limits, update records and statistics,
// the drops after a report, and reports and changes from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/stores/config_doc_fixture.h"

namespace configdoctest {
namespace {

// ---- History ----

TEST_F(ConfigDocTest, HistoryKeepsTheNewestTwentyAndMovesARepeatToTheFront)
{
    auto doc = Open();
    // One more than the twenty the history holds, so f1.kxs, the oldest, has to fall off the end.
    for (int i = 1; i <= 21; ++i)
        ASSERT_TRUE(doc->AddHisMedia(History(Name(i))));
    // The whole list, as written.
    auto all = [&] {
        std::vector<std::wstring> names;
        // Read from the file because GetHisMedia returns four entries at most. AddHisMedia writes
        // through, so no Flush is needed first.
        std::string text = StoredText();
        // FILENAME=" is 10 characters long, so the value starts at at + 10 and runs to the next
        // quote. The names used here need no XML escaping, which is why a raw cut is enough.
        for (std::size_t at = text.find("FILENAME=\""); at != std::string::npos; at = text.find("FILENAME=\"", at + 1))
            names.push_back(Utf8ToWide(text.substr(at + 10, text.find('"', at + 10) - at - 10)));
        return names;
    };
    std::vector<std::wstring> expected;
    for (int i = 21; i >= 2; --i)
        expected.push_back(Name(i));
    EXPECT_EQ(all(), expected);

    m_now += 100;
    ASSERT_TRUE(doc->AddHisMedia(History(Name(10))));
    // f10.kxs goes from index 11 to the front and the list stays at twenty, so a repeat costs no
    // other entry its place.
    expected.erase(std::find(expected.begin(), expected.end(), Name(10)));
    expected.insert(expected.begin(), Name(10));
    EXPECT_EQ(all(), expected);
    std::vector<HisMediaRecord> newest;
    doc->GetHisMedia(newest);
    ASSERT_EQ(newest.size(), 4u);
    EXPECT_EQ(newest[0].CTIME, m_now);
    // f21.kxs is second now and keeps the time it was added with, while the repeat got a new one.
    EXPECT_EQ(newest[1].CTIME, m_now - 100);
}

// By file name the call stores the resolution text and the class derived from it; by play URL it
// stores the class and leaves the text alone. 320*240 gives 2, 176*144 gives 0, and both 640*480
// and the empty text give 1.
TEST_F(ConfigDocTest, ResolutionSetsTheVideoClass)
{
    struct Case {
        const char* resolution;
        bool byPlayUrl;
        int vVer;
        std::wstring storedResolution;
    };
    const Case cases[] = {
        {"320*240", false, 2, L"320*240"},
        {"176*144", false, 0, L"176*144"},
        {"640*480", false, 1, L"640*480"},
        {"320*240", true, 2, L"1*1"},
        {"176*144", true, 0, L"1*1"},
        {"", true, 1, L"1*1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resolution) + (c.byPlayUrl ? " by url" : " by name"));
        auto doc = Open();
        HisMediaRecord record = History(L"a.kxs", L"http://127.0.0.1/a");
        record.RESOLUTION = L"1*1";
        record.V_VER = 7;
        doc->AddHisMedia(record);
        // Added second, so it is records[0] and the changed entry is records[1]; its class must
        // stay 0. Later rounds find both names in the file again and replace them, which keeps the
        // count at two.
        doc->AddHisMedia(History(L"b.kxs"));
        doc->SetHisMediaResolution(c.byPlayUrl ? L"http://127.0.0.1/a" : L"a.kxs", c.resolution, c.byPlayUrl);
        std::vector<HisMediaRecord> records;
        doc->GetHisMedia(records);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].V_VER, c.vVer);
        EXPECT_EQ(records[1].RESOLUTION, c.storedResolution);
        EXPECT_EQ(records[0].V_VER, 0);
    }
}

// The third argument picks the field: 1 writes RESULT, 2 writes STATUS, and 3 changes neither. The
// capital A in the last call matches no entry, so URLs compare with case, and 5 and 6 are what
// remains.
TEST_F(ConfigDocTest, ResultAndStatusByPlayUrl)
{
    auto doc = Open();
    doc->AddHisMedia(History(L"a", L"http://127.0.0.1/a"));
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 5, 1);
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 6, 2);
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 7, 3);
    doc->SetHisMediaResult(L"http://127.0.0.1/A", 8, 1);
    std::vector<HisMediaRecord> records;
    doc->GetHisMedia(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].RESULT, 5);
    EXPECT_EQ(records[0].STATUS, 6);
}

TEST_F(ConfigDocTest, LongIdentitiesStayWholeAndStillMatch)
{
    auto doc = Open();
    // The URL has 717 characters and the name 604, well past the 255 a title may keep. A URL cut
    // on storing would no longer equal the full one that SetHisMediaResult is given.
    const std::wstring url = L"http://127.0.0.1/" + std::wstring(700, L'u');
    const std::wstring name = std::wstring(600, L'n') + L".kxs";
    HisMediaRecord record = History(name, url);
    record.TITLE = std::wstring(300, L't');
    doc->AddHisMedia(record);
    doc->SetHisMediaResult(url, 9, 1);
    std::vector<HisMediaRecord> records;
    doc->GetHisMedia(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PLAYURL, url);
    EXPECT_EQ(records[0].FILENAME, name);
    EXPECT_EQ(records[0].RESULT, 9);
    EXPECT_EQ(records[0].TITLE.size(), 255u);  // a display text, cut to its field
}

// A report's drop removes what was reported, not what was added while the reply was on its way.
TEST_F(ConfigDocTest, DropAfterReportSparesRecordsAddedMeanwhile)
{
    auto doc = Open();
    for (int i = 1; i <= 6; ++i) {
        ++m_now;
        doc->AddHisMedia(History(Name(i)));
        doc->AddUpdInfo({1, 0, "v" + std::to_string(i)});
    }
    std::vector<HisMediaRecord> history;
    // Filled by GetHisMedia with what it returned, and handed back to the drop later, after the
    // list has changed.
    CConfigDoc::HisMediaReport historyReport;
    ASSERT_TRUE(doc->GetHisMedia(history, &historyReport));
    EXPECT_EQ(FileNames(history), std::vector<std::wstring>({Name(6), Name(5), Name(4), Name(3)}));
    std::vector<UpdInfoRecord> updates;
    CConfigDoc::UpdInfoReport updateReport;
    ASSERT_TRUE(doc->GetUpdInfo(updates, &updateReport));
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"v6", "v5", "v4", "v3"}));

    ++m_now;
    // Arrives between report and drop. Dropping the first four by position would lose "new" and
    // leave f3.kxs behind.
    doc->AddHisMedia(History(L"new"));
    doc->AddUpdInfo({1, 0, "new"});
    doc->DropReportedHisMedia(historyReport);
    doc->DropReportedUpdInfo(updateReport);
    EXPECT_TRUE(doc->IsDirty());  // drops come from a connection thread: written by the next flush

    history.clear();
    updates.clear();
    doc->GetHisMedia(history);
    doc->GetUpdInfo(updates);
    EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"new", Name(2), Name(1)}));
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"new", "v2", "v1"}));
    EXPECT_TRUE(doc->Flush());
    EXPECT_FALSE(doc->IsDirty());
}

TEST_F(ConfigDocTest, DropFirstHisMediaOnlyDropsTheNamedEntry)
{
    auto doc = Open();
    doc->AddHisMedia(History(L"chosen"));
    doc->AddHisMedia(History(L"later"));
    // The name has to match the front entry; "chosen" is second here, so nothing goes.
    doc->DropFirstHisMedia(L"chosen");
    EXPECT_EQ(HistoryOf(*doc), std::vector<std::wstring>({L"later", L"chosen"}));
    doc->DropFirstHisMedia(L"later");
    EXPECT_EQ(HistoryOf(*doc), std::vector<std::wstring>({L"chosen"}));
}

TEST_F(ConfigDocTest, UpdateRecordsAreCappedAndStatusGoesToTheNewest)
{
    auto doc = Open();
    for (int i = 1; i <= 20; ++i)
        doc->AddUpdInfo({1, 0, "v" + std::to_string(i)});
    doc->SetUpdStatus(9);
    std::vector<UpdInfoRecord> updates;
    CConfigDoc::UpdInfoReport report;
    doc->GetUpdInfo(updates, &report);
    EXPECT_EQ(updates[0].STATUS, 9);
    EXPECT_EQ(updates[1].STATUS, 0);
    // Each pass ends with a new reading, so updates holds what is left after the third drop.
    for (int drops = 0; drops < 3; ++drops) {
        doc->DropReportedUpdInfo(report);
        report = {};
        updates.clear();
        doc->GetUpdInfo(updates, &report);
    }
    // 16 kept (v5..v20); three reports of four dropped v20..v9.
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"v8", "v7", "v6", "v5"}));
}

TEST_F(ConfigDocTest, StatisticsKeepOnlyTheNewestPlay)
{
    auto doc = Open();
    PlayStatRecord first;
    first.PLAYURL = L"http://127.0.0.1/1";
    // AddPlayStat puts the clock's time in place of this, as the check on STARTTIME shows.
    first.STARTTIME = 1;
    PlayStatRecord second = first;
    second.PLAYURL = L"http://127.0.0.1/2";
    second.BKCNT = 3;
    ASSERT_TRUE(doc->AddPlayStat(first));
    m_now += 10;
    ASSERT_TRUE(doc->AddPlayStat(second));
    ASSERT_TRUE(doc->AddPlayStat(second));
    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(doc->GetPlayStats(stats));
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].PLAYURL, L"http://127.0.0.1/2");
    EXPECT_EQ(stats[0].STARTTIME, m_now);
    EXPECT_EQ(stats[0].BKCNT, 3);
}

// Reports and drops come from connection threads while the interface thread adds records.
TEST_F(ConfigDocTest, ReportsAndChangesFromTwoThreads)
{
    auto doc = Open();
    // m_now is left alone while both threads run, since the clock reads it without a lock.
    std::thread reporter([&] {
        for (int i = 0; i < 100; ++i) {
            std::vector<HisMediaRecord> history;
            CConfigDoc::HisMediaReport report;
            doc->GetHisMedia(history, &report);
            doc->DropReportedHisMedia(report);
            std::string address;
            doc->GetServerAddr(address);
        }
    });
    for (int i = 0; i < 100; ++i)
        doc->AddHisMedia(History(Name(i % 30)));
    reporter.join();
    std::vector<HisMediaRecord> history;
    ASSERT_TRUE(doc->GetHisMedia(history));
    // How many entries remain depends on how the threads interleave, so the test can check no more
    // than the limit of one reading.
    EXPECT_LE(history.size(), 4u);
    EXPECT_TRUE(doc->Flush());
}

}  // namespace
}  // namespace configdoctest
