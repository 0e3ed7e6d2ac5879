/*
 * Forwards the update dialog's calls to the update request and the config document. The adapter
 * holds no pointer between calls: each lookup starts from the application context, and a null
 * along the way turns the call into a no-op or false.
 */
#include "app/online/update_service.h"

#include "app/settings/player_settings.h"
#include "app/online/service_access.h"
#include "service/app_context.h"
#include "service/stores/config_doc.h"
#include "service/service_hub.h"
#include "service/net/update_request.h"

namespace {

class AppUpdateService final : public IUpdateService {
public:
    bool Check(int package, int updateType) override
    {
        CUpdateRequest* request = Request();
        // Only a result of 1 counts as sent; every other value is reported as false, just like a
        // missing request.
        return request && request->Check(package, updateType) == 1;
    }

    bool StartDownload() override
    {
        CUpdateRequest* request = Request();
        return request && request->StartDownload() == 1;
    }

    void CancelDownload() override
    {
        if (CUpdateRequest* request = Request())
            request->CancelDownload();
    }

    void AddUpdInfo(const UpdInfoRecord& record) override
    {
        if (CConfigDoc* doc = ConfigDoc())
            doc->AddUpdInfo(record);
    }

    void SetUpdStatus(int status) override
    {
        if (CConfigDoc* doc = ConfigDoc())
            doc->SetUpdStatus(status);
    }

    // Needs neither the context nor the hub, so unlike the other calls it still runs after the
    // manager was abandoned.
    void ScheduleNextCheck() override { ScheduleUpdateCheck(); }

private:
    // An abandoned manager may still be in use by a play's threads: leave it alone.
    static CAppContext* Context() { return app_services::WasAbandoned() ? nullptr : CAppContext::GetInstance(); }

    static CUpdateRequest* Request()
    {
        CAppContext* context = Context();
        return context ? context->UpdateRequest() : nullptr;
    }

    static CConfigDoc* ConfigDoc()
    {
        CAppContext* context = Context();
        CServiceHub* hub = context ? context->ServiceHub() : nullptr;
        return hub ? hub->ConfigDoc() : nullptr;
    }
};

}  // namespace

std::unique_ptr<IUpdateService> MakeAppUpdateService()
{
    return std::make_unique<AppUpdateService>();
}
