#include "app/snapshot_hook.h"

#include <cstdio>
#include <cstdlib>

#include "port/ui/testing.h"

namespace {

// Pictures have been shown for a while: playing on two ticks in a row (half a second), past the
// first pictures.
constexpr int kPlayedMs = 400;
constexpr int kPlayingTicks = 2;
// Without a file the logo is up after the first ticks.
constexpr int kLogoTicks = 2;

}  // namespace

std::optional<std::string> CSnapshotHook::RequestedPath()
{
    const char* path = std::getenv("TOVALU_SNAPSHOT");
    if (!path || !*path)
        return std::nullopt;
    return std::string(path);
}

bool CSnapshotHook::OnTick(bool expectingPlay, bool playing, int positionMs)
{
    if (m_taken)
        return false;
    m_playingTicks = playing ? m_playingTicks + 1 : 0;
    const bool ready = expectingPlay ? (m_playingTicks >= kPlayingTicks && positionMs >= kPlayedMs)
                                     : ++m_idleTicks >= kLogoTicks;
    if (!ready)
        return false;
    if (!ui::testing::GrabHandsetScreen(m_path))
        std::fprintf(stderr, "snapshot: cannot write %s\n", m_path.c_str());
    m_taken = true;
    return true;
}
