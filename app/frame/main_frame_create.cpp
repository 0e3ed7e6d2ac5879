// The main frame's creation: window class, menu bar, settings, service manager, children, the
// first things queued, the main timer and the media framework's context.
#include "app/controls/app_bitmaps.h"
#include "app/frame/app_messages.h"
#include "app/online/client_description.h"
#include "app/frame/command_ids.h"
#include "app/settings/file_associations.h"
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "app/settings/power_keeper.h"
#include "app/frame/screen_layout.h"
#include "app/online/service_access.h"
#include "app/snapshot_hook.h"
#include "app/settings/soft_volume.h"
#include "app/frame/startup_sequence.h"
#include "app/dialogs/update_dlg.h"
#include "platform/conn_manager.h"
#include "port/framework/framework.h"
#include "service/stores/config_doc.h"
#include "service/session/play_session.h"

namespace {

constexpr UINT kOptionsLabel = 301;
constexpr UINT kNavigationLabel = 302;

ui::MenuItemSpec Item(UINT id, const wchar_t* text)
{
    return ui::MenuItemSpec{MF_STRING, id, text, {}};
}

// Menu-bar resource 128: the options menu on the first soft key, the state button on the second.
void RegisterMainMenuBar()
{
    // The labels must be registered before LoadStringResource below reads them back.
    ui::RegisterStringResource(kOptionsLabel, L"选项");
    ui::RegisterStringResource(kNavigationLabel, L"视频导航");
    // A popup entry opens a submenu and sends no command, hence the id 0. It is built first
    // because the options menu takes it in.
    ui::MenuItemSpec help{MF_POPUP, 0, L"帮助",
                          {Item(ID_HELP_MANUAL, L"使用说明"), Item(ID_TRAFFIC_STATS, L"流量统计"),
                           Item(ID_TRAFFIC_RESET, L"流量清零"), Item(ID_RECOMMEND_FRIEND, L"好友推荐"),
                           Item(ID_CHECK_UPDATE, L"检查更新"), Item(ID_ABOUT, L"关于")}};
    ui::MenuBarButtonSpec options{ID_MAIN_OPTIONS, ui::LoadStringResource(kOptionsLabel), true,
                                  {Item(ID_OPEN_FILE, L"打开文件"), Item(ID_LOCAL_PLAY, L"本地播放"),
                                   Item(ID_RECENT_LIST, L"最近播放"), Item(ID_SETTINGS, L"设置"), help,
                                   Item(ID_EXIT, L"退出")}};
    ui::MenuBarButtonSpec state{ID_VIDEO_NAVIGATION, ui::LoadStringResource(kNavigationLabel), false, {}};
    // The order of the two buttons decides which soft key each gets. CreateMenuBar asks for the
    // bar by this same id, so registration has to come before it.
    ui::RegisterMenuBarResource(IDR_MAINFRAME, ui::MenuBarResource{{options, state}});
}

}  // namespace

// What the creation's start-up steps do to this frame.
class CFrameStartupHost : public IStartupHost {
public:
    // Keeps only a reference; RunStartupSteps makes the host as a local, so it never outlives the
    // frame.
    explicit CFrameStartupHost(CMainFrame& frame) : m_frame(frame) {}
    void QueuePlay(const std::wstring& url, int type, int source) override
    {
        // The flag is set only for a seed file named on the command line; other requests leave it
        // as it was.
        if (type == OPEN_SEED_FILE && source == PLAY_SOURCE_COMMAND_LINE)
            m_frame.m_bFromSeedFile = true;
        m_frame.QueuePlay(url, type, source);
    }
    void AddToLocalPlaylist(const std::wstring& path) override { m_frame.AddToLocalPlaylist(path); }
    // Posted rather than sent, so the frame handles it from the message loop and not in the middle
    // of a start-up step.
    void PostToFrame(UINT message) override { m_frame.PostMessageW(message); }
    void SetRecmdMenuItems(bool add) override { m_frame.SetRecmdMenuItems(add); }
    void ReloadLocalPlaylist() override { m_frame.m_dlgLocalPls.ReloadEntries(); }
    void ApplySoftVolume(std::int64_t storedLevel) override { CSoftVolume::Instance().StartAtStoredLevel(storedLevel); }
    // The leading :: picks the free function; without it this method would call itself without
    // end.
    bool IsUpdateCheckDue() override { return ::IsUpdateCheckDue(); }
    void SaveFirstRunState(int state) override
    {
        // The value goes into the settings first, because the save takes no argument.
        g_Settings.m_nFirstRunState = state;
        g_Settings.SaveFirstRunState();
    }

private:
    CMainFrame& m_frame;
};

CMainFrame::CMainFrame()
{
    // Needs no window, so the screen size and class are known before OnCreate uses them.
    DetectScreenClass();
    if (auto path = CSnapshotHook::RequestedPath())
        m_pSnapshot = std::make_unique<CSnapshotHook>(*path);
}

// Defined here, where the classes behind the unique_ptr members are complete; the header only
// declares them forward.
CMainFrame::~CMainFrame() = default;

void CMainFrame::DetectScreenClass()
{
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_DISPLAYORIENTATION;
    // CDS_TEST changes no display mode; the call is made for the orientation it writes into mode,
    // which stays 0 from the initialisation if nothing is written.
    ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr);
    m_nScreenW = ::GetDeviceCaps(nullptr, HORZRES);
    m_nScreenH = ::GetDeviceCaps(nullptr, VERTRES);
    m_nScreenClass = ::DetectScreenClass(m_nScreenW, m_nScreenH, static_cast<int>(mode.dmDisplayOrientation));
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    WNDCLASSW windowClass{};
    // Starts from the class the base chose, so the base call must come first. Its window procedure
    // and styles are kept; only the name and the black background differ.
    if (!GetClassInfoW(AfxGetInstanceHandle(), cs.lpszClass, &windowClass))
        return FALSE;
    windowClass.lpszClassName = kFrameClassName;
    windowClass.hbrBackground = static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(BLACK_BRUSH)));
    if (!AfxRegisterClass(&windowClass))
        return FALSE;
    // The name is switched only after registration succeeded, since the window is created from it.
    cs.lpszClass = kFrameClassName;
    return TRUE;
}

bool CMainFrame::CreateMenuBar()
{
    RegisterMainMenuBar();
    SHMENUBARINFO info{};
    info.cbSize = sizeof(info);
    info.hwndParent = m_hWnd;
    info.dwFlags = SHCMBF_HIDESIPBUTTON;
    info.nToolBarId = IDR_MAINFRAME;
    info.hInstRes = AfxGetInstanceHandle();
    if (!SHCreateMenuBar(&info))
        return false;
    m_hMenuBar = info.hwndMB;
    return true;
}

bool CMainFrame::CreateChildren()
{
    // The slider and panel are created by class name, so both classes must be registered first.
    // The rectangles start empty, and the first Create that fails stops the rest.
    CPlaySlider::RegisterWindowClass();
    CControlPanel::RegisterWindowClass();
    const RECT empty{0, 0, 0, 0};
    const DWORD style = WS_CHILD | WS_VISIBLE;
    return m_wndView.Create(nullptr, L"", style, empty, this, 0) &&
           m_wndSlider.Create(kPlaySliderClass, L"", style, empty, this, 0) &&
           m_wndPanel.Create(kControlPanelClass, L"", style, empty, this, 0);
}

int CMainFrame::OnCreate(CREATESTRUCTW* cs)
{
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    RegisterAppBitmaps();
    // A failure here does not end the creation: m_hMenuBar stays null and the work area below
    // keeps its full height.
    CreateMenuBar();
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    m_nWorkTop = work.top;
    if (m_hMenuBar) {
        RECT bar{};
        ::GetWindowRect(m_hMenuBar, &bar);
        // The frame must end above the menu bar: a work area ending at 320 with a bar 26 high ends
        // at 294.
        work.bottom -= bar.bottom - bar.top;
    }

    // Every HTTP connection takes its route from the connection manager; the settings hand it the
    // chosen access point as they load.
    g_ConnManager.Init();
    SetNetRouteProvider(&g_ConnManager);
    SetAccessPointHook([](const std::wstring& accessPoint) { g_ConnManager.SetAccessPoint(accessPoint); });
    // Must follow the hook above, or the loaded access point would not reach the connection
    // manager, and precede the service manager, which takes its block size from the settings.
    g_Settings.Load();
    SetFileAssociation(0, false);
    app_services::CreateServiceManager(m_hWnd, SessionParams{2, static_cast<std::int32_t>(g_Settings.BlockSizeBytes())});

    if (!CreateChildren())
        return -1;
    // The callbacks capture this; the list belongs to the view, itself a member of the frame, so
    // they do not outlive it.
    m_wndView.ListBox().SetItemChosen(
        [this](const std::wstring& url, const std::wstring& title) { FetchSeedFile(url, title); });
    m_wndView.ListBox().SetSelectionMoved([this] { ClearErrorLine(); });
    SetActiveView(&m_wndView);
    SetForegroundWindow();
    // Moved only now, so the size message this causes finds the children created.
    MoveWindow(work, TRUE);

    m_pPowerKeeper = std::make_unique<CPowerKeeper>();
    SetPlayTitle(kProductName);
    // Runs before the timer starts, so the first tick already finds whatever the start-up steps
    // queued.
    RunStartupSteps();
    SetTimer(TIMER_MAIN_TICK, kMainTickMs);
    if (CConfigDoc* document = app_services::ConfigDocument())
        document->SetClientParam(MakeClientDescription(m_nScreenW, m_nScreenH));
    // Its result is not checked: the window is created even when the media context is not ready.
    InitMediaContext();
    return 0;
}

void CMainFrame::RunStartupSteps()
{
    CFrameStartupHost host(*this);
    int firstRunState = g_Settings.m_nFirstRunState;
    const CWinApp* app = AfxGetApp();
    RunStartupSequence(app ? app->m_lpCmdLine : std::wstring(), firstRunState, g_Settings.m_nSoftVolume, host);
    // Comes after the sequence because a start-up step may have applied the stored volume, which
    // the panel must then show.
    SyncPanelVolume();
}

void CMainFrame::InitMediaContext()
{
    // The flag is set only after success, so a failed attempt can be repeated by a later call,
    // while a successful one is not run twice.
    if (m_nMediaContextReady)
        return;
    if (!Context_Init("ROZAZ_TEST", "0.72RC1", 3, nullptr, g_Settings.m_nAvcFlag.load()))
        return;
    m_nMediaContextReady = 1;
    // A session that already exists gets the context's decoding choice here; without one there is
    // nothing to pass on.
    if (CPlaySession* session = Session())
        session->SetNodeDecoding(Context()->nodeDecoding);
    Context_Wnd(m_hWnd);
}
