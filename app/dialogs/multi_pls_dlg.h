#pragma once
// The episode list: the media items of the seed file open in the seed-file store, numbered by
// their place in the file; choosing one makes it the store's current item.
#include <functional>
#include <string>
#include <vector>

#include "port/ui/afx.h"
#include "service/session/media_item.h"

class CServiceHub;

inline constexpr UINT IDD_MULTI_PLS = 170;
inline constexpr UINT IDR_MULTI_PLS_MENU = 171;
inline constexpr UINT IDC_MULTI_PLS_LIST = 1000;
inline constexpr UINT ID_MPLS_OK = 33919;
inline constexpr UINT ID_MPLS_BACK = 33921;

// One line of the episode list: the item's index in the store and its text "%d.%s" (index + 1).
struct EpisodeRow {
    int index = 0;
    std::wstring text;
};
// The lines for `count` items; an item `read` cannot give is left out and the others keep their
// numbers, so a line's number always names its item.
std::vector<EpisodeRow> EpisodeListRows(int count, const std::function<bool(int, MediaItem&)>& read);

class CMultiPlsDlg : public CDialog {
public:
    // `hub` null: an empty list.
    explicit CMultiPlsDlg(CWnd* parent = nullptr, CServiceHub* hub = nullptr);

    // An episode was chosen (and made the store's current item).
    bool m_bChosen = false;

    CListCtrl& List() { return m_list; }
    const std::vector<EpisodeRow>& Rows() const { return m_rows; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void FillList();
    void OnChoose();
    // Tells the main window that the list opened or closed, so that a hand-over closes it as it
    // closes every other list: as its child dialog when the main window opened it, as its
    // nested one when a dialog of the main window did.
    void Announce(bool closing);

    CListCtrl m_list;
    CServiceHub* m_hub = nullptr;
    std::vector<EpisodeRow> m_rows;  // by list position
};
