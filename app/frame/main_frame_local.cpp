// The main frame's local files: the local playlist, the file picker, previous/next, the settings
// dialog and the warning for pictures too large to play smoothly.
#include <cstdint>
#include <string>

#include "app/settings/config_key.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "app/dialogs/setting_dlg.h"
#include "app/frame/startup_sequence.h"
#include "app/dialogs/video_file_name.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "service/stores/local_pls_store.h"
#include "service/session/play_session.h"

namespace {

// Where the conversion tool can be fetched, named in the big-picture warning: the settings value
// "ConvertToolUrl"; without one the warning names no address.
constexpr std::size_t kConversionToolPageMaxChars = 1023;

std::wstring ConversionToolPage()
{
    CConfigKey key;
    if (!key.IsOpen())
        return {};
    return key.ReadString(L"ConvertToolUrl", kConversionToolPageMaxChars).value_or(std::wstring());
}
// Larger pictures than this do not play smoothly on the handset.
constexpr int kSmoothWidth = 640;
constexpr int kSmoothHeight = 480;

}  // namespace

void CMainFrame::AddToLocalPlaylist(const std::wstring& path)
{
    if (path.empty())
        return;
    CAppContext* context = CAppContext::GetInstance();
    CLocalPlsStore* store = context ? context->LocalPlaylist() : nullptr;
    // Only a file joins the list (no folder, missing file or URL); the current entry stays
    // where it was for anything else.
    if (!store || !store->Add(PlaylistTitleOf(port::PathFromWide(path)), path, PlayTimeTextNow()))
        return;
    m_dlgLocalPls.ReloadEntries();
    m_dlgLocalPls.SetCurrent(0);
}

void CMainFrame::OnLocalPlay()
{
    if (!m_dlgLocalPls.ReloadEntries()) {
        OnOpenFile();
        return;
    }
    if (RunDialogTitled(m_dlgLocalPls, L"本地播放") != IDOK)
        return;
    std::wstring path;
    m_dlgLocalPls.GetCurrentPath(path);
    if (path.empty())
        return;
    // A file from the playlist goes on to its neighbours at its end.
    m_bSinglePlay = false;
    QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
}

void CMainFrame::PauseForOpenFile()
{
    // An online sound-only item plays on under the picker, as it would under any other window.
    if (m_nPlayKind == PLAY_KIND_ONLINE && IsSoundOnlyItem())
        return;
    m_bDialogPause = true;
    if (SessionStateValue() != static_cast<int>(PlaySessionState::Playing))
        return;
    CPlaySession* session = Session();
    if (session && g_Settings.m_bBkPlayVideo && (IsVideoItem() || IsLocalPlay()))
        session->SetVideoVisible(false);
    else
        PauseForDialog();
}

void CMainFrame::OnOpenFile()
{
    CFileViewDlg picker(this);
    picker.m_nPickMode = CFileViewDlg::kPickFile;
    picker.m_nOpener = CFileViewDlg::kOpenedByMainWindow;
    if (RunDialogTitled(picker, L"文件管理器") != IDOK)
        return;
    const std::wstring path = port::WideFromPath(picker.GetPath());
    if (path.empty())
        return;
    AddToLocalPlaylist(path);
    m_bSinglePlay = true;
    QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
}

void CMainFrame::PlayNeighbour(bool next)
{
    std::wstring path;
    if (!m_dlgLocalPls.StepCurrent(next, path))
        return;
    m_bSinglePlay = false;
    QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
}

void CMainFrame::OnSettings()
{
    CSettingDlg dialog(this);
    if (RunDialogTitled(dialog, L"设置") != IDOK)
        return;
    // Automatic fetching chosen here settles the recommendation question.
    if (g_Settings.m_nFirstRunState != 2 && g_Settings.m_bAutoGetRecmd) {
        g_Settings.m_nFirstRunState = 2;
        g_Settings.SaveFirstRunState();
    }
    if (CPlaySession* session = Session()) {
        session->SetBufferParams(SessionParams{3, static_cast<std::int32_t>(g_Settings.BlockSizeBytes())});
        session->SetDrawMode(g_Settings.m_nDrawMode);
    }
    HoldBacklight(g_Settings.m_bBacklightOn);
}

bool CMainFrame::CheckBigVideo(int width, int height)
{
    // Both limits must be passed; 1280 x 480 still plays.
    if (width <= kSmoothWidth || height <= kSmoothHeight)
        return true;
    OnPause();
    std::wstring text = L"视频分辨率：" + std::to_wstring(width) + L" × " + std::to_wstring(height) +
                        L"  \n对不起，当前视频可能无法流畅播放，请尝试使用转换工具转换后再播放。\r\n";
    if (const std::wstring page = ConversionToolPage(); !page.empty())
        text += L"转换工具下载地址：\r\n" + page + L"\r\n";
    const unsigned play = m_nPlaySerial;
    FrameMessageBox(text.c_str(), L"温馨提示", MB_OK);
    // A file handed over while the box was up has taken the place of the one warned about.
    if (PlayOpenedSince(play))
        return false;
    m_bUserStop = 1;
    if (CPlaySession* session = Session())
        session->Stop();
    return false;
}
