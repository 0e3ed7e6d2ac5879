#pragma once
// What the player's command line asks for before anything starts: a play (the one argument is
// the file), the usage, or nothing known.
#include <filesystem>
#include <string>

enum class StartAction { Run, ShowUsage, UnknownOption };

struct StartChoice {
    StartAction action = StartAction::Run;
    std::string unknownOption;  // the first argument taken for an unknown option
};

// -h and --help ask for the usage; any other argument that starts with "-" is an unknown option.
// The first such argument decides.
StartChoice ChooseStartAction(int argc, const char* const* argv);

// The file named on the command line as every later step takes it: a relative path made absolute
// against `workingFolder` (the folder this start runs in, which a running player handed the file
// does not share), "." and ".." taken out where the shorter path names the same file. A URL
// ("scheme://...") and an empty text stay as they are, and so does a relative path when the
// working folder is unknown. Bytes that are not UTF-8 are kept.
std::wstring ResolveCommandLineFile(const std::wstring& argument, const std::filesystem::path& workingFolder);

// The folder this process runs in; empty when it cannot be read (it was removed).
std::filesystem::path StartingFolder();

// The usage: the command line, the keys, the settings and the folders.
std::string UsageText();

// Said on stderr when there is no display to show the window on.
std::string NoDisplayText();
