#pragma once
// The recent (online) list: the programmes played online lately, as the config document keeps
// them. A second tap, a double tap or Enter (on its release) plays the selected one; a programme
// with episodes opens the episode list first. Entries can be deleted one by one or all at once.
#include <string>
#include <vector>

#include "port/ui/afx.h"
#include "service/stores/local_pls_store.h"

class CServiceHub;

inline constexpr UINT IDD_RECENT_PLS = 130;
inline constexpr UINT IDR_RECENT_PLS_MENU = 131;
inline constexpr UINT IDR_RECENT_PLS_CONTEXT = 172;
inline constexpr UINT IDC_RECENT_PLS_LIST = 1001;
inline constexpr UINT ID_RPLS_OPTIONS = 32849;
inline constexpr UINT ID_RPLS_PLAY = 32794;
inline constexpr UINT ID_RPLS_DELETE = 32795;
inline constexpr UINT ID_RPLS_DELETE_ALL = 32796;
inline constexpr UINT ID_RPLS_BACK = 32850;

class CResentPlsDialog : public CDialog {
public:
    // What the caller reads after IDOK.
    enum Result { kNone = 0, kEpisodeChosen = 1, kPlayEntry = 2 };

    // `hub` null: an empty list, and nothing to delete or play.
    explicit CResentPlsDialog(CWnd* parent = nullptr, CServiceHub* hub = nullptr);

    // kEpisodeChosen: the seed-file store's current item is the one to play; kPlayEntry: the
    // entry's file (m_strSelPath, not checked here) from m_nPlayedTime.
    int m_nResult = kNone;
    std::wstring m_strSelPath;
    int m_nPlayedTime = 0;

    CListCtrl& List() { return m_list; }
    const std::vector<PlaylistEntry>& Entries() const { return m_entries; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void FillList();
    void SelectOnly(int index);
    int FirstSelected() const;
    void ShowContextMenu(POINT screenPoint);
    void OnListClick();
    void OnPlay();
    // True when an episode was chosen; false leaves the dialog open as it was.
    bool ChooseEpisode();
    void OnDelete();
    void OnDeleteAll();
    void OnDialogBack();
    void TellParent(UINT message);

    CListCtrl m_list;
    bool m_bEnterDown = false;
    int m_nLastSel = -1;
    std::vector<PlaylistEntry> m_entries;
    CServiceHub* m_hub = nullptr;
};
