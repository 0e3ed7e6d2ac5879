#pragma once
// The part of the main window's creation that decides what happens first: the file given on the
// command line (or handed over by a second start), the first-run questions, the stored software
// volume and the silent update check. Works through a small host so it runs without a window.
#include <cstdint>
#include <string>

#include "port/win32/types.h"

class IStartupHost {
public:
    virtual ~IStartupHost() = default;
    virtual void QueuePlay(const std::wstring& url, int type, int source) = 0;
    virtual void AddToLocalPlaylist(const std::wstring& path) = 0;
    virtual void PostToFrame(UINT message) = 0;
    virtual void SetRecmdMenuItems(bool add) = 0;
    virtual void ReloadLocalPlaylist() = 0;
    // The stored "nSoftVolume" as read; the volume bounds it.
    virtual void ApplySoftVolume(std::int64_t storedLevel) = 0;
    virtual bool IsUpdateCheckDue() = 0;
    // Stores the first-run state ("bfilerelate").
    virtual void SaveFirstRunState(int state) = 0;
};

// Play-request sources.
enum : int { PLAY_SOURCE_COMMAND_LINE = 1, PLAY_SOURCE_RECENT = 2, PLAY_SOURCE_RECOMMENDED = 3, PLAY_SOURCE_LOCAL = 4 };

// A seed file by its extension: the text from the last "." on (the whole text without one),
// compared in lower case with ".kxs".
bool IsSeedFilePath(const std::wstring& path);

// Queues a command line's file: a seed file as an online request, anything else as a local file
// that also joins the local playlist. Returns true for a seed file.
bool QueueCommandLineFile(const std::wstring& path, IStartupHost& host);

struct StartupOutcome {
    bool fromSeedFile = false;
};

// Runs the start-up steps in order. firstRunState is the settings' "bfilerelate" value, updated
// (and stored through the host) on the first run.
StartupOutcome RunStartupSequence(const std::wstring& commandLine, int& firstRunState,
                                  std::int64_t storedSoftVolume, IStartupHost& host);
