#pragma once
// The first play of a started player against a later one: the player starts without a file, and
// after its first paint (and a pause standing for the user's reach for a file) gets the file
// handed to it by a second start, as a file manager would. The time from that hand-over to the
// play's first picture is taken; once the play has ended the same file is handed over again and
// timed the same way.
#include <optional>
#include <string>
#include <vector>

struct PlayTimes {
    double firstMs = 0;
    double secondMs = 0;
};

// environment: NAME=value entries; `clipMs`: how long the clip plays, waited for before the
// second hand-over. On failure, empty and `error` says why.
std::optional<PlayTimes> TimePlays(const std::string& player, const std::vector<std::string>& environment,
                                   const std::string& clip, int delayMs, int clipMs, const std::string& log,
                                   std::string& error);

// Writes a short 640x480 H.264 (Baseline) clip with AAC sound, `seconds` long, with the ffmpeg
// program; false when it cannot.
bool MakePlayClip(const std::string& path, int seconds, const std::string& log);
