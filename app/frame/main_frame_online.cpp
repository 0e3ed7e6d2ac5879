// The main frame's online plays: choosing a list item fetches its seed file, the opened item's
// details and play history, the network and seed-file messages, the list's refill when the
// service answered, and the cancel of what the busy line shows.
#include <algorithm>
#include <cwchar>
#include <utility>

#include "app/frame/app_messages.h"
#include "app/frame/main_frame.h"
#include "app/frame/main_frame_texts.h"
#include "app/settings/player_settings.h"
#include "app/frame/result_texts.h"
#include "app/online/seed_path.h"
#include "app/online/service_access.h"
#include "app/online/service_texts.h"
#include "app/frame/startup_sequence.h"
#include "platform/text.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "service/stores/config_doc.h"
#include "service/net/hot_list_request.h"
#include "service/session/play_session.h"
#include "service/net/seed_file_request.h"
#include "service/stores/seed_file_store.h"
#include "service/net/seed_stat_request.h"
#include "service/service_hub.h"

namespace {

// A seed file's duration above this many seconds (about 24 days) is taken as unknown: its
// milliseconds would not fit the frame's counters.
constexpr std::int32_t kLongestItemSeconds = 2147483;

std::int32_t ItemDurationMs(const MediaItem& item)
{
    return item.duration > 0 && item.duration <= kLongestItemSeconds ? item.duration * 1000 : 0;
}

// "%d-%d %02d:%02d" of now: the online playlist's time of play.
std::wstring OnlinePlayTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%d-%d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min);
    return text;
}

CSeedFileStore* SeedStore()
{
    CServiceHub* hub = app_services::ServiceHub();
    return hub ? hub->SeedStore() : nullptr;
}

void AddHistory(const HisMediaRecord& record)
{
    if (CConfigDoc* document = app_services::ConfigDocument())
        document->AddHisMedia(record);
}

}  // namespace

int CMainFrame::SeedItemCount() const
{
    CSeedFileStore* store = SeedStore();
    return store ? store->GetCount() : 0;
}

bool CMainFrame::IsSessionActive() const
{
    const int state = SessionStateValue();
    return state >= 1 && state <= 6;
}

void CMainFrame::FetchSeedFile(const std::wstring& url, const std::wstring& title)
{
    m_stHistory = HisMediaRecord{};
    m_stHistory.RESULT = 15;
    m_stHistory.STATUS = 2;
    m_stHistory.OPENTYPE = PLAY_SOURCE_RECOMMENDED;
    m_stHistory.PLAYURL = url;
    m_stHistory.FILENAME = title;
    m_stHistory.TITLE = title;
    AddHistory(m_stHistory);
    CAppContext* context = app_services::Context();
    CSeedFileRequest* request = context ? context->SeedFileRequest() : nullptr;
    // The busy line only for a download that really started: nothing would ever end it.
    if (!request || request->Fetch(url) != 1) {
        m_wndView.SetStatusText(L"无法取得种子文件", false, true);
        return;
    }
    m_bSeedFetching = true;
    m_wndView.SetMode(CPlayView::MODE_LOGO);
    m_wndView.SetStatusText(L"获取种子文件...", true, false);
    m_nBusyKind = 1;
    SetStateButton(STATE_BUTTON_BUSY);
    SetRecmdMenuItems(false);
    HoldBacklight(g_Settings.m_bBacklightOn);
}

void CMainFrame::CancelSeedFetch()
{
    if (!std::exchange(m_bSeedFetching, false))
        return;
    if (CAppContext* context = app_services::Context(); context && context->SeedFileRequest())
        context->SeedFileRequest()->Cancel();
    if (m_nBusyKind == 1)
        m_nBusyKind = 0;
}

void CMainFrame::ClearErrorLine()
{
    // The error spoke of the play or fetch that failed, not of what the user turned to now.
    if (m_wndView.IsStatusRed())
        m_wndView.SetStatusText(L"", false, false);
}

void CMainFrame::TakeOpenedOnlineItem(int type)
{
    m_nPlayKind = PLAY_KIND_ONLINE;
    MediaItem item;
    CServiceHub* hub = app_services::ServiceHub();
    if (!hub || !hub->GetCurrentMedia(&item))
        return;
    m_stCurMedia = item;
    if (type == OPEN_SEED_FILE) {
        if (CConfigDoc* document = app_services::ConfigDocument())
            document->AddOnlineEntry(item.title, item.sourcePath, item.url, OnlinePlayTimeText(), m_nPosition,
                                     SeedItemCount() > 1 ? 1 : 0);
    }
    if (item.mode == MEDIA_MODE_PROGRESSIVE) {
        m_wndPanel.SetTimeText(FormatPlayTime(0, ItemDurationMs(item) / 1000));
        m_nDuration = ItemDurationMs(item);
    }
    if (IsSoundOnlyItem()) {
        m_stAudioInfo.strTitle = item.title;
        m_stAudioInfo.strText = item.author;
    }
    RecordOnlineHistory();
    SetPlayTitle(item.title);
}

void CMainFrame::RecordOnlineHistory()
{
    const int openType = m_stHistory.OPENTYPE;
    m_stHistory = HisMediaRecord{};
    m_stHistory.OPENTYPE = openType;
    m_stHistory.RESULT = 0;
    m_stHistory.STATUS = 3;
    m_stHistory.MODE = m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE ? 0 : 1;
    m_stHistory.TYPE = m_stCurMedia.type == ITEM_TYPE_VIDEO ? 0 : 1;
    m_stHistory.SIZE = m_stCurMedia.size;
    m_stHistory.DURATION = m_stCurMedia.duration;
    m_stHistory.KEY = m_stCurMedia.key;
    m_stHistory.SRCKEY = m_stCurMedia.srckey;
    m_stHistory.PLAYURL = m_stCurMedia.url;
    m_stHistory.FILENAME = m_stCurMedia.filename;
    m_stHistory.TITLE = m_stCurMedia.title;
    AddHistory(m_stHistory);
}

void CMainFrame::SetHistoryStatus(int status)
{
    if (status == m_stHistory.STATUS)
        return;
    m_stHistory.STATUS = status;
    if (CConfigDoc* document = app_services::ConfigDocument())
        document->SetHisMediaResult(m_stHistory.PLAYURL, status, 2);
}

void CMainFrame::RecordLocalOpened(float frameRate, int durationMs)
{
    const std::filesystem::path path = port::PathFromWide(m_strLocalFile);
    m_stHistory.RESULT = 0;
    m_stHistory.STATUS = 1;
    m_stHistory.MODE = 2;
    m_stHistory.FPS = frameRate > 0.0f && frameRate < 1000.0f ? static_cast<std::int32_t>(frameRate) : 0;
    m_stHistory.DURATION = std::max(durationMs, 0) / 1000;
    m_stHistory.SIZE = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(m_stHistory.DURATION) * m_stHistory.FPS, INT32_MAX));
    m_stHistory.PLAYURL = Utf8ToWide(FileUrlOf(path));
    m_stHistory.FILENAME = m_strLocalFile;
    m_stHistory.TITLE = port::WideFromPath(path.stem());
    AddHistory(m_stHistory);
}

void CMainFrame::RecordLocalResult(int result)
{
    const std::filesystem::path path = port::PathFromWide(m_strLocalFile);
    HisMediaRecord record;
    record.RESULT = result;
    record.MODE = 2;
    record.PLAYURL = Utf8ToWide(FileUrlOf(path));
    record.FILENAME = m_strLocalFile;
    record.TITLE = port::WideFromPath(path.stem());
    // It replaces the play's opened record: the picture size, once known, stays.
    record.V_VER = m_stHistory.V_VER;
    record.RESOLUTION = m_stHistory.RESOLUTION;
    AddHistory(record);
}

void CMainFrame::RecordServiceFailure(const PlayResult& result)
{
    HisMediaRecord record;
    record.RESULT = result.nCode;
    record.MODE = 1;
    record.PLAYURL = m_stCurMedia.url;
    record.FILENAME = m_stCurMedia.title;
    record.TITLE = m_stCurMedia.title;
    // It may replace the play's record (same name): the video class, once known, stays.
    record.V_VER = m_stHistory.V_VER;
    AddHistory(record);
}

bool CMainFrame::QueueStoreItem(bool advance)
{
    CSeedFileStore* store = SeedStore();
    MediaItem item;
    const bool found = store && (advance ? store->MoveNext(item) : store->GetCurrent(item));
    if (!found || item.url.empty())
        return false;
    QueuePlay(item.url, OPEN_CURRENT_ITEM, PLAY_SOURCE_RECENT);
    return true;
}

bool CMainFrame::ContinueWithNextEpisode()
{
    // An episode chosen in a list plays whatever was playing; otherwise an online programme
    // moves on to its next item.
    if (m_bSwitching)
        return QueueStoreItem(false);
    return m_nPlayKind == PLAY_KIND_ONLINE && SeedItemCount() > 1 && QueueStoreItem(true);
}

void CMainFrame::StorePlayedTime()
{
    if (m_nPlayKind != PLAY_KIND_ONLINE)
        return;
    if (!(m_bUserStop && m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE))
        m_nPosition = 0;
    else if (CPlaySession* session = Session())
        m_nPosition = session->CurrentPosition();  // where the stop was heard, not the last tick
    if (CConfigDoc* document = app_services::ConfigDocument())
        document->SetPlayedTime(m_stCurMedia.sourcePath, m_nPosition);
}

bool CMainFrame::HandleOnlineMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SEED_READY: {
        auto path = TakeMessageCopy<std::wstring>(wParam);
        m_nTrafficBytes += std::max<LPARAM>(lParam, 0);
        // A fetch the user cancelled, or one a newer play took over from, plays nothing.
        if (m_bDestroying || !path || !std::exchange(m_bSeedFetching, false))
            return true;
        if (CConfigDoc* document = app_services::ConfigDocument())
            document->DropFirstHisMedia(m_stHistory.FILENAME);
        // Only a seed file the request saved in the seed folder is opened.
        const auto accepted = AcceptedSeedFile(port::PathFromWide(*path));
        if (!accepted) {
            m_nBusyKind = 0;
            m_wndView.SetStatusText(L"无效的种子文件!", false, true);
            ResetPlayUi();
            return true;
        }
        QueuePlay(port::WideFromPath(*accepted), OPEN_SEED_FILE, PLAY_SOURCE_RECOMMENDED);
        return true;
    }
    case WM_SEED_FAILED:
        if (m_bDestroying || !std::exchange(m_bSeedFetching, false))
            return true;
        m_nBusyKind = 0;
        m_wndView.SetStatusText(L"无法取得种子文件", false, true);
        ResetPlayUi();
        return true;
    case WM_SEED_INVALID: {
        if (m_bDestroying)
            return true;
        HisMediaRecord record = m_stHistory;
        record.RESULT = 13;
        AddHistory(record);
        m_nBusyKind = 0;
        m_wndView.SetStatusText(L"无效的种子文件!", false, true);
        ResetPlayUi();
        return true;
    }
    case WM_PLAYER_TOO_OLD: {
        if (m_bDestroying)
            return true;
        ResetPlayUi();
        const unsigned play = m_nPlaySerial;
        if (FrameMessageBox(L"您的播放器版本过低，为了获得更好的在线视频体验，请升级到最新版的Tovalu。", kProductName,
                            MB_YESNO | MB_ICONQUESTION) == IDYES)
            OnCheckUpdate();
        else if (!PlayOpenedSince(play))  // a play opened meanwhile owns the status line
            m_wndView.SetStatusText(L"版本不兼容!", false, true);
        return true;
    }
    case WM_NET_DIALING:
        m_nErrorState = 0;
        if (m_bFullScreen == 0)
            m_wndView.SetStatusText(L"尝试拨号...", true, false);
        m_nBusyKind = 3;
        SetStateButton(STATE_BUTTON_BUSY);
        return true;
    case WM_NET_CONNECTING:
        if (m_bFullScreen == 0)
            m_wndView.SetStatusText(L"连接服务器...", true, false);
        return true;
    case WM_NET_CONNECTED:
        SetHistoryStatus(4);
        return true;
    case WM_SERVICE_REPLY:
        m_nTrafficBytes += std::max<LPARAM>(lParam, 0);
        if (m_bDestroying)
            return true;
        if (m_nBusyKind == 2) {
            m_nBusyKind = 0;
            m_wndView.SetStatusText(L"", false, false);
            SetStateButton(STATE_BUTTON_IDLE);
        }
        RefillList();
        return true;
    case WM_LIST_FAILED:
        m_nTrafficBytes += std::max<LPARAM>(lParam, 0);
        if (m_bDestroying)
            return true;
        // A play started since the update asked keeps its busy line and its cancel key. An update
        // the user is still waiting for that could not reach the service says so; the list it
        // would have replaced stays.
        if (!IsSessionActive()) {
            const bool updateUnreachable = m_nBusyKind == 2 && lParam == 0;
            m_wndView.SetStatusText(updateUnreachable ? NetworkErrorText(0, 0) : L"", false, updateUnreachable);
            m_nBusyKind = 0;
            SetStateButton(STATE_BUTTON_IDLE);
            HoldBacklight(false);
        }
        RefillList();
        return true;
    default:
        return false;
    }
}

void CMainFrame::RefillList()
{
    CListBoxEx& list = m_wndView.ListBox();
    list.ResetContent();
    const bool found = list.Fill(0);
    // The list never covers a play: it shows again when the play has ended.
    if (!found || IsSessionActive())
        return;
    if (m_wndView.GetMode() == CPlayView::MODE_LIST)
        list.ShowWindow(SW_SHOW);
    else if (m_wndView.GetMode() == CPlayView::MODE_LOGO)
        m_wndView.SetMode(CPlayView::MODE_LIST);
}

void CMainFrame::ShowListOrLogo()
{
    CServiceHub* hub = app_services::ServiceHub();
    const bool items = hub && hub->GetRecmdCount() > 0;
    if (items && m_wndView.ListBox().GetCount() <= 0)
        m_wndView.ListBox().Fill(0);
    m_wndView.SetMode(items ? CPlayView::MODE_LIST : CPlayView::MODE_LOGO);
}

void CMainFrame::OnCancel()
{
    switch (m_nBusyKind) {
    case 3:
        m_bUserStop = 1;
        m_nErrorState = 3;
        m_bPlayCancelled = true;
        m_wndView.SetStatusText(L"取消播放", false, false);
        if (CPlaySession* session = Session())
            session->Stop();
        break;
    case 2:
        if (CAppContext* context = app_services::Context(); context && context->HotListRequest())
            context->HotListRequest()->Cancel();
        m_wndView.SetStatusText(L"", false, false);
        ShowListOrLogo();
        m_nBusyKind = 0;
        break;
    case 1:
        CancelSeedFetch();
        ShowListOrLogo();
        m_wndView.SetStatusText(L"取消种子下载!", false, true);
        SetRecmdMenuItems(true);
        m_nBusyKind = 0;
        break;
    default:
        break;
    }
    SetStateButton(STATE_BUTTON_IDLE);
}

void CMainFrame::OnUpdateRecommend()
{
    CAppContext* context = app_services::Context();
    CHotListRequest* request = context ? context->HotListRequest() : nullptr;
    const bool sent = request && request->Send() == 1;
    // A play (one handed over while the question that asked for the update was up) keeps the
    // screen, its status line and its cancel key: the list is refilled behind it.
    if (m_nPlayKind != PLAY_KIND_NONE || !m_lstRequests.empty() || IsSessionActive())
        return;
    if (!sent) {
        m_wndView.SetStatusText(NetworkErrorText(0, 0), false, true);
        return;
    }
    m_wndView.SetMode(CPlayView::MODE_LOGO);
    m_wndView.SetStatusText(L"更新视频推荐...", true, false);
    m_nBusyKind = 2;
    SetStateButton(STATE_BUTTON_BUSY);
    HoldBacklight(g_Settings.m_bBacklightOn);
}

void CMainFrame::AskRecommendationOnce()
{
    if (g_Settings.m_nFirstRunState == 2 || g_Settings.m_bAutoGetRecmd)
        return;
    g_Settings.m_nFirstRunState = 2;
    g_Settings.SaveFirstRunState();
    const int answer = FrameMessageBox(L"是否获取视频推荐列表?", kProductName, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
        g_Settings.m_bAutoGetRecmd = 1;
        // Asked after a play has ended, so these statistics are no play's: a play opened while
        // the box was up still sends its own once it has played.
        SendSeedStat();
    }
    g_Settings.Save();
}
