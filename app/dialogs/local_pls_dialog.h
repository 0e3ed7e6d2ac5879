#pragma once
// The local playlist: a numbered list of the media files the user added (a failed one red, marked
// "X"), with play, add file, add folder, delete, clear and move. Between runs the same object keeps
// the main window's place in the playlist, by path: after a reload, a delete or a move the current
// entry is found again (or is gone), never taken by a stale index.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "port/ui/afx.h"
#include "service/stores/local_pls_store.h"

inline constexpr UINT IDD_LOCAL_PLS = 150;
inline constexpr UINT IDR_LOCAL_PLS_MENU = 151;
inline constexpr UINT IDR_LOCAL_PLS_CONTEXT = 158;
inline constexpr UINT IDC_LOCAL_PLS_LIST = 1002;
inline constexpr UINT ID_LPLS_OPTIONS = 33806;
inline constexpr UINT ID_LPLS_ADD_FILE = 33800;
inline constexpr UINT ID_LPLS_CLEAR = 33805;
inline constexpr UINT ID_LPLS_BACK = 33807;
inline constexpr UINT ID_LPLS_ADD_FOLDER = 33903;
inline constexpr UINT ID_LPLS_PLAY = 33924;
inline constexpr UINT ID_LPLS_DELETE = 33925;
inline constexpr UINT ID_LPLS_CTX_PLAY = 33818;
inline constexpr UINT ID_LPLS_CTX_DELETE = 33819;
inline constexpr UINT ID_LPLS_CTX_UP = 33820;
inline constexpr UINT ID_LPLS_CTX_DOWN = 33821;

// The list text of entry `index` (from 0): "%d.%s", or "X %d.%s" for a failed one. A title that
// other entries share comes after its folder hint (below): "%d.%s/%s".
std::wstring LocalPlaylistItemText(int index, const PlaylistEntry& entry, const std::wstring& folderHint = {});
// Per entry, what tells it from the entries of the same title: the last folders of its path, as
// few as make them differ within that title (the whole folder when it has no more); empty for a
// title no other entry has.
std::vector<std::wstring> PlaylistFolderHints(const std::vector<PlaylistEntry>& entries);

class CLocalPlsDialog : public CDialog {
public:
    using StoreSource = std::function<CLocalPlsStore*()>;
    // `store` gives the playlist store (default: the service manager's; null: none yet).
    explicit CLocalPlsDialog(CWnd* parent = nullptr, StoreSource store = {});

    // ---- for the main window, also between runs
    // Refetches the entries (gone files dropped) and finds the current entry again.
    bool ReloadEntries();
    // The current entry's path; `out` unchanged when there is none.
    void GetCurrentPath(std::wstring& out) const;
    // Moves to the next or previous entry: true and its path in `out` when there is one.
    bool StepCurrent(bool next, std::wstring& out);
    // Marks the current entry failed (nothing when there is none).
    void MarkCurrentBad();
    // Marks the entry of `file` failed, wherever the current entry is (nothing when it is not listed).
    void MarkFailed(const std::wstring& file);
    // Makes entry `index` the current one (nothing for an index out of range).
    void SetCurrent(int index);
    int CurrentIndex() const { return m_nCurrent; }
    const std::vector<PlaylistEntry>& Entries() const { return m_entries; }
    CListCtrl& List() { return m_list; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CLocalPlsStore* Store() const;
    void FillList();
    void SelectOnly(int index);
    int FirstSelected() const;
    LRESULT OnListNotify(NMHDR* header);
    void ShowContextMenu(POINT screenPoint);
    void OnPlay();
    void OnDelete();
    void OnAddFile();
    void OnAddFolder();
    void OnClearList();
    void OnMoveUp();
    void OnMoveDown();
    void OnDialogBack();
    void AddFile(const std::filesystem::path& path, const std::wstring& playTime);
    void TellParent(UINT message);

    CListCtrl m_list;
    std::vector<PlaylistEntry> m_entries;
    int m_nCurrent = 0;
    std::wstring m_currentPath;  // the identity of the current entry
    StoreSource m_store;
};
