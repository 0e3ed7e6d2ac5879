#pragma once
// One play of the player (the real program, on a display of the bench's own) with its processor
// time taken over a span of steady playing, in the window or in full screen.
#include <optional>
#include <string>
#include <vector>

struct ScreenRun {
    std::string player;
    std::string file;
    std::string display;  // ":N"
    std::vector<std::string> environment;  // NAME=value; the stamp variables and DISPLAY are added
    std::string log;                       // the player's output
    bool fullScreen = false;
    int settleMs = 1000;  // after the screen mode is reached, before the span
    int seconds = 20;     // the span measured
};

struct ScreenUsage {
    double cpuSeconds = 0;  // user + system over the span
    double wallSeconds = 0;
};

// Empty, with `error` saying why, when the player did not start, show a picture, go to full
// screen or keep playing through the span.
std::optional<ScreenUsage> MeasureScreenRun(const ScreenRun& run, std::string& error);
