// The main frame's service features: the recent and episode lists, video navigation and search
// through the desktop's URL opener, the update flow with its dialog, the first-run questions,
// the traffic box and its reset, the friend recommendation and the help page.
#include "app/frame/app_messages.h"
#include "app/online/browser_launcher.h"
#include "app/dialogs/kx_input_dlg.h"
#include "app/frame/main_frame.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/settings/player_settings.h"
#include "app/product_version.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/online/seed_path.h"
#include "app/online/service_access.h"
#include "app/online/service_links.h"
#include "app/online/service_texts.h"
#include "app/frame/startup_sequence.h"
#include "app/dialogs/update_dlg.h"
#include "platform/system.h"
#include "port/shell/url_opener.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "service/stores/config_doc.h"
#include "service/session/play_session.h"
#include "service/net/update_request.h"

namespace {

// The silent check's update type.
constexpr int kSilentCheck = 1;

}  // namespace

CUpdateDlg& CMainFrame::UpdateDialog()
{
    if (!m_pUpdateDlg)
        m_pUpdateDlg = std::make_unique<CUpdateDlg>(this);
    return *m_pUpdateDlg;
}

bool CMainFrame::HandleServiceMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CHECK_UPDATE_SILENT:
        if (!m_bDestroying)
            OnCheckUpdateSilent();
        return true;
    case WM_UPDATE_RESULT:
        if (!m_bDestroying)
            OnUpdateResult(static_cast<int>(lParam));
        return true;
    case WM_UPDATE_PROGRESS:
        // Posted by value: the byte counts of the download when it was posted.
        if (!m_bDestroying)
            OnUpdateProgress(static_cast<std::int64_t>(wParam), static_cast<std::int64_t>(lParam));
        return true;
    case WM_UPDATE_INSTALL:
        // Said once the dialog that downloaded the package has gone.
        if (m_pUpdateDlg && m_pUpdateDlg->GetSafeHwnd())
            m_bInstallPending = true;
        else if (!m_bDestroying)
            OnUpdateInstall();
        return true;
    case WM_ASK_DEFAULT_PLAYER:
        if (!m_bDestroying)
            OnAskDefaultPlayer();
        return true;
    case WM_ASK_FETCH_CATEGORIES:
        if (!m_bDestroying)
            OnAskFetchCategories();
        return true;
    case WM_SEEDSTAT_FAILED:
        return true;
    case WM_HELPER_ENDED:
        if (!m_bDestroying)
            OnHelperEnded(wParam, lParam);
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnRecentList()
{
    CResentPlsDialog dialog(this, app_services::ServiceHub());
    if (RunDialogTitled(dialog, L"最近播放") != IDOK)
        return;
    if (dialog.m_nResult == 2) {
        if (dialog.m_strSelPath.empty())
            return;
        int resumePos = dialog.m_nPlayedTime;
        bool resume = false;
        if (resumePos > 1000) {
            // A play handed over while the question is up plays on: the answer was for the
            // entry chosen before it.
            const unsigned play = m_nPlaySerial;
            const int answer = FrameMessageBox(L"是否继续上次播放?", kProductName, MB_YESNO | MB_ICONQUESTION);
            if (PlayOpenedSince(play))
                return;
            resume = answer == IDYES;
            if (!resume)
                resumePos = 0;
        }
        // The path comes from the stored playlist: only a seed file in the seed folder is opened.
        const auto accepted = AcceptedSeedFile(port::PathFromWide(dialog.m_strSelPath));
        if (!accepted) {
            m_wndView.SetStatusText(L"无效的种子文件!", false, true);
            return;
        }
        m_nResumePos = resumePos;
        m_bResumeLast = resume;
        QueuePlay(port::WideFromPath(*accepted), OPEN_SEED_FILE, PLAY_SOURCE_RECENT);
    } else if (dialog.m_nResult == 1) {
        if (IsSessionActive()) {
            m_bSwitching = 1;
            Session()->Stop();
            return;
        }
        QueueStoreItem(false);
    }
}

void CMainFrame::OnEpisodeList()
{
    CMultiPlsDlg dialog(this, app_services::ServiceHub());
    if (RunDialogTitled(dialog, L"播放剧集列表") != IDOK || !dialog.m_bChosen)
        return;
    m_bSwitching = 1;
    if (CPlaySession* session = Session(); session && IsSessionActive())
        session->Stop();
}

bool CMainFrame::BrowserThere()
{
    if (CBrowserLauncher().IsInstalled())
        return true;
    FrameMessageBox(L"未检测到网页浏览器!", kProductName, MB_OK | MB_ICONERROR);
    return false;
}

void CMainFrame::LaunchAndClose(const std::string& url)
{
    // The player gives way to the opened page only once the opener did its work: an opener that
    // finds no browser leaves it to say so.
    const bool started = m_pageOpener.Start(m_hWnd, WM_HELPER_ENDED, [&url](port::ProcessEndHandler onEnd) {
        return CBrowserLauncher().Launch(url, std::move(onEnd));
    });
    if (!started)
        ShowBrowserUnavailable();
}

void CMainFrame::ShowBrowserUnavailable()
{
    FrameMessageBox(L"无法打开网页浏览器!", kProductName, MB_OK | MB_ICONERROR);
}

void CMainFrame::OnPageOpenerOutcome(COpenerWatch::Outcome outcome)
{
    if (outcome == COpenerWatch::Outcome::Opened)
        PostMessageW(WM_CLOSE);
    else if (outcome == COpenerWatch::Outcome::Failed)
        ShowBrowserUnavailable();
}

void CMainFrame::OnVideoNavigation()
{
    // Started for a seed file from a web page: "返回" gives the desktop back to that page.
    if (m_bFromSeedFile) {
        PostMessageW(WM_CLOSE);
        return;
    }
    if (!BrowserThere())
        return;
    const std::string page = ReadServiceLinks().startPageUrl;
    if (page.empty()) {
        FrameMessageBox(L"未设置视频导航网址!", kProductName, MB_OK | MB_ICONERROR);
        return;
    }
    LaunchAndClose(page);
}

void CMainFrame::OnVideoSearch()
{
    CKxInputDlg input(this);
    if (RunDialogTitled(input, L"搜索") != IDOK)
        return;
    // A blank keyword searches nothing, and the player stays.
    if (input.m_strText.find_first_not_of(L" \t\u3000") == std::wstring::npos)
        return;
    if (!BrowserThere())
        return;
    const auto url = SearchUrl(ReadServiceLinks().searchEndpoint, input.m_strText);
    if (!url) {
        FrameMessageBox(L"未设置视频搜索网址!", kProductName, MB_OK | MB_ICONERROR);
        return;
    }
    LaunchAndClose(*url);
}

void CMainFrame::OnCheckUpdateSilent()
{
    ScheduleUpdateCheck();
    CAppContext* context = app_services::Context();
    if (CUpdateRequest* request = context ? context->UpdateRequest() : nullptr)
        request->Check(kUpdatePackagePlayer, kSilentCheck);
    if (CConfigDoc* document = app_services::ConfigDocument())
        document->AddUpdInfo(UpdInfoRecord{2, 0, kPlayerVersionText});
}

void CMainFrame::OnUpdateResult(int code)
{
    CUpdateDlg& dialog = UpdateDialog();
    // Whatever is in front, an open dialog gets its results: it is the one waiting for them.
    if (dialog.IsOpen()) {
        dialog.OnUpdateResult(code);
        return;
    }
    if (code != UPDATE_RESULT_NEW_VERSION && code != UPDATE_RESULT_NEW_VERSION_F)
        return;
    const int answer = FrameMessageBox(L"检测新版本播放器,是否开始下载?", kProductName, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDNO || dialog.IsOpen())
        return;
    dialog.m_nPackage = kUpdatePackagePlayer;
    dialog.m_nMode = kUpdateModeDownload;
    RunUpdateDialog(L"Tovalu版本更新");
}

void CMainFrame::OnUpdateProgress(std::int64_t total, std::int64_t received)
{
    if (m_pUpdateDlg && m_pUpdateDlg->IsOpen())
        m_pUpdateDlg->OnProgress(total, received);
}

void CMainFrame::RunUpdateDialog(const wchar_t* title)
{
    m_bInstallPending = false;
    const HWND self = m_hWnd;
    RunDialogTitled(UpdateDialog(), title);
    if (::IsWindow(self) && m_hWnd == self && !m_bDestroying && m_bInstallPending) {
        m_bInstallPending = false;
        OnUpdateInstall();
    }
}

void CMainFrame::OnUpdateInstall()
{
    // The package is never run from here: the user installs it with the system's tools.
    CAppContext* context = app_services::Context();
    CUpdateRequest* request = context ? context->UpdateRequest() : nullptr;
    const std::filesystem::path package = request ? request->PackagePath() : std::filesystem::path();
    std::error_code error;
    if (package.empty() || !std::filesystem::is_regular_file(package, error)) {
        FrameMessageBox(L"更新失败.", kProductName, MB_OK | MB_ICONERROR);
        return;
    }
    const std::wstring text = L"新版本安装包已保存到:\r\n" + port::WideFromPath(package);
    FrameMessageBox(text.c_str(), L"Tovalu版本更新", MB_OK);
}

void CMainFrame::OnCheckUpdate()
{
    CUpdateDlg& dialog = UpdateDialog();
    if (dialog.IsOpen())
        return;
    dialog.m_nPackage = kUpdatePackagePlayer;
    dialog.m_nMode = kUpdateModeCheck;
    RunUpdateDialog(L"在线升级");
}

void CMainFrame::OnAskDefaultPlayer()
{
    const int answer = FrameMessageBox(
        L"推荐您使用Tovalu播放本地视频,可支持.mp4、.avi、.flv、.wmv、.3gp、.3gpp、.mkv、.f4v等媒体文件，"
        L"是否设置Tovalu为手机默认播放器？",
        kProductName, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
        for (std::size_t i = 1; i <= 7 && i < g_Settings.m_bAssoc.size(); ++i)
            g_Settings.m_bAssoc[i] = 1;
        g_Settings.Save();
    }
    PostMessageW(WM_ASK_FETCH_CATEGORIES);
}

void CMainFrame::OnAskFetchCategories()
{
    const int answer = FrameMessageBox(L"是否获取视频分类推荐列表?", kProductName, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES)
        OnUpdateRecommend();
}

void CMainFrame::OnTrafficStats()
{
    std::uint64_t day = 0;
    std::uint64_t month = 0;
    std::uint64_t total = 0;
    GetTrafficCounters(&day, &month, &total);
    const std::wstring text = TrafficStatsText(day, month, total);
    FrameMessageBox(text.c_str(), L"流量统计", MB_OK);
}

void CMainFrame::OnTrafficReset()
{
    ResetTrafficCounters();
}

void CMainFrame::OnRecommendFriend()
{
    const std::wstring downloadPage = ReadServiceLinks().downloadPageUrl;
    // Without the download page's address the message would end in an empty "下载地址".
    if (downloadPage.empty()) {
        FrameMessageBox(L"没有设置下载地址,无法推荐!", L"好友推荐", MB_OK | MB_ICONERROR);
        return;
    }
    // A composer that does not start, or fails, leaves the text to be shown here.
    const std::wstring text = FriendSmsText(downloadPage);
    const bool started = m_smsComposer.Start(m_hWnd, WM_HELPER_ENDED, [&text](port::ProcessEndHandler onEnd) {
        return SendSms(L"", text, std::move(onEnd));
    });
    if (!started)
        ShowRecommendationText();
}

void CMainFrame::ShowRecommendationText()
{
    const std::wstring text = FriendSmsText(ReadServiceLinks().downloadPageUrl);
    FrameMessageBox(text.c_str(), L"好友推荐", MB_OK);
}

void CMainFrame::OnHelp()
{
    const auto page = HelpPageUrl();
    const auto startOpener = [&page](port::ProcessEndHandler onEnd) {
        return port::shell::StartUrlOpener(*page, std::move(onEnd)).has_value();
    };
    const bool started = page && m_helpOpener.Start(m_hWnd, WM_HELPER_ENDED, startOpener);
    if (!started)
        ShowHelpUnavailable();
}

void CMainFrame::OnHelperEnded(WPARAM start, LPARAM status)
{
    // An opener or composer may start and then find nothing to do the work with.
    if (m_helpOpener.OnEnded(start, status) == COpenerWatch::Outcome::Failed)
        ShowHelpUnavailable();
    if (m_smsComposer.OnEnded(start, status) == COpenerWatch::Outcome::Failed)
        ShowRecommendationText();
    OnPageOpenerOutcome(m_pageOpener.OnEnded(start, status));
}

void CMainFrame::TickHelpers()
{
    m_helpOpener.OnTick();
    m_smsComposer.OnTick();
    OnPageOpenerOutcome(m_pageOpener.OnTick());
}

void CMainFrame::ShowHelpUnavailable()
{
    FrameMessageBox(L"无法打开使用说明!", kProductName, MB_OK | MB_ICONERROR);
}
