#pragma once
// The one object through which the user interface reaches the service: the local playlist store,
// the service hub with its stores, the play session and the four service requests (hot list, seed
// file, seed statistics, update). It also starts and stops the socket layer. Created, used and
// destroyed on the user-interface thread.
#include <memory>

#include "port/win32/types.h"
#include "service/net/download_task_interface.h"
#include "service/session/play_session_types.h"

class CHotListRequest;
class CLocalPlsStore;
class CPlaySession;
class CSeedFileRequest;
class CSeedStatRequest;
class CServiceHub;
class CUpdateRequest;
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

    // Builds the local playlist store, the hub (given m_hNotifyWnd), the play session and the
    // hot-list, seed-file, seed-statistics and update requests, then starts the socket layer. 1
    // when the socket layer started, else 0; the members stay built either way.
    int Create(const SessionParams& params);
    // Deletes the play session; the hot-list, seed-file and seed-statistics requests, each
    // cancelled first; the local playlist store; the update request, its download cancelled first;
    // the hub (the stores save what changed). Then stops the socket layer if Create started it. A
    // second call finds nothing to do.
    void Destroy();

    // What the play session plays through; by default the media engine. The download task of
    // online plays is given here too (by default the range download or the live segment
    // fetcher over HTTP). Set before Create; tests give fakes.
    void SetSessionMedia(ISessionMedia* media) { m_pMedia = media; }
    void SetDownloadTaskFactory(DownloadTaskFactory factory) { m_taskFactory = std::move(factory); }

    CPlaySession* PlaySession() const { return m_pPlaySession.get(); }
    CServiceHub* ServiceHub() const { return m_pServiceHub.get(); }
    CLocalPlsStore* LocalPlaylist() const { return m_pLocalPlsStore.get(); }
    CHotListRequest* HotListRequest() const { return m_pHotListRequest.get(); }
    CSeedFileRequest* SeedFileRequest() const { return m_pSeedFileRequest.get(); }
    CSeedStatRequest* SeedStatRequest() const { return m_pSeedStatRequest.get(); }
    CUpdateRequest* UpdateRequest() const { return m_pUpdateRequest.get(); }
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
    std::unique_ptr<CHotListRequest> m_pHotListRequest;
    std::unique_ptr<CSeedFileRequest> m_pSeedFileRequest;
    std::unique_ptr<CSeedStatRequest> m_pSeedStatRequest;
    std::unique_ptr<CUpdateRequest> m_pUpdateRequest;
    std::unique_ptr<ISessionMedia> m_pDefaultMedia;
    ISessionMedia* m_pMedia = nullptr;
    DownloadTaskFactory m_taskFactory;
    bool m_bSocketLayerStarted = false;
};
