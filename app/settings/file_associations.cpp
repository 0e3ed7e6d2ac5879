/*
 * Claims file types for the player on the desktop and gives them back to the programs that had
 * them. An index picks one type in parallel tables of extensions and MIME types, and the extension
 * also names the registry value that keeps the previous handler's desktop id.
 * SaveForeignOpenCommands has to run before SetFileAssociation claims a type, since afterwards the
 * previous handler can no longer be read as the default. The desktop is reached through a shell
 * object made anew for each operation, by a replaceable factory.
 */
#include "app/settings/file_associations.h"

#include <mutex>
#include <optional>
#include <string>

#include "app/settings/config_key.h"
#include "port/win32/system_info.h"

const std::array<const wchar_t*, kAssocTypeCount> kAssocProgIds = {
    L"kxsfile", L"flvfile", L"avifile", L"mp4file", L"3gpfile", L"mkvfile", L"wmvfile", L"f4vfile"};
const std::array<const wchar_t*, kAssocTypeCount> kAssocExtensions = {
    L".kxs", L".flv", L".avi", L".mp4", L".3gp", L".mkv", L".wmv", L".f4v"};
const std::array<const char*, kAssocTypeCount> kAssocMimeTypes = {
    "application/x-kxs", "video/x-flv",      "video/x-msvideo", "video/mp4",
    "video/3gpp",        "video/x-matroska", "video/x-ms-wmv",  "video/x-f4v"};

namespace {

// A kept desktop id is plain ASCII; anything else is no id.
constexpr std::size_t kKeptIdMaxChars = 255;

struct FactorySlot {
    std::mutex mutex;
    AssociationShellFactory factory;
};

// A local static is built at first use, so the slot is ready even for a call made during static
// initialization.
FactorySlot& TheFactorySlot()
{
    static FactorySlot slot;
    return slot;
}

port::shell::DesktopAssociations MakeShell()
{
    AssociationShellFactory factory;
    {
        FactorySlot& slot = TheFactorySlot();
        std::lock_guard lock(slot.mutex);
        // The factory is copied under the lock and called after it is released, so a factory may
        // itself call SetAssociationShellFactory without a deadlock.
        factory = slot.factory;
    }
    if (factory)
        return factory();
    return port::shell::DesktopAssociations(port::shell::ShellPlaces::FromEnvironment(), kPlayerDesktopId,
                                            PlayerDesktopEntry(port::ExecutablePath()));
}

std::optional<std::string> AsciiText(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text) {
        // The lower bound also catches negative values where wchar_t is signed; without it they
        // would be cut down to some unrelated char.
        if (c <= 0 || c > 0x7E)
            return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

port::shell::DesktopEntry PlayerDesktopEntry(const std::filesystem::path& executable)
{
    port::shell::DesktopEntry entry{"Tovalu", executable, {}};
    for (std::size_t index = 1; index < kAssocTypeCount; ++index)
        entry.mimeTypes.emplace_back(kAssocMimeTypes[index]);
    entry.mimeTypes.emplace_back(kAssocMimeTypes[0]);
    return entry;
}

void SetFileAssociation(int index, bool restore)
{
    if (index < 0 || index >= static_cast<int>(kAssocTypeCount))
        return;
    const auto slot = static_cast<std::size_t>(index);
    port::shell::DesktopAssociations shell = MakeShell();
    if (!restore) {
        // The seed type exists only through the program's own MIME package.
        if (slot == 0)
            shell.InstallSeedMimeType();
        shell.MakeOwnDefault(kAssocMimeTypes[slot]);
        return;
    }
    std::string keptId;
    {
        CConfigKey key;
        if (const auto kept = key.ReadString(kAssocExtensions[slot], kKeptIdMaxChars)) {
            // An id that is missing, not ASCII or not valid leaves keptId empty, and the type is
            // then given back without a named successor.
            if (auto ascii = AsciiText(*kept); ascii && port::shell::IsValidDesktopId(*ascii))
                keptId = std::move(*ascii);
        }
    }
    shell.GiveBack(kAssocMimeTypes[slot], keptId);
}

void SaveForeignOpenCommands()
{
    // The kept openers of every type with one save of the registry file.
    WriteConfigValues([](CConfigKey& key) {
        if (!key.IsOpen())
            return key.OpenStatus();
        port::shell::DesktopAssociations shell = MakeShell();
        for (std::size_t index = 1; index < kAssocTypeCount; ++index) {
            const auto current = shell.CurrentDefault(kAssocMimeTypes[index]);
            // When the player is already the default, the id kept earlier must stay: overwriting
            // it with the player's own would lose the program to give the type back to.
            if (!current || *current == shell.DesktopId())
                continue;
            key.WriteString(kAssocExtensions[index], std::wstring(current->begin(), current->end()));
        }
        return ERROR_SUCCESS;
    });
}

void SetAssociationShellFactory(AssociationShellFactory factory)
{
    FactorySlot& slot = TheFactorySlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}
