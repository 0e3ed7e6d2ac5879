// A play's history record carries its picture size whichever comes first: the size the play
// session sends from its thread, or the opened message it posts (a sent message is served first).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/online/service_access.h"
#include "media/playback/player_types.h"
#include "media/playback/window_messages.h"
#include "service/session/session_messages.h"
#include "service/stores/config_doc.h"
#include "tests/app/app_test_env.h"

namespace apptest {
namespace {

// A frame in the state its open of a play leaves, with no session playing: the test delivers the
// play's messages itself, in the order it chooses.
class OpenedPlayFrame : public CMainFrame {
public:
    void BeginLocalPlay(const std::wstring& file)
    {
        ResetPlayState();
        m_nPlayKind = PLAY_KIND_LOCAL;
        m_strLocalFile = file;
    }
    // An online play's record is written by its open, before any message of the play.
    void BeginOnlinePlay(const std::wstring& url, const std::wstring& fileName)
    {
        ResetPlayState();
        m_nPlayKind = PLAY_KIND_ONLINE;
        m_stCurMedia.url = url;
        m_stCurMedia.filename = fileName;
        m_stCurMedia.type = ITEM_TYPE_VIDEO;
        m_stHistory.STATUS = 3;
        m_stHistory.PLAYURL = url;
        m_stHistory.FILENAME = fileName;
        app_services::ConfigDocument()->AddHisMedia(m_stHistory);
    }
};

class PlayHistorySizeTest : public FrameTest {
protected:
    OpenedPlayFrame& Frame() { return static_cast<OpenedPlayFrame&>(*frame); }

    void SendVideoSize(std::int32_t width, std::int32_t height)
    {
        std::int32_t pair[2] = {width, height};
        frame->SendMessageW(WM_VIDEO_SIZE, reinterpret_cast<WPARAM>(pair), 0);
    }
    void DeliverOpened()
    {
        StreamInfo info;
        info.fFrameRate = 15.0f;
        info.bHasVideo = 1;
        info.nDuration = 8000;
        ASSERT_TRUE(PostOwnedCopy(window, WM_PLAYBACK_OPENED, info, true, info.nDuration));
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_bSeekable == 1; }));
    }
    static std::optional<HisMediaRecord> Record(const std::wstring& fileName)
    {
        std::vector<HisMediaRecord> records;
        app_services::ConfigDocument()->GetHisMedia(records);
        for (const HisMediaRecord& record : records)
            if (record.FILENAME == fileName)
                return record;
        return std::nullopt;
    }
};

TEST_F(PlayHistorySizeTest, RecordCarriesTheSizeInEitherOrder)
{
    ASSERT_NE(CreateFrame(std::make_unique<OpenedPlayFrame>()), nullptr);
    ASSERT_NE(app_services::ConfigDocument(), nullptr);
    struct Case {
        const char* name;
        bool online;
        bool sizeFirst;
        const wchar_t* resolution;  // by play URL only the class is set
    };
    const Case cases[] = {
        {"local, size first", false, true, L"320*240"},
        {"local, opened first", false, false, L"320*240"},
        {"online, size first", true, true, L""},
        {"online, opened first", true, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring fileName = (temp / (std::string(c.name) + ".mp4")).wstring();
        if (c.online)
            Frame().BeginOnlinePlay(L"http://127.0.0.1/" + fileName, fileName);
        else
            Frame().BeginLocalPlay(fileName);
        if (c.sizeFirst)
            SendVideoSize(320, 240);
        DeliverOpened();
        if (!c.sizeFirst)
            SendVideoSize(320, 240);
        const std::optional<HisMediaRecord> record = Record(fileName);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->RESOLUTION, c.resolution);
        EXPECT_EQ(record->V_VER, 2);
    }
}

}  // namespace
}  // namespace apptest
