#pragma once
// What the player's command line asks for before anything starts: a play (the one argument is
// the file), the usage, or nothing known.
#include <string>

enum class StartAction { Run, ShowUsage, UnknownOption };

struct StartChoice {
    StartAction action = StartAction::Run;
    std::string unknownOption;  // the first argument taken for an unknown option
};

// -h and --help ask for the usage; any other argument that starts with "-" is an unknown option.
// The first such argument decides.
StartChoice ChooseStartAction(int argc, const char* const* argv);

// The usage: the command line, the keys, the settings and the folders.
std::string UsageText();

// Said on stderr when there is no display to show the window on.
std::string NoDisplayText();
