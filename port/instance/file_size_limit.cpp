/*
 * Sets SIGXFSZ to SIG_IGN for the whole process, all threads included.
 */
#include "port/instance/file_size_limit.h"

#include <csignal>

namespace port {

void FailWritesPastFileSizeLimit()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace port
