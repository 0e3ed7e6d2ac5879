#pragma once
// The one object through which the user interface reaches the service: the local playlist store,
// the service hub with its stores, the play session and, as their issues add them, the requests.
// It also starts and stops the socket layer. Created, used and destroyed on the user-interface
// thread.
//
// Still to come, in their places of the build and tear-down order: the hot-list, seed-file,
// seed-statistics and update requests (after the play session).
#include <memory>

#include "port/win32/types.h"
#include "service/download_task_interface.h"
#include "service/play_session_types.h"

class CLocalPlsStore;
class CPlaySession;
class CServiceHub;
class ISessionMedia;

class CAppContext {
public:
    // The singleton, made empty at the first call.
    static CAppContext* GetInstance();
    // Deletes what is left (without stopping the socket layer) and the singleton itself.
    static void ReleaseInstance();

    ~CAppContext();
    CAppContext(const CAppContext&) = delete;
    CAppContext& operator=(const CAppContext&) = delete;

    // Builds the local playlist store, the hub (given m_hNotifyWnd) and the play session, then
    // starts the socket layer. 1 when the socket layer started, else 0; the members stay built
    // either way.
    int Create(const SessionParams& params);
    // Deletes the play session, then the local playlist store and the hub (the stores save what
    // changed), then stops the socket layer if Create started it. A second call finds nothing to do.
    void Destroy();

    // What the play session plays through; by default the media engine. The download task of
    // online plays is given here too (by default the range download or the live segment
    // fetcher over HTTP). Set before Create; tests give fakes.
    void SetSessionMedia(ISessionMedia* media) { m_pMedia = media; }
    void SetDownloadTaskFactory(DownloadTaskFactory factory) { m_taskFactory = std::move(factory); }

    CPlaySession* PlaySession() const { return m_pPlaySession.get(); }
    CServiceHub* ServiceHub() const { return m_pServiceHub.get(); }
    CLocalPlsStore* LocalPlaylist() const { return m_pLocalPlsStore.get(); }
    // Saves every store that changed: the main timer calls it now and then, and the shut-down
    // path that cannot wait for the play calls it before the process ends.
    void FlushStores();

    // The main window; stored by the user interface before Create.
    HWND m_hNotifyWnd = nullptr;

private:
    CAppContext();
    void DeleteMembers();

    std::unique_ptr<CLocalPlsStore> m_pLocalPlsStore;
    std::unique_ptr<CPlaySession> m_pPlaySession;
    std::unique_ptr<CServiceHub> m_pServiceHub;
    std::unique_ptr<ISessionMedia> m_pDefaultMedia;
    ISessionMedia* m_pMedia = nullptr;
    DownloadTaskFactory m_taskFactory;
    bool m_bSocketLayerStarted = false;
};
