#pragma once
// The web browser behind the video navigation and search commands: on a desktop, whatever program
// the desktop opens web pages with (port/shell/url_opener.h). A downloaded package is never run or
// opened through it.
#include <string>

#include "port/win32/process.h"

class CBrowserLauncher {
public:
    // Whether an opener program is there to start.
    bool IsInstalled() const;
    // Opens the URL (http, https or file); true only when the opener process started. `onEnd`
    // hears of the opener's end: one that failed opened nothing.
    bool Launch(const std::string& url, port::ProcessEndHandler onEnd = {}) const;
};
