#pragma once
// The measuring hooks' stamps (TOVALU_FIRST_PAINT, TOVALU_FIRST_PICTURE): the steady clock's time
// since its epoch (CLOCK_MONOTONIC), in nanoseconds, appended to a file as one decimal line.
#include <filesystem>

namespace timing_stamp {

void AppendNow(const std::filesystem::path& file);

}  // namespace timing_stamp
