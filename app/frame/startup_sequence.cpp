/*
 * Takes the start-up decisions in a fixed order and acts only through IStartupHost. A command-line
 * file is queued; without one the menu items are set and, on a first run, the default-player
 * question is posted. The playlist reload, the volume and the update check follow in both cases. A
 * firstRunState of 0 marks the first run.
 */
#include "app/frame/startup_sequence.h"

#include <cwctype>

#include "app/frame/app_messages.h"
#include "service/session/play_session_types.h"

bool IsSeedFilePath(const std::wstring& path)
{
    // A dot in a folder name does no harm: the text from there on includes the rest of the path
    // and cannot equal ".kxs".
    const auto dot = path.rfind(L'.');
    std::wstring extension = dot == std::wstring::npos ? path : path.substr(dot);
    for (auto& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return extension == L".kxs";
}

bool QueueCommandLineFile(const std::wstring& path, IStartupHost& host)
{
    if (IsSeedFilePath(path)) {
        host.QueuePlay(path, OPEN_SEED_FILE, PLAY_SOURCE_COMMAND_LINE);
        return true;
    }
    host.AddToLocalPlaylist(path);
    host.QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
    return false;
}

StartupOutcome RunStartupSequence(const std::wstring& commandLine, int& firstRunState,
                                  std::int64_t storedSoftVolume, IStartupHost& host)
{
    StartupOutcome outcome;
    if (!commandLine.empty()) {
        outcome.fromSeedFile = QueueCommandLineFile(commandLine, host);
    } else {
        if (firstRunState == 0)
            host.PostToFrame(WM_ASK_DEFAULT_PLAYER);
        host.SetRecmdMenuItems(true);
    }
    host.ReloadLocalPlaylist();
    // The first run keeps the device's own volume.
    if (firstRunState != 0)
        host.ApplySoftVolume(storedSoftVolume);
    const bool checkDue = host.IsUpdateCheckDue();
    if (firstRunState == 0) {
        // Changed only now, because the steps above still test for 0.
        firstRunState = 1;
        host.SaveFirstRunState(firstRunState);
        host.PostToFrame(WM_CHECK_UPDATE_SILENT);
    } else if (checkDue) {
        host.PostToFrame(WM_CHECK_UPDATE_SILENT);
    }
    return outcome;
}
