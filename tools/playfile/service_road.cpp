/*
 * Fetches a programme list, then one programme's seed file, through a fresh service hub, and hands
 * that hub to the caller with the programme opened as its current media. Requests are sent from
 * the calling thread, which then pumps its message loop until the window's counters or seed path
 * show how they ended. The steps depend on each other in this order, so the first one to fail puts
 * its name in the result and ends the walk with no hub in it.
 */
#include "tools/playfile/service_road.h"

#include <chrono>
#include <functional>
#include <vector>

#include "port/win32/messages.h"
#include "service/stores/config_doc.h"
#include "service/headless_main_window.h"
#include "service/net/hot_list_request.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/recmd_item.h"
#include "service/net/seed_file_request.h"
#include "service/service_hub.h"

namespace {

using namespace std::chrono_literals;

// Each request ends with a message well within this, or its transport's own limits end it.
constexpr auto kRequestDeadline = 30s;

// Pumps the loop until `done` holds; false at the deadline.
bool PumpUntil(port::MessageLoop& loop, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
    while (!done()) {
        // Tested only after the condition, so a result that arrives in the last pump still counts
        // even if the deadline has passed.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.WaitAndPump(20ms);
    }
    return true;
}

}  // namespace

ServiceRoad WalkServiceRoad(const std::string& address, CHeadlessMainWindow& window, port::MessageLoop& loop)
{
    ServiceRoad road;
    auto hub = std::make_unique<CServiceHub>(window.Handle());
    if (hub->ConfigDoc())
        hub->ConfigDoc()->SetServerAddrOverride(address);

    std::wstring seedUrl;
    {
        CHotListRequest hotList(hub.get());
        // Both counts are taken before sending, so replies from earlier requests don't count: with
        // 2 replies so far, the wait ends at 3.
        const int replies = window.ListReplies();
        const int failures = window.ListFailures();
        const bool ended = hotList.Send() == 1 && PumpUntil(loop, [&] {
            return window.ListReplies() > replies || window.ListFailures() > failures;
        });
        // A failure message ends the wait too, so an unchanged reply count means that no list
        // came.
        if (!ended || window.ListReplies() == replies) {
            road.failedStep = "hot list";
            return road;
        }
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        hub->GetRecmdList(&list, &grouped);
        // Counted before a class is opened below.
        road.listItems = hub->GetRecmdCount();
        for (const CRecmdItem* item : list) {
            if (!item->IsClass() && !item->SeedUrl().empty()) {
                seedUrl = item->SeedUrl();
                break;
            }
        }
        // Classes start folded: the first class's items are listed once it is opened.
        if (seedUrl.empty() && !list.empty() && list.front()->IsClass()) {
            // Only a class at the head of the list is opened; the list is then read again to pick
            // up its items.
            hub->Catalog()->SetExpanded(list.front(), true);
            hub->GetRecmdList(&list, &grouped);
            for (const CRecmdItem* item : list)
                if (!item->IsClass() && !item->SeedUrl().empty()) {
                    seedUrl = item->SeedUrl();
                    break;
                }
        }
    }
    // A list that arrived without a usable seed URL is reported under the same step as no list.
    if (seedUrl.empty()) {
        road.failedStep = "hot list";
        return road;
    }

    {
        CSeedFileRequest seedFile(hub.get());
        const int failures = window.SeedFailures();
        const bool ended = seedFile.Fetch(seedUrl) == 1 &&
                           PumpUntil(loop, [&] { return window.SeedPath() || window.SeedFailures() > failures; });
        if (!ended || !window.SeedPath()) {
            road.failedStep = "seed file";
            return road;
        }
    }
    MediaItem item;
    // The order matters: the current media is asked for only once the seed file has opened.
    if (!hub->OpenSeedFile(*window.SeedPath()) || !hub->GetCurrentMedia(&item)) {
        road.failedStep = "seed open";
        return road;
    }
    // Ownership passes on only here; the earlier returns destroy the hub.
    road.hub = std::move(hub);
    return road;
}
