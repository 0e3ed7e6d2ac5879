#include "app/online/service_access.h"

#include <atomic>

#include "service/app_context.h"
#include "service/service_hub.h"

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

CAppContext* Context()
{
    return g_abandoned ? nullptr : CAppContext::GetInstance();
}

CPlaySession* PlaySession()
{
    CAppContext* context = Context();
    return context ? context->PlaySession() : nullptr;
}

CServiceHub* ServiceHub()
{
    CAppContext* context = Context();
    return context ? context->ServiceHub() : nullptr;
}

CConfigDoc* ConfigDocument()
{
    CServiceHub* hub = ServiceHub();
    return hub ? hub->ConfigDoc() : nullptr;
}

}  // namespace app_services
