#pragma once
// The program's one top-level window: the view, the play slider and the control panel, the menu
// bar with its soft keys, the main timer, the queue of play requests and the window's side of
// every message the play session sends.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/controls/control_panel.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/frame/main_frame_state.h"
#include "app/online/opener_watch.h"
#include "app/controls/play_slider.h"
#include "app/controls/play_view.h"
#include "app/dialogs/soft_about.h"
#include "media/playback/display_settings.h"
#include "port/ui/afx.h"

class CPlaySession;
class CPowerKeeper;
class CUpdateDlg;
class CSnapshotHook;
struct PlayResult;
struct StreamInfo;

// The frame's window class; the handset's class library registers it with this prefix, and a
// second start looks for that name.
inline constexpr wchar_t kFrameClassName[] = L"WCE_STRAVO_WINDOWS_CLASS";
inline constexpr wchar_t kProductName[] = L"Tovalu";

struct PlayRequest {
    int nType = 0;
    std::wstring strUrl;
};

class CMainFrame : public CFrameWnd, protected MainFrameState {
public:
    static constexpr unsigned kMainTickMs = 500;
    // How long the destroy handler serves the queue for a play to end.
    static constexpr int kStopWaitMs = 10000;

    CMainFrame();
    ~CMainFrame() override;

    // Play requests.
    void QueuePlay(const std::wstring& url, int type, int source);
    void StartNextPlay();
    // Commands.
    void OnPlay();
    void OnPause();
    // The user's play (the action key, a tap, the play button): a key seek still waiting for the
    // keys to stop goes first, so the play goes on from where the keys took it.
    void PlayByUser();
    // A tap or the action key: start a buffered or local play, resume a paused one, or pause a
    // playing one.
    void PlayOrPauseByUser();
    void OnStop();
    void OnExit();
    void OnFullScreen();
    void LeaveFullScreen();
    void ResetPlayUi();
    // The play has ended or makes way for the next: what the status line said of its state
    // (暂停, 缓冲数据..., 连接服务器...) goes, and the line shows what any stop shows.
    void ClearPlayStatus();
    // Menu bar.
    void SetStateButton(int state);
    void SetRecmdMenuItems(bool add);
    // The options menu's items for a running play: 2 adds them, 1 takes every one of them away.
    void SetPlaybackMenu(int mode);
    int PlaybackMenuMode() const { return m_nPlaybackMenuMode; }
    // Layout.
    void LayoutChildren();
    void ApplyScreenMode(bool full);
    void UpdateDisplaySettings();
    void DetectScreenClass();
    // Local files: the playlist, the file picker, previous/next and the settings.
    void OnLocalPlay();
    // Puts the file in front of the local playlist and makes it the current entry; what is no file
    // (a folder, a missing path, a URL) changes neither.
    void AddToLocalPlaylist(const std::wstring& path);
    void OnOpenFile();
    // What the open-file command does to a running play before its picker opens.
    void PauseForOpenFile();
    void OnSettings();
    // Plays the playlist's next (or previous) entry, when there is one.
    void PlayNeighbour(bool next);
    // A local picture too large to play smoothly: pause, warn, stop; false then.
    bool CheckBigVideo(int width, int height);
    CLocalPlsDialog& LocalPlaylist() { return m_dlgLocalPls; }
    // Dialogs: the about box, and the time-seek dialog (a tap on the panel's time) with its seek.
    void OnAbout();
    void OnTimeSeek();
    // Seeks to a chosen time; false when the session refused.
    bool SeekToTime(int ms);
    CSoftAbout& AboutBox() { return m_dlgAbout; }
    const AudioPanelInfo& AudioInfo() const { return m_stAudioInfo; }
    // Online plays: a list item's seed file, the cancel of what the busy line shows, the
    // recommendation update and the one-time question, the recent and episode lists.
    void FetchSeedFile(const std::wstring& url, const std::wstring& title);
    // Takes away an error line (red) once the user moves on: another list entry, a new play.
    void ClearErrorLine();
    // Stops a seed-file download still on its way; its reply, should it come, plays nothing.
    void CancelSeedFetch();
    void OnCancel();
    void OnUpdateRecommend();
    void AskRecommendationOnce();
    void OnRecentList();
    void OnEpisodeList();
    // Service features: video navigation and search, the update flow, first-run questions,
    // traffic, friend recommendation and help.
    void OnVideoNavigation();
    void OnVideoSearch();
    void OnCheckUpdate();
    void OnCheckUpdateSilent();
    void OnUpdateResult(int code);
    void OnUpdateProgress(std::int64_t total, std::int64_t received);
    void OnUpdateInstall();
    void OnAskDefaultPlayer();
    void OnAskFetchCategories();
    void OnTrafficStats();
    void OnTrafficReset();
    void OnRecommendFriend();
    void OnHelp();
    CUpdateDlg& UpdateDialog();
    // Runs the update dialog under a title; a package it downloaded is announced after it closed.
    void RunUpdateDialog(const wchar_t* title);
    // Displays the main timer drives.
    void ShowBuffering(bool keepStatusLine);
    void ShowPosition(int positionMs);
    // Takes the session's position as it is now into m_nPosition, where a seek's base or a stored
    // time needs it: the main tick copies it only twice a second.
    void TakeCurrentPosition();
    // Sends the key seek that waits for the keys to stop, now.
    void SendPendingKeySeek();
    // A percentage the main tick accepted: 1 buffered (the panel), 0 download (the status line).
    void ShowProgress(int mode, float percent);
    void UpdateSpeedAndTraffic();
    void SetHistoryStatus(int status);
    void InitMediaContext();
    void HoldBacklight(bool on);
    // The play session, or null.
    CPlaySession* Session() const;

    // A command line handed over by a second start (any thread): queued for the window's thread.
    static void PostHandOver(HWND frame, const std::wstring& commandLine);

    // Read-only views for tests and tools.
    const MainFrameState& State() const { return *this; }
    const DisplaySettings& Display() const { return m_stDisplay; }
    int ScreenClass() const { return m_nScreenClass; }
    int LayoutCount() const { return m_nLayoutCount; }
    std::size_t QueuedRequests() const { return m_lstRequests.size(); }
    // The player gives way to a service page: an opener still running after this long has shown
    // it, and the player closes then.
    static constexpr std::uint64_t kPageOpenerTrustMs = 20000;
    // A program started for the user (opener, composer) whose end has not been taken yet.
    bool WatchingHelpers() const
    {
        return m_helpOpener.Watching() || m_pageOpener.Watching() || m_smsComposer.Watching();
    }
    CPlayView& View() { return m_wndView; }
    CPlaySlider& Slider() { return m_wndSlider; }
    CControlPanel& Panel() { return m_wndPanel; }
    HWND MenuBar() const { return m_hMenuBar; }
    // Order of the destroy handler's steps, for tests.
    const std::vector<std::string>& ShutdownSteps() const { return m_shutdownSteps; }
    // The process ends by exit() while the window lives (the display went away): the destroy
    // handler's end of the play and the services, with what it saves, without touching the
    // window. False when the play did not end: the process must end without its exit handlers.
    bool EndForExit();

protected:
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    int OnCreate(CREATESTRUCTW* cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    void OnTimer(UINT_PTR id) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data) override;
    void OnActivate(UINT state, CWnd* other, BOOL minimized) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnHotKey(UINT id, UINT modifiers, UINT vk) override;
    void OnHScroll(UINT code, UINT pos, CWnd* from) override;

private:
    friend class CMainTickHost;
    friend class CFrameStartupHost;
    friend class CFrameInputHost;

    // Creation steps.
    bool CreateMenuBar();
    bool CreateChildren();
    void RunStartupSteps();
    // Destruction: false when the play did not end in time. `sentOnly` serves only what threads
    // send to the window while they end.
    bool StopSessionAndServeQueue(bool sentOnly);
    // The destroy handler's steps up to the children, once: false when the play did not end.
    bool EndPlayAndServices(bool sentOnly);
    // Session messages.
    bool HandleSessionMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void OnPlaybackOpened(float frameRate, LPARAM durationMs);
    void OnPlaybackResult(const PlayResult& result);
    void OnVideoExposed();
    bool IsForegroundFrame() const;
    // A second start: the frame (or its open dialog) in front, the desktop window raised.
    void BringToFront();
    int SessionStateValue() const;
    // The frame's own title (the play's, or the product's): shown now and after every dialog.
    void SetPlayTitle(const std::wstring& title);
    // The title to show when a dialog that replaced `shownBefore` ends: the play's title when a
    // play started or ended meanwhile.
    std::wstring TitleAfterDialog(const std::wstring& shownBefore, const std::wstring& playTitleBefore) const;
    // Runs a modal dialog under a title of its own; the frame's title comes back afterwards.
    INT_PTR RunDialogTitled(CDialog& dialog, const wchar_t* title);
    // Marks a box or dialog of the window as open for the scope's life. Once the last one has
    // closed, and what its answer started has run, a play it held paused plays on.
    class CModalScope {
    public:
        explicit CModalScope(CMainFrame& frame);
        ~CModalScope();
        CModalScope(const CModalScope&) = delete;
        CModalScope& operator=(const CModalScope&) = delete;

    private:
        CMainFrame& m_frame;
    };
    void EnterModal();
    void LeaveModal();
    // A popup menu of the window's opened (true) or went (false).
    void OnMenuLoop(bool entered);
    // Pauses a playing play for a dialog that opens next; it plays on when the dialog has closed.
    void PauseForDialog();
    // A play held paused by boxes and dialogs that have all closed now plays on.
    void ResumeAfterBox();
    // A play was opened since the frame's play count read `serial`: whatever was asked before
    // was asked for another play.
    bool PlayOpenedSince(unsigned serial) const { return m_nPlaySerial != serial; }
    void Step(const char* name);
    // Input.
    void AskExit();
    // The audio panel for a play without pictures; its bars stop while the play does not run.
    void TakeAudioInfo(const StreamInfo* info);
    void StopAudioBars();
    // The panel shows the program's volume and mute state.
    void SyncPanelVolume();
    // Items in the open seed file (episodes); 0 without one.
    int SeedItemCount() const;
    bool IsSessionActive() const;
    // Online plays (main_frame_online.cpp).
    bool HandleOnlineMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool HandleServiceMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void TakeOpenedOnlineItem(int type);
    void RecordOnlineHistory();
    void RecordLocalOpened(float frameRate, int durationMs);
    void RecordLocalResult(int result);
    void RecordServiceFailure(const PlayResult& result);
    // Queues the seed-file store's current item, or with `advance` its next one; false without one.
    bool QueueStoreItem(bool advance);
    bool ContinueWithNextEpisode();
    void StorePlayedTime();
    void RefillList();
    void ShowListOrLogo();
    // Opens a URL with the desktop's opener; the player closes once the opener did its work, and
    // says so and stays when it could not start or failed.
    void LaunchAndClose(const std::string& url);
    // False, after saying so, when the desktop has no URL opener.
    bool BrowserThere();
    void ShowBrowserUnavailable();
    void ShowHelpUnavailable();
    // Shows the friend recommendation's text itself, for want of a composer that took it.
    void ShowRecommendationText();
    // The end of a program started for the user (WM_HELPER_ENDED), and the main tick's look at
    // those still running: a failure is said in the window.
    void OnHelperEnded(WPARAM start, LPARAM status);
    void TickHelpers();
    void OnPageOpenerOutcome(COpenerWatch::Outcome outcome);
    // A message box of the frame's, with m_bInMessageBox set while it is shown; its answer.
    int FrameMessageBox(const wchar_t* text, const wchar_t* caption, UINT type);
    // The seed-statistics report, once per play.
    void SendSeedStat();

    HWND m_hMenuBar = nullptr;
    HWND m_hNestedDlg = nullptr;
    HWND m_hChildDlg = nullptr;
    int m_nWorkTop = 0;
    int m_nScreenW = 0;
    int m_nScreenH = 0;
    RECT m_rcClient{};
    RECT m_rcView{};
    CPlayView m_wndView;
    CPlaySlider m_wndSlider;
    CControlPanel m_wndPanel;
    CSoftAbout m_dlgAbout;
    std::unique_ptr<CUpdateDlg> m_pUpdateDlg;
    bool m_bInstallPending = false;
    // The programs started for the user, each until it did its work or failed: the URL opener
    // showing the help page, the one showing a service page (navigation, search), the message
    // composer of the friend recommendation.
    COpenerWatch m_helpOpener;
    COpenerWatch m_pageOpener{kPageOpenerTrustMs};
    COpenerWatch m_smsComposer;
    // Kept with the frame: it holds the place in the playlist between runs.
    CLocalPlsDialog m_dlgLocalPls{this};
    // What the audio panel shows while a sound-only item plays.
    AudioPanelInfo m_stAudioInfo;
    int m_nScreenClass = 3;
    int m_nMediaContextReady = 0;
    std::unique_ptr<CPowerKeeper> m_pPowerKeeper;
    DisplaySettings m_stDisplay{};
    std::deque<PlayRequest> m_lstRequests;
    // A play was opened and its WM_PLAYBACK_RESULT has not been handled yet. The session reads
    // Stopped as soon as it posted the result; until the frame took it, a result still queued
    // would be taken for the next play's, so no other play is opened before.
    bool m_bAwaitingResult = false;
    // A seed file chosen in the list is being fetched; its reply is awaited.
    bool m_bSeedFetching = false;
    // Counts the plays opened; what a dialog was opened for is checked against it afterwards.
    unsigned m_nPlaySerial = 0;
    // Boxes and dialogs of the window open now (nested ones counted each).
    int m_nModalDepth = 0;
    // Popup menus of the window open now (each counted in m_nModalDepth too).
    int m_nMenuLoops = 0;
    std::wstring m_strPlayTitle{kProductName};

    int m_nLayoutCount = 0;
    int m_nTrafficTicks = 0;
    int m_nPlaybackMenuMode = 0;
    float m_fShownDownload = 0.0f;
    bool m_bDestroying = false;
    bool m_bPlayEnded = false;
    std::unique_ptr<CSnapshotHook> m_pSnapshot;
    std::vector<std::string> m_shutdownSteps;
};
