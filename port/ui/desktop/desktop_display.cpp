// The display check, from the environment the platform plugins read.
#include "port/ui/desktop/desktop_display.h"

#include <cstdlib>

namespace ui {
namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool HasDisplay()
{
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

}  // namespace ui
