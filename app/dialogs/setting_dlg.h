#pragma once
// The settings dialog: eight labelled drop-down lists, a warning, a caption and seven check boxes
// laid out from the font's metrics beside the scroll bar, scrolled vertically when they do not fit
// (by the bar, the wheel, or following the focus, which Tab and the up and down keys move between
// the fields). "保存设置" stores the choices in g_Settings and the registry (a failed write is
// shown and the dialog stays), "恢复默认" restores the defaults, "返回" leaves without change. A
// stored value that matches no list item is kept unless the user picks one.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "port/ui/afx.h"

inline constexpr UINT IDD_SETTINGS = 154;
inline constexpr UINT IDR_SETTINGS_MENU = 155;
inline constexpr UINT ID_SETTINGS_BACK = 33811;
inline constexpr UINT ID_SETTINGS_SAVE = 33812;
inline constexpr UINT ID_SETTINGS_DEFAULTS = 33813;
inline constexpr UINT ID_SETTINGS_OPTIONS = 33814;
inline constexpr UINT IDC_SETTINGS_WARNING = 1018;
inline constexpr UINT IDC_SETTINGS_ASSOC_CAPTION = 1030;

inline constexpr std::array<int, 5> kBufferSizesKB{400, 600, 800, 1000, 1200};
inline constexpr std::array<int, 10> kBlockSizesKB{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};

// Where everything goes, from the measures: W (label width: the widest label), H (line height),
// C (a closed list's height), R (the right edge of the room beside the scroll bar) and the warning
// text's width T.
struct SettingsLayout {
    std::array<RECT, 8> labels;
    std::array<RECT, 8> lists;
    RECT warning;
    RECT caption;
    std::array<RECT, 7> checks;
    int scrollMax;
};
SettingsLayout ComputeSettingsLayout(int W, int H, int C, int R, int warningWidth);

// The distance the content moves for a scroll request (positive: down), as the scroll bar is:
// lines of 30 pixels and pages never move past either end.
int SettingsScrollDistance(UINT request, int minimum, int maximum, int page, int position, int trackPosition);

class CSettingDlg : public CDialog {
public:
    // `connections` lists the network connection labels (default: the connection manager's).
    explicit CSettingDlg(CWnd* parent = nullptr, std::function<std::vector<std::wstring>()> connections = {});

    // The rows' lists, in row order: access point, buffer, backlight, drawing method, landscape
    // direction, background play, automatic recommendations, download block.
    enum Row { kAccessPoint, kBuffer, kBacklight, kDrawMode, kLandscape, kBkPlay, kAutoRecmd, kBlock, kRowCount };
    CComboBox& List(Row row) { return m_lists[row]; }
    CStatic& Label(Row row) { return m_labels[row]; }
    CButton& Check(int index) { return m_chkAssoc[static_cast<std::size_t>(index)]; }
    const SettingsLayout& Layout() const { return m_layout; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnVScroll(UINT code, UINT pos, CWnd* from) override;
    // The focus moved between the fields: the new one is scrolled into view.
    void OnNextDlgCtl(WPARAM wParam, LPARAM lParam) override;

private:
    void FillChoices();
    void ShowSettings();
    void OnSave();
    void OnRestoreDefaults();
    void OnDialogBack();
    void TellParent(UINT message);
    // Moves the content down by `distance` pixels (up when negative) and the bar with it.
    void ScrollBy(int distance);
    void ScrollIntoView(CWnd& control);

    std::array<CStatic, kRowCount> m_labels;
    std::array<CComboBox, kRowCount> m_lists;
    std::array<CButton, 7> m_chkAssoc;
    CStatic m_warning;
    CStatic m_caption;
    CFont m_font;
    int m_nOldBlockSizeKB = 0;
    SettingsLayout m_layout{};
    std::function<std::vector<std::wstring>()> m_connections;
};
