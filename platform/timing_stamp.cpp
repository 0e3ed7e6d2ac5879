/*
 * Opens the file anew for each stamp and closes it on return, so successive calls add lines in
 * order.
 */
#include "platform/timing_stamp.h"

#include <chrono>
#include <fstream>

namespace timing_stamp {

void AppendNow(const std::filesystem::path& file)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::ofstream out(file, std::ios::app);
    out << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
}

}  // namespace timing_stamp
