/*
 * Numbers the requests on each route and matches them against the stored faults. Next counts and
 * asks Applies under one lock, so concurrent requests get different numbers. Entries stay stored
 * after use; the request number or the elapsed time decides whether one still applies.
 */
#include "tests/support/service_fault_plan.h"

#include <algorithm>

namespace testsupport {

void ServiceFaultPlan::Add(ServiceFault fault)
{
    std::lock_guard guard(m_mutex);
    m_entries.push_back({std::move(fault), std::nullopt});
}

void ServiceFaultPlan::Clear()
{
    // The counts stay, so a fault added later still measures nth from the plan's first request on
    // that route.
    std::lock_guard guard(m_mutex);
    m_entries.clear();
}

std::vector<ServiceFault> ServiceFaultPlan::Next(const std::vector<std::string>& routes)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(m_mutex);
    std::map<std::string, int> numbers;
    for (const std::string& route : routes)
        numbers[route] = m_counts[route]++;
    std::vector<ServiceFault> faults;
    for (Entry& entry : m_entries) {
        const auto found = numbers.find(entry.fault.route);
        if (found != numbers.end() && Applies(entry, found->second, now))
            faults.push_back(entry.fault);
    }
    return faults;
}

bool ServiceFaultPlan::Applies(Entry& entry, int number, std::chrono::steady_clock::time_point now)
{
    const ServiceFault& fault = entry.fault;
    const int first = std::max(fault.nth, 0);
    if (number < first)
        return false;
    if (fault.kind == ServiceFaultKind::RedirectLoop)
        return true;
    if (fault.duration.count() > 0) {
        if (!entry.firstUse)
            entry.firstUse = now;
        return now - *entry.firstUse < fault.duration;
    }
    // With nth 2 and count 3, requests 2, 3 and 4 match; a count below 1 works as 1.
    return fault.nth < 0 || number < fault.nth + std::max(fault.count, 1);
}

}  // namespace testsupport
