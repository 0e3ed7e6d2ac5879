#pragma once
// The update dialog: checks for a new package of the player (1) or of the browser (2), downloads
// it with a progress bar and, once the package is kept, closes and asks its parent to install it
// (WM_UPDATE_INSTALL, wParam the package). The main window keeps one object, sets m_nPackage and
// m_nMode (1 check first, 2 download at once) before each run and hands it the request's results
// and progress while IsOpen().
#include <cstdint>
#include <memory>
#include <string>

#include "app/online/update_service.h"
#include "port/ui/afx.h"

inline constexpr UINT IDD_UPDATE_DIALOG = 152;
inline constexpr UINT IDR_UPDATE_MENU = 153;
inline constexpr UINT IDC_UPDATE_PROGRESS = 1003;
inline constexpr UINT IDC_UPDATE_TEXT = 1004;
inline constexpr UINT ID_UPDATE_CANCEL = 33809;

inline constexpr int kUpdatePackagePlayer = 1;
inline constexpr int kUpdatePackageBrowser = 2;
inline constexpr int kUpdateModeCheck = 1;
inline constexpr int kUpdateModeDownload = 2;

struct UpdateDlgLayout {
    RECT progress;
    RECT text;
};
// Bar and text across the bottom of a `width` x `height` client (pixel sizes at 96 dpi, scaled).
UpdateDlgLayout ComputeUpdateDlgLayout(int width, int height, int dpi);

// "正在接受数据: <received>KB / <total>KB" in whole KB; negative counts show as 0.
std::wstring UpdateProgressText(std::int64_t total, std::int64_t received);
// The bar's position 0..100 for the byte counts, or -1 when `total` says nothing (0 or less):
// the bar then stays where it is. Exact for any 64-bit counts.
int UpdateProgressPercent(std::int64_t total, std::int64_t received);

class CUpdateDlg : public CDialog {
public:
    explicit CUpdateDlg(CWnd* parent = nullptr);
    ~CUpdateDlg() override;

    int m_nPackage = kUpdatePackagePlayer;
    int m_nMode = kUpdateModeCheck;
    std::wstring m_strText;

    // Null: the application's service.
    void SetService(IUpdateService* service);
    // The window exists and is not ending: results and progress are wanted.
    bool IsOpen() const;
    // WM_UPDATE_RESULT's code. Ignored while not open; 2 and 3 start no second download.
    void OnUpdateResult(int code);
    // WM_UPDATE_PROGRESS's byte counts. Ignored while not open or before a download started.
    void OnProgress(std::int64_t total, std::int64_t received);

    bool DownloadStarted() const { return m_bDownloadStarted; }
    CProgressCtrl& Progress() { return m_progress; }
    const UpdateDlgLayout& LastLayout() const { return m_layout; }

    BOOL OnInitDialog() override;
    // Return, Escape and the soft key all cancel the request and end the dialog.
    void OnOK() override;
    void OnCancel() override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    // Closed from outside (a second start): the same as the cancel key.
    void OnClose() override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    IUpdateService& Service();
    void Layout();
    void ShowText();
    void ShowProgressBar(bool show);
    void RelabelSoftKey();
    // Starts the package download once per run; false (and the failure shown) when it did not start.
    bool StartDownload();
    void ShowFailure();
    void OnCancelUpdate();
    void AskParentToInstall();

    bool m_bStatusNoted = false;
    bool m_bDownloadStarted = false;
    CProgressCtrl m_progress;
    CStatic m_text;
    CBitmap m_bmpLogo;
    UpdateDlgLayout m_layout{};
    IUpdateService* m_pService = nullptr;
    std::unique_ptr<IUpdateService> m_appService;
};
