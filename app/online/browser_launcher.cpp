#include "app/online/browser_launcher.h"

#include "port/shell/url_opener.h"

bool CBrowserLauncher::IsInstalled() const
{
    return port::shell::UrlOpenerAvailable();
}

bool CBrowserLauncher::Launch(const std::string& url) const
{
    return port::shell::OpenUrl(url);
}
