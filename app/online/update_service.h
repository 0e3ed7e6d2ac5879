#pragma once
// What the update dialog asks of the service: the update request's check and download, the
// config document's update records and the next silent check's date. The dialog talks to this
// seam only, so tests give it a recording double.
#include <memory>

#include "app/product_version.h"
#include "service/service_records.h"

class IUpdateService {
public:
    virtual ~IUpdateService() = default;
    // True when the request went out; its answer arrives later as WM_UPDATE_RESULT.
    virtual bool Check(int package, int updateType) = 0;
    // True when the package download started (progress and result arrive as messages).
    virtual bool StartDownload() = 0;
    virtual void CancelDownload() = 0;
    virtual void AddUpdInfo(const UpdInfoRecord& record) = 0;
    virtual void SetUpdStatus(int status) = 0;
    // The next silent check is due one interval from now.
    virtual void ScheduleNextCheck() = 0;
};

// Over the application context's update request and its hub's config document, both looked up
// at each call: a member that is missing (not built yet, or already taken down) makes the call do
// nothing and answer false.
std::unique_ptr<IUpdateService> MakeAppUpdateService();
