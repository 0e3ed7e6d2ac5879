#pragma once
// Helper programs the benchmarks run to their end (ffmpeg, xdotool, a second start of the player).
#include <optional>
#include <string>
#include <vector>

// The strings as a null-ended array of pointers for exec; valid while `strings` is unchanged.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// A close-on-exec pipe whose write end is numbered `lowestWriteFd` or above, so a child's dup2 of
// it onto a lower descriptor always happens. False (nothing left open) on failure.
bool PipeAbove(int lowestWriteFd, int& readEnd, int& writeEnd);

// Runs words[0] (looked up on PATH) with `environment` (NAME=value entries) and no input; its
// output and errors are appended to `log`. True when it exits with 0.
bool RunToEnd(std::vector<std::string> words, std::vector<std::string> environment, const std::string& log);

// The same, its output captured and its errors dropped; empty when it could not start or did not
// exit with 0.
std::optional<std::string> Capture(std::vector<std::string> words, std::vector<std::string> environment);

// ffmpeg's arguments (after the program) for the benchmarks' clip: a 640x480 test pattern at 25
// pictures a second and a 440 Hz stereo tone, `seconds` long, coded with `codecs` into `path`.
std::vector<std::string> TestClipArguments(int seconds, const std::vector<std::string>& codecs,
                                           const std::string& path);
