/*
 * Turns a fresh look at the adapters into a link change by comparing it with the state the last
 * poll stored. Until Open, and again after Stop, the link counts as down.
 */
#include "platform/net_link_monitor.h"

#include <algorithm>

CNetLinkMonitor::CNetLinkMonitor(port::phone::ConnPlatform& platform) : m_platform(platform) {}

LinkChange CNetLinkMonitor::Open()
{
    if (m_open)
        return LinkChange::None;
    m_open = true;
    // Starting from down makes a link that is already up come out of Poll as WentUp.
    m_lastState = false;
    return Poll();
}

bool CNetLinkMonitor::QueryLink()
{
    if (!m_open)
        return false;
    const auto adapters = m_platform.Adapters();
    return std::any_of(adapters.begin(), adapters.end(), port::phone::IsLanAdapter);
}

LinkChange CNetLinkMonitor::Poll()
{
    const bool up = QueryLink();
    if (up == m_lastState)
        return LinkChange::None;
    m_lastState = up;
    return up ? LinkChange::WentUp : LinkChange::WentDown;
}

bool CNetLinkMonitor::IsLinkUp(LinkChange* change)
{
    const LinkChange seen = Poll();
    if (change)
        *change = seen;
    return m_lastState;
}

void CNetLinkMonitor::Stop()
{
    m_open = false;
    m_lastState = false;
}
