#include "service/service_hub.h"

#include "port/win32/messages.h"
#include "service/client_id.h"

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
    // The identity is read now, and on the first run made, rather than at the first request.
    std::wstring programId;
    CClientId::Instance().GetProgramIdDigits(programId);
}

void CServiceHub::DestroyAll() {}

BOOL CServiceHub::PostNotify(UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(m_hNotifyWnd, message, wParam, lParam);
}

LRESULT CServiceHub::SendNotify(UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(m_hNotifyWnd, message, wParam, lParam);
}

int CServiceHub::SetRecmdReply(const void*, int)
{
    return 0;
}

void CServiceHub::GetRecmdList(std::vector<const CRecmdItem*>* items, bool* grouped)
{
    if (items)
        items->clear();
    if (grouped)
        *grouped = false;
}

int CServiceHub::GetRecmdCount()
{
    return 0;
}

void CServiceHub::ClearOnlinePlaylist() {}

void CServiceHub::RemoveOnlineEntry(const std::wstring&) {}

void CServiceHub::AddPlayStat(const PlayStatRecord&) {}

bool CServiceHub::OpenSeedFile(const std::wstring&)
{
    return false;
}

bool CServiceHub::GetCurrentMedia(MediaItem*)
{
    return false;
}
