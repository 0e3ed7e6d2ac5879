/*
 * Drives one update run, from check through download to the request to install. OnInitDialog
 * resets the run's state and either starts the download or asks the service to check; the answers
 * then come in through OnUpdateResult and OnProgress. m_bDownloadStarted decides which of them
 * still count, and IsOpen drops those that come too late. The ways of closing by hand all end in
 * OnCancelUpdate, while a saved package ends the dialog and posts the install request to the
 * parent.
 */
#include "app/dialogs/update_dlg.h"

#include <algorithm>

#include "app/controls/app_bitmaps.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/dialogs/dialog_area.h"
#include "app/controls/view_geometry.h"
#include "service/net/update_request.h"

namespace {

constexpr wchar_t kFallbackCaption[] = L"在线升级";

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_UPDATE_DIALOG, ui::DialogResource{kFallbackCaption, RECT{0, 0, 0, 0}, 0, 0x000000});
    ui::RegisterMenuBarResource(IDR_UPDATE_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_UPDATE_CANCEL, L"取消", false, {}}}});
}

int Dpi()
{
    return ::GetDeviceCaps(nullptr, LOGPIXELSX);
}

// Negative sizes become 0, so a tiny client gives empty rectangles, though x and y may still be
// negative.
RECT Sized(int x, int y, int width, int height)
{
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

bool IsBrowser(int package)
{
    return package == kUpdatePackageBrowser;
}

}  // namespace

// At 96 dpi a 240 x 268 client puts the bar at y 208 to 243 and the text right below it at 243 to
// 268, both from x 2 to 238.
UpdateDlgLayout ComputeUpdateDlgLayout(int width, int height, int dpi)
{
    auto S = [dpi](int x) { return ScaleForDpi(x, dpi); };
    return UpdateDlgLayout{Sized(S(2), height - S(60), width - S(4), S(35)),
                           Sized(S(2), height - S(25), width - S(4), S(25))};
}

// Counts are cut down to whole KB: 1536 received of 10240 shows as 1KB / 10KB.
std::wstring UpdateProgressText(std::int64_t total, std::int64_t received)
{
    const auto kb = [](std::int64_t bytes) { return std::to_wstring(std::max<std::int64_t>(bytes, 0) / 1024); };
    return L"正在接受数据: " + kb(received) + L"KB / " + kb(total) + L"KB";
}

// The result is rounded down, so 100 means that everything has arrived: 999 of 1000 gives 99.
int UpdateProgressPercent(std::int64_t total, std::int64_t received)
{
    if (total <= 0)
        return -1;
    if (received <= 0)
        return 0;
    if (received >= total)
        return 100;
    // received * 100 does not fit 64 bits for the largest counts.
    const __int128 percent = static_cast<__int128>(received) * 100 / total;
    return static_cast<int>(std::clamp<__int128>(percent, 0, 100));
}

CUpdateDlg::CUpdateDlg(CWnd* parent) : CDialog(IDD_UPDATE_DIALOG, parent)
{
    RegisterResources();
}

CUpdateDlg::~CUpdateDlg() = default;

void CUpdateDlg::SetService(IUpdateService* service)
{
    m_pService = service;
}

// A service given through SetService stays the caller's and must outlive its use here. Without
// one, the application's service is made on first use and kept as long as this object.
IUpdateService& CUpdateDlg::Service()
{
    if (m_pService)
        return *m_pService;
    if (!m_appService)
        m_appService = MakeAppUpdateService();
    return *m_appService;
}

bool CUpdateDlg::IsOpen() const
{
    return m_hWnd && ::IsWindow(m_hWnd) && !m_ending;
}

BOOL CUpdateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The object is reused: nothing of the last run carries over.
    m_bStatusNoted = false;
    m_bDownloadStarted = false;
    m_strText.clear();

    CreateSoftKeyBar(*this, IDR_UPDATE_MENU);

    ShowOwnerTitle(*this, m_pParentWnd);

    RegisterAppBitmaps();
    // The bitmap outlives the window, so later runs of the same object skip the load.
    if (m_bmpLogo.IsEmpty())
        m_bmpLogo.LoadBitmapW(IDB_LOGO);

    const RECT empty{0, 0, 0, 0};
    m_progress.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, empty, this, IDC_UPDATE_PROGRESS);
    // Created without WS_VISIBLE; ShowText makes it visible once there is something to say.
    m_text.Create(L"", WS_CHILD | SS_CENTER, empty, this, IDC_UPDATE_TEXT);
    Layout();

    if (m_nMode == kUpdateModeDownload) {
        // The text is shown before the start, so that a failure's text replaces it and not the
        // other way round.
        m_strText = L"正在更新，请稍候...";
        ShowText();
        ShowProgressBar(true);
        StartDownload();
    } else {
        ShowProgressBar(false);
        m_strText = IsBrowser(m_nPackage) ? L"正在检查KX浏览器版本..." : L"正在检查更新信息...";
        ShowText();
        // Only a check that could not start is reported here; the outcome of a started one arrives
        // in OnUpdateResult.
        if (!Service().Check(m_nPackage, 0)) {
            ShowFailure();
        } else if (m_nPackage == kUpdatePackagePlayer) {
            UpdInfoRecord record;
            record.TYPE = 1;
            record.STATUS = 0;
            record.P_VER = kPlayerVersionText;
            Service().AddUpdInfo(record);
        }
    }
    return TRUE;
}

void CUpdateDlg::Layout()
{
    if (!m_progress.GetSafeHwnd() || !m_text.GetSafeHwnd())
        return;
    RECT client{};
    GetClientRect(&client);
    m_layout = ComputeUpdateDlgLayout(client.right - client.left, client.bottom - client.top, Dpi());
    m_progress.MoveWindow(m_layout.progress, TRUE);
    m_text.MoveWindow(m_layout.text, TRUE);
}

void CUpdateDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    Layout();
    // The logo is centred in the client, so a new size moves it and the whole background must be
    // drawn again.
    Invalidate(TRUE);
}

void CUpdateDlg::ShowText()
{
    if (!m_text.GetSafeHwnd())
        return;
    m_text.SetWindowTextW(m_strText.c_str());
    m_text.ShowWindow(SW_SHOW);
}

void CUpdateDlg::ShowProgressBar(bool show)
{
    if (m_progress.GetSafeHwnd())
        m_progress.ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CUpdateDlg::RelabelSoftKey()
{
    const HWND bar = SHFindMenuBar(m_hWnd);
    if (!bar)
        return;
    // Same command: the key now closes a finished dialog through the cancel path.
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT | TBIF_COMMAND;
    info.idCommand = static_cast<int>(ID_UPDATE_CANCEL);
    wchar_t text[] = L"确定";
    info.pszText = text;
    ::SendMessageW(bar, TB_SETBUTTONINFO, ID_UPDATE_CANCEL, reinterpret_cast<LPARAM>(&info));
}

bool CUpdateDlg::StartDownload()
{
    if (m_bDownloadStarted)
        return true;
    // Set first: a result the start itself brings in must not start another one.
    m_bDownloadStarted = true;
    if (Service().StartDownload())
        return true;
    // The flag stays set after a failed start, so one run makes a single attempt.
    ShowFailure();
    return false;
}

void CUpdateDlg::ShowFailure()
{
    m_strText = IsBrowser(m_nPackage) ? L"下载KX浏览器失败!" : L"更新失败.";
    RelabelSoftKey();
    ShowText();
}

// Cases that break have set a new text for the ShowText at the end; those that return have nothing
// to show or have shown it already.
void CUpdateDlg::OnUpdateResult(int code)
{
    if (!IsOpen())
        return;
    switch (code) {
    case UPDATE_RESULT_NO_NEW_VERSION:
        // A check's late answer says nothing about a download that already runs.
        if (m_bDownloadStarted)
            return;
        Service().ScheduleNextCheck();
        m_strText = IsBrowser(m_nPackage) ? L"暂时未检测到KX浏览器!" : L"暂时未检测到新版本.";
        RelabelSoftKey();
        break;
    case UPDATE_RESULT_NEW_VERSION:
    case UPDATE_RESULT_NEW_VERSION_F:
        // Two downloads would write one file.
        if (m_bDownloadStarted)
            return;
        // StartDownload has already shown the failure; returning here keeps the downloading text
        // from covering it.
        if (!StartDownload()) {
            Service().ScheduleNextCheck();
            return;
        }
        m_strText = IsBrowser(m_nPackage) ? L"正在下载KX浏览器,请稍候..." : L"正在更新，请稍候...";
        Service().ScheduleNextCheck();
        ShowProgressBar(true);
        // For the player package the status goes to 1 when the download starts after a check, 2 at
        // the first progress and 3 once the package is saved. The browser package reports none.
        if (m_nPackage == kUpdatePackagePlayer)
            Service().SetUpdStatus(1);
        break;
    case UPDATE_RESULT_FAILED:
        ShowFailure();
        return;
    case UPDATE_RESULT_PACKAGE_SAVED:
        // Only the package of this run's download is installed.
        if (!m_bDownloadStarted)
            return;
        if (m_nPackage == kUpdatePackagePlayer)
            Service().SetUpdStatus(3);
        // The result is IDCANCEL here as well, so the caller can't tell success from it;
        // WM_UPDATE_INSTALL carries that news.
        EndDialog(IDCANCEL);
        AskParentToInstall();
        return;
    default:
        return;
    }
    ShowText();
}

void CUpdateDlg::OnProgress(std::int64_t total, std::int64_t received)
{
    if (!IsOpen() || !m_bDownloadStarted)
        return;
    m_strText = UpdateProgressText(total, received);
    const int percent = UpdateProgressPercent(total, received);
    // With an unknown total percent is -1: the bar stays put while the KB text still moves on.
    if (percent >= 0 && m_progress.GetSafeHwnd())
        m_progress.SetPos(percent);
    // Progress comes many times in a run, the status is sent once.
    if (m_nPackage == kUpdatePackagePlayer && !m_bStatusNoted) {
        Service().SetUpdStatus(2);
        m_bStatusNoted = true;
    }
    ShowText();
}

void CUpdateDlg::AskParentToInstall()
{
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // Posted, not sent, so the parent acts on it from its message loop and not inside this call.
    if (parent && parent != this && parent->GetSafeHwnd())
        parent->PostMessageW(WM_UPDATE_INSTALL, static_cast<WPARAM>(m_nPackage), 0);
}

// Also reached from the relabelled key after a failure or a "no new version" answer, so
// CancelDownload may be called with no download running.
void CUpdateDlg::OnCancelUpdate()
{
    Service().CancelDownload();
    EndDialog(IDCANCEL);
}

void CUpdateDlg::OnOK()
{
    OnCancelUpdate();
}

void CUpdateDlg::OnCancel()
{
    OnCancelUpdate();
}

void CUpdateDlg::OnClose()
{
    OnCancelUpdate();
}

BOOL CUpdateDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ID_UPDATE_CANCEL) {
        OnCancelUpdate();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CUpdateDlg::OnEraseBkgnd(CDC* dc)
{
    if (!dc)
        return FALSE;
    RECT client{};
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(0, 0, 0));
    if (!m_bmpLogo.IsEmpty()) {
        const SIZE size = m_bmpLogo.GetSize();
        const int dpi = Dpi();
        const int width = ScaleForDpi(size.cx, dpi);
        const int height = ScaleForDpi(size.cy, dpi);
        // The scaled logo is centred: 200 wide in a client of 480 starts at x 140. A logo larger
        // than the client gets a negative origin and is cut off evenly on both sides.
        const int x = (client.right - client.left - width) / 2;
        const int y = (client.bottom - client.top - height) / 2;
        CDC memory;
        memory.CreateCompatibleDC(dc);
        CBitmap* old = memory.SelectObject(&m_bmpLogo);
        dc->StretchBlt(x, y, width, height, &memory, 0, 0, size.cx, size.cy, SRCCOPY);
        // Frees m_bmpLogo from the memory context, as a bitmap can be selected into only one at a
        // time.
        memory.SelectObject(old);
    }
    // TRUE says the background is done, so no default erase follows.
    return TRUE;
}
