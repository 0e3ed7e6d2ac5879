// The project's bitmap and string tables, and bitmaps loaded from the bitmap table.
#include "port/ui/core/resources.h"

#include <map>
#include <mutex>

#include "port/ui/core/dc.h"

namespace ui {
namespace {

struct BitmapResource {
    int width = 0;
    int height = 0;
    // Row by row from the top, width * height entries. The count is checked when a bitmap is
    // loaded, not when it is registered.
    std::vector<std::uint32_t> pixels;
};

// Guards both tables below; take it before calling either accessor.
std::mutex g_resourceMutex;
// The table is built on first use, so registering during static initialisation works in whatever
// order the program's statics are set up.
std::map<UINT, BitmapResource>& BitmapTable()
{
    static std::map<UINT, BitmapResource> table;
    return table;
}
std::map<UINT, std::wstring>& StringTable()
{
    static std::map<UINT, std::wstring> table;
    return table;
}

}  // namespace

void RegisterBitmapResource(UINT id, int width, int height, std::vector<std::uint32_t> argbPixels)
{
    std::lock_guard lock(g_resourceMutex);
    // Registering an id again replaces the earlier entry.
    BitmapTable()[id] = BitmapResource{width, height, std::move(argbPixels)};
}

bool HasBitmapResource(UINT id)
{
    std::lock_guard lock(g_resourceMutex);
    return BitmapTable().count(id) != 0;
}

void RegisterStringResource(UINT id, std::wstring text)
{
    std::lock_guard lock(g_resourceMutex);
    StringTable()[id] = std::move(text);
}

std::wstring LoadStringResource(UINT id)
{
    std::lock_guard lock(g_resourceMutex);
    auto found = StringTable().find(id);
    // Returns a copy made under the lock. An unknown id gives an empty string.
    return found == StringTable().end() ? std::wstring() : found->second;
}

}  // namespace ui

// ---- bitmaps from the table ---------------------------------------------------------------------

BOOL CBitmap::LoadBitmapW(UINT resourceId)
{
    ui::BitmapResource resource;
    {
        std::lock_guard lock(ui::g_resourceMutex);
        auto found = ui::BitmapTable().find(resourceId);
        if (found == ui::BitmapTable().end())
            return FALSE;
        // The entry is copied so that the lock can be dropped before the bitmap is built, and a
        // later registration under the same id cannot pull the pixels away.
        resource = found->second;
    }
    // Widening before the multiplication avoids int overflow. Too few pixels is a failure; surplus
    // ones are ignored.
    if (resource.width <= 0 || resource.height <= 0 ||
        resource.pixels.size() < static_cast<std::size_t>(resource.width) * resource.height)
        return FALSE;
    return CreateFromArgb(resource.width, resource.height, resource.pixels.data());
}
