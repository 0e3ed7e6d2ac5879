/*
 * Reads the service addresses from the settings key into a fresh struct on each call.
 */
#include "app/online/service_links.h"

#include "app/settings/config_key.h"
#include "platform/text.h"

namespace {

std::wstring ReadLink(const CConfigKey& key, const wchar_t* name)
{
    // A failed read becomes empty text, the same result as a key that did not open.
    return key.ReadString(name, kServiceLinkMaxChars).value_or(std::wstring());
}

}  // namespace

ServiceLinks ReadServiceLinks()
{
    ServiceLinks links;
    CConfigKey key;
    if (!key.IsOpen())
        return links;
    links.searchEndpoint = WideToUtf8(ReadLink(key, L"SearchEndpoint"));
    links.startPageUrl = WideToUtf8(ReadLink(key, L"StartPageUrl"));
    links.downloadPageUrl = ReadLink(key, L"DownloadPageUrl");
    return links;
}
