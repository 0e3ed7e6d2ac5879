#pragma once
// The addresses the service features need, from the settings key (app/settings/config_key.h): the search
// endpoint ("SearchEndpoint"), the start page the video navigation opens ("StartPageUrl") and the
// download page named in the friend SMS ("DownloadPageUrl"). Read each time they are used; a value
// that is missing, of another form or longer than kServiceLinkMaxChars is empty, and the caller
// then shows an error and stays.
#include <cstddef>
#include <string>

inline constexpr std::size_t kServiceLinkMaxChars = 1023;

struct ServiceLinks {
    std::string searchEndpoint;    // UTF-8, for SearchUrl
    std::string startPageUrl;      // UTF-8, for the URL opener
    std::wstring downloadPageUrl;  // shown in the SMS text
};

ServiceLinks ReadServiceLinks();
