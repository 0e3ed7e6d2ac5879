#pragma once
#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with no value, removes) an environment variable for a scope, then puts it back.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, std::optional<std::string> value);
    // A null value removes the variable.
    ScopedEnvVar(const char* name, const char* value);
    ~ScopedEnvVar();
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace testsupport
