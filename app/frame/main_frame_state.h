#pragma once
// The main window's play state: what the timer, the key and tap handlers and the session's
// messages read and write. Kept apart from the window so the rules can run without a display.
#include <cstdint>
#include <string>

#include "app/frame/command_ids.h"
#include "service/session/media_item.h"
#include "service/session/play_session_types.h"
#include "service/service_records.h"

// Kinds of play.
enum : int { PLAY_KIND_NONE = 0, PLAY_KIND_ONLINE = 1, PLAY_KIND_LOCAL = 2 };
// Item types of an online item.
enum : int { ITEM_TYPE_VIDEO = 1, ITEM_TYPE_SOUND = 2 };

// An item with every field empty (the record's own defaults name a video item).
inline MediaItem EmptyMediaItem()
{
    MediaItem item;
    item.mode = 0;
    item.type = 0;
    return item;
}

// Main ticks between two saves of the stores' changes made on network threads.
inline constexpr int kStoreFlushTicks = 10;

struct MainFrameState {
    int m_nStoreFlushTicks = 0;
    int m_nBusyKind = 0;  // 1 seed-file download, 2 recommendation update, 3 buffering
    int m_nStateCmd = ID_VIDEO_NAVIGATION;
    bool m_bBacklightGrace = false;
    bool m_bResumeLast = false;
    bool m_bUserPaused = false;
    bool m_bDialogPause = false;
    // The play stands paused because a box or dialog of the window was put over it (or it opened
    // under one): it plays on when the last of them has closed.
    bool m_bPausedForBox = false;
    bool m_bPlayLabelShown = false;
    bool m_bSeeking = false;
    bool m_bSeekPending = false;
    bool m_bActive = false;
    bool m_bFromSeedFile = false;
    bool m_bInMessageBox = false;
    bool m_bClosing = false;
    bool m_bSinglePlay = false;
    bool m_bPlayWhenReady = false;
    // The user cancelled the play while it waited for data: the status line says so past its end.
    bool m_bPlayCancelled = false;
    int m_nDownloadPhase = 0;
    int m_nSoftGain = 0;
    int m_nErrorState = 0;
    int m_bSwitching = 0;
    int m_bUserStop = 0;
    int m_nPlaySource = 0;
    int m_nPlayKind = PLAY_KIND_NONE;
    int m_bFullScreen = 0;
    int m_bRecmdRequested = 0;
    float m_fBufferPercent = 0.0f;
    int m_nResumePos = 0;
    int m_nPosition = 0;
    int m_nDuration = 0;
    int m_bSeekable = 0;
    int m_nSeekTarget = 0;
    std::int64_t m_nTrafficBytes = 0;
    int m_nCloseTicks = 0;
    int m_nGraceTicks = 0;
    int m_nSeekTicks = 0;
    std::wstring m_strLocalFile;
    MediaItem m_stCurMedia = EmptyMediaItem();
    PlayResult m_stResult;
    // The play-history record of the current play, written to the config document in steps.
    HisMediaRecord m_stHistory;
    // The local file being played has no video stream.
    bool m_bLocalSoundOnly = false;

    bool IsLocalPlay() const { return m_nPlayKind == PLAY_KIND_LOCAL; }
    bool IsSoundOnlyItem() const { return m_stCurMedia.type == ITEM_TYPE_SOUND; }
    bool IsVideoItem() const { return m_stCurMedia.type == ITEM_TYPE_VIDEO; }
    // Nothing to show but the audio panel: a sound-only item, or a local file without pictures.
    bool PlaysSoundOnly() const { return IsSoundOnlyItem() || (IsLocalPlay() && m_bLocalSoundOnly); }

    // Clears what belongs to one play (after its result, before the next open).
    void ResetPlayState()
    {
        m_nPlayKind = PLAY_KIND_NONE;
        m_bSwitching = 0;
        m_bUserStop = 0;
        m_nErrorState = 0;
        m_nBusyKind = 0;
        m_bSeekable = 0;
        m_bPlayWhenReady = false;
        m_bPlayCancelled = false;
        m_bUserPaused = false;
        m_bDialogPause = false;
        m_bPausedForBox = false;
        m_bPlayLabelShown = false;
        m_bSeeking = false;
        m_fBufferPercent = 0.0f;
        m_nSeekTarget = 0;
        m_nSoftGain = 0;
        m_nDownloadPhase = 0;
        m_bRecmdRequested = 0;
        m_stResult = PlayResult{};
        m_stCurMedia = EmptyMediaItem();
        m_stHistory = HisMediaRecord{};
        m_bLocalSoundOnly = false;
    }
};
