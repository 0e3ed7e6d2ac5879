#pragma once
// The project's bitmap and string tables, standing in for the resources of a program file.
#include <cstdint>
#include <string>
#include <vector>

#include "port/ui/core/ui_types.h"

namespace ui {

// The project's bitmap table, standing in for bitmap resources: `argbPixels` are 0xAARRGGBB,
// row after row, width x height of them. Registering an id again replaces it.
void RegisterBitmapResource(UINT id, int width, int height, std::vector<std::uint32_t> argbPixels);
bool HasBitmapResource(UINT id);

// The project's string table (LoadFrame takes the window title from string `resourceId`).
void RegisterStringResource(UINT id, std::wstring text);
std::wstring LoadStringResource(UINT id);

}  // namespace ui
