#pragma once
// What the program asks the platform about itself: its type, its version, the program's own file,
// and the debug output channel.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace port {

// The platform type text. The player presents itself as a "PocketPC" handset on every machine,
// since its user interface is that handset's.
std::optional<std::wstring> QueryPlatformType();

// The operating system's major version as the program's version tests understand it (5).
std::optional<unsigned> QueryOsMajorVersion();

// The running program's file (from /proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutablePath();

// The machine's product name as its firmware gives it (DMI), spaces trimmed; empty when the
// system gives none or it is not printable ASCII.
std::string MachineProductName();

// The play session's debug log, a file of this name in the state folder.
inline constexpr const char* kDebugLogFileName = "session.log";

// True when TOVALU_DEBUG_TRACE is set to a non-empty value other than "0": debug traces and the
// play session's debug log are on.
bool DebugTraceEnabled();

// Writes one line of debug output to stderr when TOVALU_DEBUG_TRACE is set to a non-empty value
// other than "0"; otherwise drops it.
void OutputDebugText(std::string_view line);

}  // namespace port
