#include "app/online/opener_watch.h"

#include <chrono>
#include <sys/wait.h>

#include "port/shell/url_opener.h"
#include "port/win32/process.h"

bool COpenerWatch::Start(const std::string& url)
{
    m_pid = port::shell::StartUrlOpener(url);
    m_nPolls = 0;
    return m_pid.has_value();
}

COpenerWatch::Outcome COpenerWatch::Poll()
{
    if (!m_pid)
        return Outcome::Idle;
    const std::optional<int> status = port::WaitForProcessExit(*m_pid, std::chrono::milliseconds(0));
    if (status) {
        m_pid.reset();
        return WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? Outcome::Opened : Outcome::Failed;
    }
    if (++m_nPolls >= kPollsBeforeTrusting) {
        // The child is reaped in the background whenever it ends.
        m_pid.reset();
        return Outcome::Opened;
    }
    return Outcome::Running;
}
