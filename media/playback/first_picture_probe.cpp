#include "media/playback/first_picture_probe.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace first_picture {

void Stamp()
{
    const char* file = std::getenv("TOVALU_FIRST_PICTURE");
    if (!file || !*file)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::ofstream out(file, std::ios::app);
    out << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
}

}  // namespace first_picture
