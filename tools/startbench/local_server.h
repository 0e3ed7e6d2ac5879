#pragma once
// An Xvfb server of the bench's own on a free display number, ended with the object.
#include <sys/types.h>

#include <optional>
#include <string>

class VirtualDisplay {
public:
    // Empty when Xvfb cannot be found or does not come up within the bound.
    static std::optional<VirtualDisplay> Start();

    VirtualDisplay(VirtualDisplay&& other) noexcept;
    VirtualDisplay& operator=(VirtualDisplay&&) = delete;
    VirtualDisplay(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    // ":N", for DISPLAY.
    const std::string& Name() const { return m_name; }

private:
    VirtualDisplay(pid_t pid, std::string name) : m_pid(pid), m_name(std::move(name)) {}
    pid_t m_pid = -1;
    std::string m_name;
};
