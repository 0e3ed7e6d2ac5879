/*
 * Swaps one environment variable for the life of an object: the old value is saved before the new
 * one is applied.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace testsupport {

namespace {

void Apply(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

// Only the pointer to the name is kept, so the name must outlive the object.
ScopedEnvVar::ScopedEnvVar(const char* name, std::optional<std::string> value) : m_name(name)
{
    if (const char* old = std::getenv(name))
        m_old = old;
    Apply(m_name, value);
}

ScopedEnvVar::ScopedEnvVar(const char* name, const char* value)
    : ScopedEnvVar(name, value ? std::optional<std::string>(value) : std::nullopt)
{
}

ScopedEnvVar::~ScopedEnvVar() { Apply(m_name, m_old); }

}  // namespace testsupport
