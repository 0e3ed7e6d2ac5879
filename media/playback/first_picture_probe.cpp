/*
 * Appends a time stamp to the file named in the environment.
 */
#include "media/playback/first_picture_probe.h"

#include <cstdlib>

#include "platform/timing_stamp.h"

namespace first_picture {

void Stamp()
{
    const char* file = std::getenv("TOVALU_FIRST_PICTURE");
    // An empty value counts as unset.
    if (file && *file)
        timing_stamp::AppendNow(file);
}

}  // namespace first_picture
