/*
 * Owns the catalogue, the configuration document and the seed file store, and passes calls on to
 * them, so callers need not know which store answers. It also forwards messages to the one window
 * given at construction. The stores live from Init to DestroyAll; outside that span the forwarding
 * methods do nothing or report zero, false or an empty list.
 */
#include "service/service_hub.h"

#include "port/win32/messages.h"
#include "service/protocol/client_id.h"
#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/seed_file_store.h"

CServiceHub::CServiceHub(HWND notifyWindow) : m_hNotifyWnd(notifyWindow)
{
    Init();
}

CServiceHub::~CServiceHub()
{
    DestroyAll();
}

void CServiceHub::Init()
{
    // Only what is missing gets created, so a repeated Init keeps the stores and their contents,
    // and one after DestroyAll makes new ones.
    if (!m_catalog)
        m_catalog = std::make_unique<CRecmdCatalog>();
    if (!m_configDoc)
        m_configDoc = std::make_unique<CConfigDoc>();
    if (!m_seedStore)
        m_seedStore = std::make_unique<CSeedFileStore>();
    // The identity is read now, and on the first run made, rather than at the first request.
    std::wstring programId;
    CClientId::Instance().GetProgramIdDigits(programId);
}

void CServiceHub::DestroyAll()
{
    m_catalog.reset();
    m_configDoc.reset();
    m_seedStore.reset();
}

void CServiceHub::FlushStores()
{
    if (m_catalog)
        m_catalog->Flush();
    if (m_configDoc)
        m_configDoc->Flush();
}

BOOL CServiceHub::PostNotify(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Returns without waiting for the window, whereas SendNotify comes back only once the window
    // has handled the message.
    return PostMessageW(m_hNotifyWnd, message, wParam, lParam);
}

LRESULT CServiceHub::SendNotify(UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(m_hNotifyWnd, message, wParam, lParam);
}

int CServiceHub::SetRecmdReply(const void* bytes, int length)
{
    return m_catalog ? m_catalog->SetPendingReply(bytes, length) : 0;
}

void CServiceHub::GetRecmdList(std::vector<const CRecmdItem*>* items, bool* grouped)
{
    // Outputs are reset before the checks, so a caller never reads an earlier result when there is
    // no catalogue or one pointer is null.
    if (items)
        items->clear();
    if (grouped)
        *grouped = false;
    if (!m_catalog || !items || !grouped)
        return;
    m_catalog->GetVisibleList(*items, *grouped);
}

int CServiceHub::GetRecmdCount()
{
    return m_catalog ? m_catalog->GetCount() : 0;
}

void CServiceHub::ClearOnlinePlaylist()
{
    if (m_configDoc)
        m_configDoc->ClearOnlinePlaylist();
}

void CServiceHub::RemoveOnlineEntry(const std::wstring& path)
{
    if (m_configDoc)
        m_configDoc->RemoveOnlineEntry(path);
}

bool CServiceHub::GetOnlinePlaylist(std::vector<PlaylistEntry>* entries)
{
    if (entries)
        entries->clear();
    // False for a null `entries` too, not only when the store has no list to give.
    return m_configDoc && entries && m_configDoc->GetOnlinePlaylist(*entries);
}

void CServiceHub::AddPlayStat(const PlayStatRecord& record)
{
    if (m_configDoc)
        m_configDoc->AddPlayStat(record);
}

bool CServiceHub::OpenSeedFile(const std::wstring& path)
{
    return m_seedStore && m_seedStore->Open(path);
}

bool CServiceHub::GetCurrentMedia(MediaItem* item)
{
    return m_seedStore && item && m_seedStore->GetCurrent(*item);
}
