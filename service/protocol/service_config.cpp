/*
 * Hands out the protocol's fixed serial number and the current scrambling key, which a mutex
 * guards because it can be replaced during the run.
 */
#include "service/protocol/service_config.h"

#include <mutex>

namespace {

constexpr char kDefaultScrambleKey[] = "kx6Tq9Lw2Zr5Mv8B";
constexpr char kSerialNumber[] = "100-2008080-001";

std::mutex g_mutex;
std::string g_scrambleKey = kDefaultScrambleKey;

}  // namespace

std::string ServiceScrambleKey()
{
    // Returned as a copy, so a later change cannot alter the key a caller is using.
    std::lock_guard guard(g_mutex);
    return g_scrambleKey;
}

std::string ServiceScrambleKeyDefault()
{
    return kDefaultScrambleKey;
}

bool SetServiceScrambleKey(const std::string& key)
{
    if (key.size() != 16)
        return false;
    for (unsigned char c : key)
        if (c < 0x20 || c > 0x7E)
            return false;
    std::lock_guard guard(g_mutex);
    g_scrambleKey = key;
    return true;
}

std::string ServiceSerialNumber()
{
    return kSerialNumber;
}
