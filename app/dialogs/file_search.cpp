/*
 * Walks a folder tree on a worker thread while the dialog's own thread shows the progress.
 * OnInitDialog builds the controls and starts SearchThread, which takes folders from a queue;
 * ScanFolder adds subfolders to that queue and video files to the result, and sends the dialog a
 * message for each file. The two threads share the result list without a lock, because the worker
 * stands still in that send while the dialog reads the list. Two atomic flags carry the stop
 * request one way and the end of the work the other.
 */
#include "app/dialogs/file_search.h"

#include <climits>
#include <cstdio>

#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/dialogs/video_file_name.h"
#include "app/controls/view_geometry.h"
#include "port/shell/folder_listing.h"

namespace {

int Dpi()
{
    return ::GetDeviceCaps(nullptr, LOGPIXELSX);
}

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_FILE_SEARCH, ui::DialogResource{L"Dialog", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_FILE_SEARCH_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_SEARCH_CANCEL, L"取消", false, {}}}});
}

}  // namespace

int NextSearchProgress(int progress)
{
    // From 0 the bar reaches 95 after 19 files, then moves by one (95 + 5 is not below 100), so it
    // is full at the 24th file and stays there.
    const int next = progress + 5 < 100 ? progress + 5 : progress + 1;
    return std::min(next, 100);
}

CFileSearch::CFileSearch(std::filesystem::path root, CWnd* parent)
    : CDialog(IDD_FILE_SEARCH, parent), m_strRoot(std::move(root))
{
    RegisterResources();
}

CFileSearch::~CFileSearch()
{
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // here at the latest.
    StopWorker();
}

BOOL CFileSearch::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_FILE_SEARCH_MENU);

    RECT client{};
    GetClientRect(&client);
    const int dpi = Dpi();
    const int x = ScaleForDpi(10, dpi);
    const int width = std::max<int>(0, client.right - 2 * x);
    const int height = ScaleForDpi(30, dpi);
    const int barTop = ScaleForDpi(100, dpi);
    const int statusTop = ScaleForDpi(150, dpi);
    m_progress.Create(WS_CHILD | WS_VISIBLE, RECT{x, barTop, x + width, barTop + height}, this, IDC_SEARCH_PROGRESS);
    m_progress.SetRange(0, 100);
    m_status.Create(L"静态", WS_CHILD | WS_VISIBLE | SS_CENTER, RECT{x, statusTop, x + width, statusTop + height}, this,
                    IDC_SEARCH_STATUS);
    m_strStatus = L"正在搜索视频文件...";
    m_status.SetWindowTextW(m_strStatus.c_str());
    m_nProgress = 0;
    m_pending.clear();
    m_found.clear();

    // Both flags must be set before the thread starts: a worker that found m_bSearching false
    // would quit at once, and a stale m_workerDone would end the wait in StopWorker too early.
    m_bSearching = true;
    m_workerDone = false;
    // The worker gets its own copy of the handle, which it can still use when the dialog object is
    // gone.
    const HWND self = m_hWnd;
    m_thread = std::thread([this, self] { SearchThread(self); });
    return TRUE;
}

void CFileSearch::SearchThread(HWND dialog)
{
    m_seen.clear();
    // The root counts as seen from the start, and its device is the one that subfolders must
    // share. If its identity can't be read, nothing is scanned and the dialog closes with an empty
    // result.
    if (const auto root = port::shell::IdentityOf(m_strRoot)) {
        m_seen.insert(*root);
        m_rootDevice = root->device;
        ScanFolder(m_strRoot, dialog);
    }
    // Folders are taken from the front and added at the back, so a whole level is read before the
    // next one.
    while (m_bSearching && !m_pending.empty()) {
        const std::filesystem::path next = std::move(m_pending.front());
        m_pending.pop_front();
        ScanFolder(next, dialog);
    }
    m_pending.clear();
    // Kept in a local because no member may be read once m_workerDone is set. It is false after a
    // cancel, where the dialog is already being ended and needs no WM_CLOSE.
    const bool completed = m_bSearching;
    // After this the worker touches nothing of the dialog: the object may go once it is seen.
    m_workerDone = true;
    ui::WakeSentMessageWait();
    if (completed)
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
}

void CFileSearch::ScanFolder(const std::filesystem::path& folder, HWND dialog)
{
    std::vector<port::shell::FolderEntry> entries;
    port::shell::ListFolder(folder, entries, [this] { return !m_bSearching; });
    for (const auto& entry : entries) {
        if (!m_bSearching)
            return;
        if (entry.isFolder) {
            // Never through a link (a link to an ancestor would never end), never twice, never
            // onto another file system.
            if (entry.isSymlink)
                continue;
            // A folder without a readable identity is skipped, since it could not be checked for
            // repeats.
            const auto identity = port::shell::IdentityOf(entry.path);
            if (!identity || identity->device != m_rootDevice || !m_seen.insert(*identity).second)
                continue;
            m_pending.push_back(entry.path);
        } else if (!entry.isSymlink && IsVideoFileName(entry.name)) {
            // Stored before the send, so that the count the handler shows includes this file.
            m_found.push_back(entry.path);
            ::SendMessageW(dialog, WM_SEARCH_PROGRESS, 0,
                           static_cast<LPARAM>(std::min<std::size_t>(m_found.size(), INT_MAX)));
        }
    }
}

LRESULT CFileSearch::OnSearchProgress()
{
    // Runs on the dialog's thread and takes the count from m_found, not from the message.
    m_nProgress = NextSearchProgress(m_nProgress);
    m_progress.SetPos(m_nProgress);
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"当前搜到视频个数:%zu", m_found.size());
    m_strStatus = text;
    m_status.SetWindowTextW(m_strStatus.c_str());
    m_status.Invalidate(TRUE);
    return 0;
}

LRESULT CFileSearch::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SEARCH_PROGRESS)
        return OnSearchProgress();
    return CDialog::WindowProc(message, wParam, lParam);
}

void CFileSearch::StopWorker()
{
    // The flag is cleared first so that the walk ends at its next check. A plain join would
    // deadlock with a worker that waits in SendMessageW for this very thread.
    m_bSearching = false;
    // Not joinable means never started or already joined, so repeated calls from EndSearch,
    // OnDestroy and the destructor do no harm.
    if (!m_thread.joinable())
        return;
    // The worker may be sending to this thread: serve it until it is done.
    while (!ui::WaitServingSentMessages([this] { return m_workerDone.load(); }, 1000)) {
        if (!port::MessageLoop::Current() || port::MessageLoop::Current()->HasEnded())
            break;  // sends fail at once without a loop, so the worker ends by itself
    }
    m_thread.join();
}

void CFileSearch::EndSearch()
{
    // The worker is joined before the dialog ends, so it can't send to a window that is going
    // away. The worker's own WM_CLOSE arrives here too, through OnClose.
    StopWorker();
    if (m_hWnd)
        EndDialog(IDCANCEL);
}

BOOL CFileSearch::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ID_SEARCH_CANCEL) {
        EndSearch();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CFileSearch::OnCancel()
{
    EndSearch();
}

void CFileSearch::OnClose()
{
    EndSearch();
}

void CFileSearch::OnDestroy()
{
    // Covers a window destroyed without passing through EndSearch.
    StopWorker();
    CDialog::OnDestroy();
}
