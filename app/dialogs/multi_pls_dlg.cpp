/*
 * Lists the items of the hub's seed store and makes the chosen one current. FillList turns the
 * store into m_rows through EpisodeListRows and adds one line per row, so a list position indexes
 * m_rows, and the row gives the store index that OnChoose needs. Confirming ends with IDOK even
 * when nothing was selected, so m_bChosen tells the caller whether a choice was made. Announce
 * reports opening and closing to the window above.
 */
#include "app/dialogs/multi_pls_dlg.h"

#include "app/dialogs/dialog_area.h"
#include "app/frame/app_messages.h"
#include "service/stores/seed_file_store.h"
#include "service/service_hub.h"

namespace {

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_MULTI_PLS, ui::DialogResource{L"播放列表", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_MULTI_PLS_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_MPLS_OK, L"确定", false, {}},
                                                     ui::MenuBarButtonSpec{ID_MPLS_BACK, L"返回", false, {}}}});
}

}  // namespace

std::vector<EpisodeRow> EpisodeListRows(int count, const std::function<bool(int, MediaItem&)>& read)
{
    std::vector<EpisodeRow> rows;
    // With count 3 and item 1 unreadable, the rows are index 0 as "1." and index 2 as "3.", each
    // followed by its title. A count of zero or less, or an empty `read`, gives no rows.
    for (int i = 0; i < count && read; ++i) {
        // A new item per pass, so a reader that fills only some fields leaves nothing over from
        // the previous one.
        MediaItem item;
        if (read(i, item))
            rows.push_back(EpisodeRow{i, std::to_wstring(i + 1) + L"." + item.title});
    }
    return rows;
}

CMultiPlsDlg::CMultiPlsDlg(CWnd* parent, CServiceHub* hub) : CDialog(IDD_MULTI_PLS, parent), m_hub(hub)
{
    RegisterResources();
}

BOOL CMultiPlsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_MULTI_PLS_MENU);
    // Reset for each run, so the same object can be shown again without reporting the earlier
    // choice.
    m_bChosen = false;
    RECT client{};
    GetClientRect(&client);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, client, this, IDC_MULTI_PLS_LIST);
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    m_list.InsertColumn(0, L"视频名称", LVCFMT_LEFT, client.right - client.left);
    m_list.SetFocus();
    FillList();
    if (m_list.GetItemCount() > 0)
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Announce(false);
    return FALSE;
}

void CMultiPlsDlg::Announce(bool closing)
{
    CWnd* parent = GetParent();
    if (!parent)
        return;
    const auto window = reinterpret_cast<WPARAM>(m_hWnd);
    // A parent that has a parent of its own is taken for a dialog of the main window, so the
    // message skips it and goes one level up as a nested one.
    if (CWnd* mainWindow = parent->GetParent())
        mainWindow->PostMessageW(closing ? WM_NESTED_DLG_CLOSED : WM_NESTED_DLG_OPENED, window, 0);
    else
        parent->PostMessageW(closing ? WM_CHILD_DLG_CLOSED : WM_CHILD_DLG_OPENED, window, 0);
}

void CMultiPlsDlg::FillList()
{
    m_list.DeleteAllItems();
    // Cleared before the store is looked up, so without a store no rows of an earlier run remain
    // to be chosen.
    m_rows.clear();
    CSeedFileStore* store = m_hub ? m_hub->SeedStore() : nullptr;
    if (!store)
        return;
    m_rows = EpisodeListRows(store->GetCount(), [store](int index, MediaItem& item) {
        // GetItem reports this flag as well; the list has no use for it.
        bool current = false;
        return store->GetItem(index, item, current);
    });
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        m_list.InsertItem(static_cast<int>(row), m_rows[row].text.c_str());
}

void CMultiPlsDlg::OnChoose()
{
    // The line chosen names its item by the item's own index, not by the line's place.
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    // Looked up again, not remembered from FillList. If it is gone, or no line is selected, the
    // dialog still closes but m_bChosen stays false.
    CSeedFileStore* store = m_hub ? m_hub->SeedStore() : nullptr;
    if (store && row >= 0 && row < static_cast<int>(m_rows.size())) {
        m_bChosen = true;
        store->SetCurrent(m_rows[static_cast<std::size_t>(row)].index);
    }
    // Must precede EndDialog, as it needs the window's handle and its parent.
    Announce(true);
    EndDialog(IDOK);
}

void CMultiPlsDlg::OnOK()
{
    OnChoose();
}

void CMultiPlsDlg::OnCancel()
{
    Announce(true);
    EndDialog(IDCANCEL);
}

LRESULT CMultiPlsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A double click or Return in the list counts as choosing; other notifications go on to the
    // base class.
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->hwndFrom == m_list.m_hWnd && (header->code == NM_DBLCLK || header->code == NM_RETURN)) {
            OnChoose();
            return 1;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CMultiPlsDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only menu and soft-key commands have lParam 0; what a control sends is left to the base
    // class.
    if (lParam == 0) {
        switch (LOWORD(wParam)) {
        case ID_MPLS_OK: OnChoose(); return TRUE;
        case ID_MPLS_BACK: OnCancel(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}
