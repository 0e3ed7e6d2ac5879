// The menu bar's state button and the run-time items of the options menu.
#include <string>

#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"

namespace {

bool HasItem(CMenu& menu, UINT id)
{
    return menu.GetMenuState(id, MF_BYCOMMAND) != static_cast<UINT>(-1);
}

constexpr wchar_t kPlaybackPopup[] = L"播放操作";

// Takes every item a play added away, wherever it is and whatever the play was: what the play
// was may have changed since (the seed file, the item's type), and a leftover would be doubled by
// the next play.
void RemovePlaybackItems(CMenu& options)
{
    for (UINT id : {ID_FULL_SCREEN, ID_STOP_PLAY, ID_EPISODE_LIST, ID_PREV_FILE, ID_NEXT_FILE, ID_PLAYBACK_SEPARATOR}) {
        while (options.DeleteMenu(id, MF_BYCOMMAND)) {
        }
    }
    for (int position = options.GetMenuItemCount() - 1; position >= 0; --position) {
        std::wstring text;
        options.GetMenuString(static_cast<UINT>(position), text, MF_BYPOSITION);
        const bool popup = (options.GetMenuState(static_cast<UINT>(position), MF_BYPOSITION) & MF_POPUP) != 0;
        if (popup && text == kPlaybackPopup)
            options.DeleteMenu(static_cast<UINT>(position), MF_BYPOSITION);
    }
}

}  // namespace

void CMainFrame::SetStateButton(int state)
{
    UINT command = 0;
    const wchar_t* text = nullptr;
    switch (state) {
    case STATE_BUTTON_IDLE:
        command = ID_VIDEO_NAVIGATION;
        text = m_bFromSeedFile ? L"返回" : L"视频导航";
        break;
    case STATE_BUTTON_READY:
        command = ID_PLAY;
        if (m_nPlayKind == PLAY_KIND_ONLINE && !m_bPlayLabelShown) {
            text = L"开始播放";
            m_bPlayLabelShown = true;
        } else {
            text = L"继续播放";
        }
        break;
    case STATE_BUTTON_PLAYING:
        command = ID_STOP;
        text = L"停止";
        break;
    case STATE_BUTTON_BUSY:
        command = ID_CANCEL_PLAY;
        text = L"取消";
        break;
    default:
        return;
    }
    // A refused change keeps the old id, so the next change still finds the button.
    if (ui::MenuBarSetButton(SHFindMenuBar(m_hWnd), static_cast<UINT>(m_nStateCmd), command, text))
        m_nStateCmd = static_cast<int>(command);
}

void CMainFrame::SetRecmdMenuItems(bool add)
{
    CMenu* options = ui::MenuBarGetSubMenu(SHFindMenuBar(m_hWnd), ID_MAIN_OPTIONS);
    if (!options)
        return;
    if (add) {
        // Each goes on top, so the search ends up first. Never twice.
        if (!HasItem(*options, ID_UPDATE_RECOMMEND))
            options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, ID_UPDATE_RECOMMEND, L"更新推荐");
        if (!HasItem(*options, ID_VIDEO_SEARCH))
            options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, ID_VIDEO_SEARCH, L"视频搜索");
    } else {
        options->DeleteMenu(ID_VIDEO_SEARCH, MF_BYCOMMAND);
        options->DeleteMenu(ID_UPDATE_RECOMMEND, MF_BYCOMMAND);
    }
}

void CMainFrame::SetPlaybackMenu(int mode)
{
    if (mode == m_nPlaybackMenuMode)
        return;
    CMenu* options = ui::MenuBarGetSubMenu(SHFindMenuBar(m_hWnd), ID_MAIN_OPTIONS);
    if (!options)
        return;
    m_nPlaybackMenuMode = mode;
    RemovePlaybackItems(*options);
    if (mode != 2)
        return;
    // Each goes on top of the ones before.
    options->InsertMenuW(0, MF_BYPOSITION | MF_SEPARATOR, ID_PLAYBACK_SEPARATOR, nullptr);
    if (IsLocalPlay()) {
        CMenu steps;
        steps.CreatePopupMenu();
        steps.AppendMenuW(MF_STRING, ID_PREV_FILE, L"上一个");
        steps.AppendMenuW(MF_STRING, ID_NEXT_FILE, L"下一个");
        options->InsertMenuW(0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(steps.Detach()), kPlaybackPopup);
    } else if (SeedItemCount() > 1) {
        options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, ID_EPISODE_LIST, L"剧集列表");
    }
    options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, ID_STOP_PLAY, L"停止播放");
    if (IsVideoItem() || IsLocalPlay())
        options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, ID_FULL_SCREEN, L"全屏播放");
}
