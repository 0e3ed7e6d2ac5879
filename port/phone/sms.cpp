/*
 * Keeps the composer's path under a mutex; a path that was set wins over the environment variable,
 * which is otherwise read on each call.
 */
#include "port/phone/sms.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace port::phone {
namespace {

std::mutex g_mutex;
// An empty path also counts as set and hides the environment.
std::optional<std::filesystem::path> g_composer;

}  // namespace

std::filesystem::path SmsComposer()
{
    std::lock_guard guard(g_mutex);
    if (g_composer)
        return *g_composer;
    const char* fromEnvironment = std::getenv("TOVALU_SMS_COMPOSER");
    return fromEnvironment ? std::filesystem::path(fromEnvironment) : std::filesystem::path();
}

void SetSmsComposer(const std::filesystem::path& program)
{
    std::lock_guard guard(g_mutex);
    g_composer = program;
}

}  // namespace port::phone
