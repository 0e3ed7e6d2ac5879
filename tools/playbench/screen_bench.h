#pragma once
// playbench --screen: the player's full-screen play against its windowed play (main.cpp).
#include <filesystem>
#include <string>

#include "tools/playbench/children.h"

struct ScreenBenchOptions {
    int seconds = 20;  // the span measured in each play
    int runs = 1;
    std::filesystem::path dir;  // the clip, the players' folders and logs
    std::filesystem::path player;
    std::string ffmpeg = "ffmpeg";
};

// Prints each run and the medians; 0 when every play was measured.
int RunScreenBench(const ScreenBenchOptions& options, ChildEnvironment& environment);
