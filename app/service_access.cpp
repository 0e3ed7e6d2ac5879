#include "app/service_access.h"

#include <atomic>

#include "service/app_context.h"

namespace app_services {

namespace {

std::atomic<bool> g_abandoned{false};

}  // namespace

void CreateServiceManager(HWND frame, const SessionParams& params)
{
    CAppContext* context = CAppContext::GetInstance();
    context->m_hNotifyWnd = frame;
    // Without the socket layer the online requests fail on their own; the result is not needed.
    context->Create(params);
}

void DestroyServiceManager()
{
    if (CAppContext* context = CAppContext::GetInstance())
        context->Destroy();
    CAppContext::ReleaseInstance();
}

void AbandonServiceManager()
{
    // The process ends without the stores' destructors: what changed is saved now.
    if (CAppContext* context = CAppContext::GetInstance())
        context->FlushStores();
    g_abandoned = true;
}

void FlushStores()
{
    if (g_abandoned)
        return;
    if (CAppContext* context = CAppContext::GetInstance())
        context->FlushStores();
}

bool WasAbandoned()
{
    return g_abandoned;
}

CPlaySession* PlaySession()
{
    if (g_abandoned)
        return nullptr;
    CAppContext* context = CAppContext::GetInstance();
    return context ? context->PlaySession() : nullptr;
}

}  // namespace app_services
