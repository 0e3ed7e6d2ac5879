#pragma once
// A development hook: with TOVALU_SNAPSHOT=file.png the program writes the emulated screen to
// that file once it shows what it was started for (the first pictures of the file it plays, or
// the logo), then closes itself. Screenshot tests and bug reports use it.
#include <optional>
#include <string>

class CSnapshotHook {
public:
    // Empty when the environment does not ask for a snapshot.
    static std::optional<std::string> RequestedPath();

    explicit CSnapshotHook(std::string path) : m_path(std::move(path)) {}

    // Called on every main-timer tick; true once the snapshot was taken (the caller then closes).
    // playing: a play runs and has shown pictures for at least `positionMs`.
    bool OnTick(bool expectingPlay, bool playing, int positionMs);
    bool Taken() const { return m_taken; }

private:
    std::string m_path;
    int m_idleTicks = 0;
    int m_playingTicks = 0;
    bool m_taken = false;
};
