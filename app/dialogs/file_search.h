#pragma once
// The file search: collects every video file below a folder, breadth-first, on a worker thread,
// with a progress bar and a count; it closes by itself when the walk is over. The walk never
// enters a linked folder, a folder it has seen (device and inode) or another file system, and
// every way the dialog ends stops and joins the worker first. The run always ends with IDCANCEL;
// Found() holds what was found, also after a cancel.
#include <atomic>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "port/shell/folder_listing.h"
#include "port/ui/afx.h"

inline constexpr UINT IDD_FILE_SEARCH = 163;
inline constexpr UINT IDR_FILE_SEARCH_MENU = 164;
inline constexpr UINT IDC_SEARCH_PROGRESS = 1041;
inline constexpr UINT IDC_SEARCH_STATUS = 1042;
inline constexpr UINT ID_SEARCH_CANCEL = 33906;

// The bar after one more file: +5 while that stays below 100, else +1, never above 100.
int NextSearchProgress(int progress);

class CFileSearch : public CDialog {
public:
    explicit CFileSearch(std::filesystem::path root, CWnd* parent = nullptr);
    ~CFileSearch() override;

    // Read after the run (or on the user-interface thread while the dialog handles a progress).
    const std::vector<std::filesystem::path>& Found() const { return m_found; }
    int Progress() const { return m_nProgress; }
    const std::wstring& Status() const { return m_strStatus; }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    void OnDestroy() override;

private:
    void SearchThread(HWND dialog);
    void ScanFolder(const std::filesystem::path& folder, HWND dialog);
    LRESULT OnSearchProgress();
    // Stops the walk and joins the worker, serving its sends meanwhile.
    void StopWorker();
    void EndSearch();

    CProgressCtrl m_progress;
    CStatic m_status;
    std::wstring m_strStatus;
    int m_nProgress = 0;
    std::thread m_thread;
    std::atomic<bool> m_bSearching{false};
    std::atomic<bool> m_workerDone{true};
    // The worker's own.
    std::deque<std::filesystem::path> m_pending;
    std::set<port::shell::FileIdentity> m_seen;
    std::uint64_t m_rootDevice = 0;
    std::vector<std::filesystem::path> m_found;
    std::filesystem::path m_strRoot;
};
