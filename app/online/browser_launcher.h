#pragma once
// The web browser behind the video navigation and search commands: on a desktop, whatever program
// the desktop opens web pages with (port/shell/url_opener.h). A downloaded package is never run or
// opened through it.
#include <string>

class CBrowserLauncher {
public:
    // Whether an opener program is there to start.
    bool IsInstalled() const;
    // Opens the URL (http, https or file); true only when the opener process started, so the
    // caller closes the player only when something really took over.
    bool Launch(const std::string& url) const;
};
