#pragma once
// The file picker: a tree of the user's places and the file system's root that unfolds folder by
// folder (read the first time a folder is opened), with video files after the folders in file
// mode, each group by name. IDOK leaves the chosen file or folder in GetPath().
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dialogs/title_dialog.h"
#include "port/shell/user_dirs.h"

inline constexpr UINT IDD_FILE_VIEW = 204;
inline constexpr UINT IDR_FILE_VIEW_MENU = 157;
inline constexpr UINT IDC_FILE_TREE = 1024;
inline constexpr UINT ID_FILE_VIEW_OK = 33900;
inline constexpr UINT ID_FILE_VIEW_BACK = 33815;

// The tree's roots: the user's places, then "/".
std::vector<std::filesystem::path> PickerRoots(const port::shell::PlacesSources& sources);

// The order of names in a folder: ASCII letters without regard to case, then the bytes (so "a" and
// "B" sort as a, B and names that differ only in case as their bytes: "A" before "a").
bool FolderNameLess(const std::string& a, const std::string& b);

class CFileViewDlg : public CTitleDialog {
public:
    enum PickMode { kPickFile = 1, kPickFolder = 2 };
    enum Opener { kOpenedByMainWindow = 1, kOpenedByDialog = 2 };

    // `places`: the roots of the tree (empty: PickerRoots of the environment).
    explicit CFileViewDlg(CWnd* parent = nullptr, std::vector<std::filesystem::path> places = {});

    int m_nPickMode = 0;
    int m_nOpener = 0;

    const std::filesystem::path& GetPath() const { return m_strPath; }
    CTreeCtrl& Tree() { return m_tree; }
    HTREEITEM CurrentItem() const { return m_hCurItem; }
    // The full path of a tree item: a root's place, or its parent's path joined with its name.
    std::filesystem::path GetItemPath(HTREEITEM item) const;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DrawExtra(CDC* dc) override;

private:
    static constexpr LPARAM kNotRead = -1;
    int InsertChildItems(const std::filesystem::path& folder, HTREEITEM parent);
    LRESULT OnNotify(NMHDR* header);
    void OnItemExpanding(NMTREEVIEW* change);
    bool IsChosenFile(HTREEITEM item) const;
    void Toggle(HTREEITEM item);
    void Finish();
    void OnBack();
    void Announce(bool closing);
    void LoadIcons();

    std::filesystem::path m_strPath;
    std::vector<HTREEITEM> m_expanded;
    HTREEITEM m_hCurItem = nullptr;
    CTreeCtrl m_tree;
    std::vector<std::filesystem::path> m_places;
    std::map<HTREEITEM, std::filesystem::path> m_rootPaths;
    std::set<HTREEITEM> m_files;
    CImageList m_icons;
    bool m_announced = false;
};
