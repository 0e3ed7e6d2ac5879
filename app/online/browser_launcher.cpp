/*
 * Passes both calls straight to the desktop's URL opener; a launch reports only whether the opener
 * started.
 */
#include "app/online/browser_launcher.h"

#include <utility>

#include "port/shell/url_opener.h"

bool CBrowserLauncher::IsInstalled() const
{
    return port::shell::UrlOpenerAvailable();
}

bool CBrowserLauncher::Launch(const std::string& url, port::ProcessEndHandler onEnd) const
{
    return port::shell::StartUrlOpener(url, std::move(onEnd)).has_value();
}
