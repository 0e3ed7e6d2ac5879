/*
 * Owns the service's objects behind one instance and fixes the order in which they are built and
 * torn down. Create makes the hub before the session and the requests, because each of those is
 * given the raw hub pointer, and DeleteMembers drops the hub last for the same reason. Null checks
 * guard the build steps and a flag guards the socket layer, so both Create and Destroy can be
 * called again.
 */
#include "service/app_context.h"

#include "port/win32/winsock.h"
#include "service/net/download_task.h"
#include "service/net/hot_list_request.h"
#include "service/stores/local_pls_store.h"
#include "service/session/media_engine.h"
#include "service/session/play_session.h"
#include "service/net/seed_file_request.h"
#include "service/net/seed_stat_request.h"
#include "service/service_hub.h"
#include "service/net/update_request.h"
#include "port/win32/never_destroyed.h"

namespace {

std::unique_ptr<CAppContext>& TheInstance()
{
    static port::NeverDestroyed<std::unique_ptr<CAppContext>> instance;
    return instance.Get();
}

}  // namespace

// Defined here, like the destructor, because the unique_ptr members need complete classes and the
// header only declares them forward.
CAppContext::CAppContext() = default;

CAppContext::~CAppContext()
{
    DeleteMembers();
}

CAppContext* CAppContext::GetInstance()
{
    auto& instance = TheInstance();
    if (!instance)
        instance.reset(new CAppContext());
    return instance.get();
}

void CAppContext::ReleaseInstance()
{
    TheInstance().reset();
}

// A repeat call after a failed socket start skips the members that exist and only tries WSAStartup
// again; params are then unused, since they matter only while a session is being built.
int CAppContext::Create(const SessionParams& params)
{
    if (!m_pLocalPlsStore)
        m_pLocalPlsStore = std::make_unique<CLocalPlsStore>();
    if (!m_pServiceHub)
        m_pServiceHub = std::make_unique<CServiceHub>(m_hNotifyWnd);
    if (!m_pPlaySession) {
        // Media given through SetSessionMedia wins. DeleteMembers leaves the default engine alone
        // and m_pMedia keeps pointing at it, so a Create after Destroy plays through the same
        // engine.
        if (!m_pMedia) {
            m_pDefaultMedia = std::make_unique<CMediaEngine>();
            m_pMedia = m_pDefaultMedia.get();
        }
        if (!m_taskFactory)
            m_taskFactory = DefaultDownloadTaskFactory();
        m_pPlaySession = std::make_unique<CPlaySession>(m_pServiceHub.get(), m_hNotifyWnd, params,
                                                        m_pMedia, m_taskFactory);
    }
    if (!m_pHotListRequest)
        m_pHotListRequest = std::make_unique<CHotListRequest>(m_pServiceHub.get());
    if (!m_pSeedFileRequest)
        m_pSeedFileRequest = std::make_unique<CSeedFileRequest>(m_pServiceHub.get());
    if (!m_pSeedStatRequest)
        m_pSeedStatRequest = std::make_unique<CSeedStatRequest>(m_pServiceHub.get());
    if (!m_pUpdateRequest)
        m_pUpdateRequest = std::make_unique<CUpdateRequest>(m_pServiceHub.get());
    // One start per Create that succeeded, matched by one stop in Destroy.
    if (!m_bSocketLayerStarted) {
        // MAKEWORD(1, 1) gives 1 | (1 << 8) = 0x0101, the lowest version WSAStartup accepts.
        WSADATA data{};
        m_bSocketLayerStarted = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    return m_bSocketLayerStarted ? 1 : 0;
}

void CAppContext::Destroy()
{
    DeleteMembers();
    if (m_bSocketLayerStarted) {
        WSACleanup();
        m_bSocketLayerStarted = false;
    }
}

void CAppContext::DeleteMembers()
{
    // The session goes first: it reports to the hub until its end. Each request stops its jobs
    // and waits for their callbacks before it goes; the hub, which they report to, goes last.
    m_pPlaySession.reset();
    if (m_pHotListRequest)
        m_pHotListRequest->Cancel();
    m_pHotListRequest.reset();
    if (m_pSeedFileRequest)
        m_pSeedFileRequest->Cancel();
    m_pSeedFileRequest.reset();
    if (m_pSeedStatRequest)
        m_pSeedStatRequest->Cancel();
    m_pSeedStatRequest.reset();
    m_pLocalPlsStore.reset();
    if (m_pUpdateRequest)
        m_pUpdateRequest->CancelDownload();
    m_pUpdateRequest.reset();
    m_pServiceHub.reset();
}

// Does nothing before Create or after Destroy, when both pointers are null.
void CAppContext::FlushStores()
{
    if (m_pLocalPlsStore)
        m_pLocalPlsStore->Flush();
    if (m_pServiceHub)
        m_pServiceHub->FlushStores();
}
