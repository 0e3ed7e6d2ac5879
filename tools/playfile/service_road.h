#pragma once
// The service road as the player walks it, headless: the hot list fetched into the catalogue, the
// first programme's seed file fetched and opened. The hub is then ready to play its current item.
#include <memory>
#include <string>

namespace port {
class MessageLoop;
}
class CHeadlessMainWindow;
class CServiceHub;

struct ServiceRoad {
    std::unique_ptr<CServiceHub> hub;  // null when a step failed
    std::string failedStep;            // "hot list", "seed file" or "seed open"; empty on success
    int listItems = 0;                 // programmes in the catalogue after the hot list
};

// `address` is the service's "host:port". The stores are the user's, in the data and cache folders.
ServiceRoad WalkServiceRoad(const std::string& address, CHeadlessMainWindow& window, port::MessageLoop& loop);
