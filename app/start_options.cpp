/*
 * Turns the command line into a start choice and a full file name, and holds the usage and
 * no-display texts. ChooseStartAction looks at options alone; the file argument is for
 * ResolveCommandLineFile, which takes the working folder as a parameter, such as the one
 * StartingFolder returns. An empty folder means unknown, and a relative name then passes through
 * unchanged. File system errors go into an error_code and select a fallback instead of throwing.
 */
#include "app/start_options.h"

#include <string_view>
#include <system_error>

#include "port/win32/file_names.h"

namespace {

namespace fs = std::filesystem;

// Plain ranges rather than the library's letter test, whose answer depends on the locale; a URL
// scheme has ASCII letters only.
bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// "scheme://..." with a scheme of a letter and then letters, digits, "+", "-" or ".".
bool IsUrl(std::wstring_view text)
{
    const std::size_t separator = text.find(L"://");
    if (separator == std::wstring_view::npos || separator == 0 || !IsAsciiLetter(text.front()))
        return false;
    for (const wchar_t c : text.substr(1, separator - 1)) {
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    return true;
}

}  // namespace

StartChoice ChooseStartAction(int argc, const char* const* argv)
{
    // Starts at 1 because entry 0 is the program's name. File arguments are passed over, not
    // counted, so an option after the file still decides: "a.mp4 --help" shows the usage.
    for (int i = 1; i < argc && argv; ++i) {
        // A null entry is read as empty text, since a string_view must not be built from a null
        // pointer.
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "-h" || argument == "--help")
            return {StartAction::ShowUsage, {}};
        // A lone "-" lands here too. A file whose name starts with a dash can be given as
        // "./-a.mp4", as only the first character is looked at.
        if (!argument.empty() && argument.front() == '-')
            return {StartAction::UnknownOption, std::string(argument)};
    }
    // The default choice: Run, with no unknown option.
    return {};
}

std::wstring ResolveCommandLineFile(const std::wstring& argument, const fs::path& workingFolder)
{
    // A URL must leave before the path steps, because normalising would fold the "//" after its
    // scheme into one slash.
    if (argument.empty() || IsUrl(argument))
        return argument;
    const fs::path given = port::PathFromWide(argument);
    // Joining to an empty or relative folder would still give a relative path, which would mean
    // another file in a process running elsewhere.
    if (!given.is_absolute() && !workingFolder.is_absolute())
        return argument;
    const fs::path absolute = given.is_absolute() ? given : workingFolder / given;
    // Works on the text alone, without looking at the disk: "/v/./a.mp4" and "/v/x/../a.mp4" both
    // become "/v/a.mp4".
    const fs::path shorter = absolute.lexically_normal();
    if (shorter.native() == absolute.native())
        return port::WideFromPath(absolute);
    // ".." after a linked folder goes back from where the link points, not to the folder the text
    // names before it: the shorter path only when it leads to the same file.
    std::error_code error;
    // With "/v/link" pointing to "/m/films", "/v/link/../a.mp4" opens "/m/a.mp4" while the shorter
    // text names "/v/a.mp4", so the long form stays. equivalent also answers false when it fails,
    // as for a file that does not exist, and the long form stays then too.
    return port::WideFromPath(fs::equivalent(shorter, absolute, error) ? shorter : absolute);
}

fs::path StartingFolder()
{
    // The overload with an error_code reports a removed folder here instead of throwing during
    // start-up.
    std::error_code error;
    fs::path folder = fs::current_path(error);
    return error ? fs::path() : folder;
}

std::string UsageText()
{
    // The compiler joins these pieces into one string, so each line needs its own "\n". The
    // options listed are the two spellings ChooseStartAction accepts; an option added there needs
    // its line here, and a changed key, variable or folder has to be changed in this text by hand.
    return "Usage: orvental [FILE]\n"
           "       orvental --help\n"
           "\n"
           "Plays FILE, a media file (MP4, 3GP, F4V, FLV, AVI, WMV, Matroska) or a .kxs seed file, in a\n"
           "window that shows the handset's screen; without FILE it shows its logo. A second start hands\n"
           "FILE to the player already running, brings its window to the front and ends. A FILE that is\n"
           "no file it can open (a URL, a folder) gets the open-failure line in the window.\n"
           "Ctrl+C, SIGTERM and SIGHUP end the player as closing its window does. When the display\n"
           "goes away, it ends its play, saves what a close saves and ends with status 1.\n"
           "\n"
           "Options:\n"
           "  -h, --help          show this help and exit\n"
           "\n"
           "Keys (the handset's keys on the keyboard):\n"
           "  F1                  first soft key: the options menu (again: closes it)\n"
           "  F2                  second soft key: the menu bar's right button (play, stop or cancel)\n"
           "  Space, Return       the action key: play or pause\n"
           "  F8 (*)              full screen on or off while a video plays\n"
           "  F9 (#)              mute or unmute\n"
           "  left, right         seek 5 s back or forward while a file plays; presses add up\n"
           "  up, down            volume up or down (in the list: move in the list)\n"
           "  0                   the exit question\n"
           "  1                   the local playlist, or the file picker when the playlist is empty\n"
           "  3, 9                the previous or next file of the local playlist\n"
           "  7                   the recent plays\n"
           "  arrows, Return      move in an open menu or dialog and choose; Escape closes it (in a\n"
           "                      dialog as its back or cancel soft key does); in a message box the\n"
           "                      arrows move between its buttons and Return answers the one\n"
           "                      highlighted, and F1 and F2 answer as its soft keys read\n"
           "  Tab, Shift+Tab      the next or previous field of a dialog (up and down do the same)\n"
           "The mouse is the touch screen: tap the picture to play or pause, double-tap it for full\n"
           "screen, tap the soft keys on the menu bar and the items of a menu (a tap on an item with a\n"
           "submenu opens it). The control panel under the picture plays, pauses, mutes, sets the volume\n"
           "and turns full screen; the slider above it seeks; a tap on the panel's time opens the\n"
           "time-seek dialog. Lists and the file picker scroll with a drag, the mouse wheel or their scroll\n"
           "bar, dialogs with the wheel. The window can be resized; the screen keeps its shape.\n"
           "\n"
           "Settings (environment):\n"
           "  TOVALU_SCREEN_DPI=192|96   the 480x640 screen, or the 240x320 one; without it the player\n"
           "                             shows the 480x640 screen when the desktop has room for it at\n"
           "                             its own size (480x680 available, a title bar included), else\n"
           "                             the 240x320 one\n"
           "  TOVALU_SCREEN_ORIENTATION=90|270\n"
           "                             the handset's screen turned to landscape\n"
           "  TOVALU_AUDIO=null          sound to a silent device that keeps real time (used by itself\n"
           "                             when no sound device opens)\n"
           "  TOVALU_DEBUG_TRACE=1       debug traces to stderr, and the play session's debug log\n"
           "                             (session.log in the state folder), which also keeps what\n"
           "                             the URL opener and the message composer print\n"
           "  TOVALU_FIRST_PAINT=FILE    appends the time of the first paint to FILE (startbench)\n"
           "  TOVALU_FIRST_PICTURE=FILE  appends the time of each play's first picture to FILE\n"
           "  TOVALU_TEST=1              a test run: the service address comes from test.xml in the data\n"
           "                             folder, connections go to 127.0.0.0/8 only, and the desktop's\n"
           "                             session bus is left alone\n"
           "  TOVALU_URL_OPENER=PROGRAM  opens the service's pages and the help page (default xdg-open)\n"
           "  TOVALU_SMS_COMPOSER=PROGRAM\n"
           "                             the message composer the friend recommendation starts\n"
           "  QT_QPA_PLATFORM=offscreen  run without a display\n"
           "\n"
           "The online service:\n"
           "  The service's address is the setting kept in config3.xml in the data folder; with\n"
           "  TOVALU_TEST set, test.xml there names it instead (servicedouble --write-test-xml writes\n"
           "  one). The registry file's strings under Software\\STRAVO\\Config name the service's pages:\n"
           "  \"StartPageUrl\" (video navigation), \"SearchEndpoint\" (video search) and \"DownloadPageUrl\"\n"
           "  (the friend recommendation's download page).\n"
           "\n"
           "Folders (XDG):\n"
           "  $XDG_DATA_HOME/tovalu                 stores (default ~/.local/share/tovalu)\n"
           "  $XDG_CONFIG_HOME/tovalu/registry.reg  the settings (default ~/.config/tovalu)\n"
           "  $XDG_CACHE_HOME/tovalu                caches (default ~/.cache/tovalu)\n"
           "  $XDG_STATE_HOME/tovalu                debug logs (default ~/.local/state/tovalu)\n";
}

std::string NoDisplayText()
{
    // Both lines carry the program's name, so they can be told apart from other output on stderr,
    // and the text ends with its own line break.
    return "orvental: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
           "orvental: QT_QPA_PLATFORM=offscreen runs it without one.\n";
}
