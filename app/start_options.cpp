#include "app/start_options.h"

#include <string_view>

StartChoice ChooseStartAction(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && argv; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "-h" || argument == "--help")
            return {StartAction::ShowUsage, {}};
        if (!argument.empty() && argument.front() == '-')
            return {StartAction::UnknownOption, std::string(argument)};
    }
    return {};
}

std::string UsageText()
{
    return "Usage: orvental [FILE]\n"
           "       orvental --help\n"
           "\n"
           "Plays FILE, a media file (MP4, 3GP, F4V, FLV, AVI, WMV, Matroska) or a .kxs seed file, in a\n"
           "window that shows the handset's screen; without FILE it shows its logo. A second start hands\n"
           "FILE to the player already running and ends.\n"
           "\n"
           "Options:\n"
           "  -h, --help          show this help and exit\n"
           "\n"
           "Keys (the handset's keys on the keyboard):\n"
           "  F1                  first soft key: the options menu\n"
           "  F2                  second soft key: the menu bar's right button (play, stop or cancel)\n"
           "  Space               the action key: play or pause\n"
           "  Return              play or pause\n"
           "  F8 (*)              full screen on or off while a video plays\n"
           "  arrows, Return      move in an open menu and choose; Escape closes it\n"
           "  digits, F9 (#)      handset keys the player does not use yet\n"
           "The mouse is the touch screen: tap the picture to play or pause, double-tap it for full\n"
           "screen, tap the soft keys on the menu bar. The window can be resized; the screen keeps its\n"
           "shape.\n"
           "\n"
           "Settings (environment):\n"
           "  TOVALU_SCREEN_DPI=192      the 480x640 screen instead of 240x320\n"
           "  TOVALU_AUDIO=null          sound to a silent device that keeps real time (used by itself\n"
           "                             when no sound device opens)\n"
           "  TOVALU_DEBUG_TRACE=1       debug traces to stderr\n"
           "  QT_QPA_PLATFORM=offscreen  run without a display\n"
           "\n"
           "Folders (XDG):\n"
           "  $XDG_DATA_HOME/tovalu                 stores (default ~/.local/share/tovalu)\n"
           "  $XDG_CONFIG_HOME/tovalu/registry.reg  the settings (default ~/.config/tovalu)\n"
           "  $XDG_CACHE_HOME/tovalu                caches (default ~/.cache/tovalu)\n"
           "  $XDG_STATE_HOME/tovalu                debug logs (default ~/.local/state/tovalu)\n";
}

std::string NoDisplayText()
{
    return "orvental: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
           "orvental: QT_QPA_PLATFORM=offscreen runs it without one.\n";
}
