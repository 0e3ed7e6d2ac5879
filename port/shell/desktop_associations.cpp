/*
 * Makes a program the desktop's opener for file types by editing files under the user's data and
 * config homes. MakeOwnDefault first writes the desktop entry, then moves the program's id to the
 * front of the type's list; GiveBack takes the id out again, but only while it is still in front.
 * Both go through EditDefaults, which reads the list, hands the type's ids to a callback and
 * writes the file only when the callback changed them. Installing the MIME package ends in a
 * database update through a process-wide, replaceable updater kept behind a mutex.
 */
#include "port/shell/desktop_associations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "port/shell/mime_apps_list.h"
#include "port/win32/atomic_file.h"
#include "port/win32/process.h"

namespace fs = std::filesystem;

namespace port::shell {
namespace {

constexpr const char* kSeedPackageName = "tovalu-kxsfile.xml";

struct UpdaterSlot {
    std::mutex mutex;
    MimeDatabaseUpdater updater;
};

UpdaterSlot& TheUpdaterSlot()
{
    // A function-local static is built at first use, and thread-safely, so the slot is ready even
    // for a call made while other globals are still being set up.
    static UpdaterSlot slot;
    return slot;
}

std::optional<fs::path> FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= gives the entry after the last colon its turn. With "/a:/b" (5 characters) the turns
    // cover 0 to 2 and 3 to 5; start then becomes 6 and the loop ends.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, end - start);
        // Empty and relative entries are skipped, since their meaning would depend on the current
        // folder.
        if (!folder.empty() && folder[0] == '/') {
            const fs::path candidate = fs::path(folder) / program;
            struct stat info {};
            // stat follows links, so a link to a program counts. S_ISREG is needed because folders
            // usually pass the X_OK test too.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

void RunInstalledMimeDatabaseUpdater(const fs::path& mimeFolder)
{
    // The result of the start is not looked at, so a missing or failing updater does not make
    // InstallSeedMimeType fail.
    if (const auto program = FindOnPath("update-mime-database"))
        StartProcess(program->string(), {mimeFolder.string()}, HelperOutput());
}

void UpdateMimeDatabase(const fs::path& mimeFolder)
{
    MimeDatabaseUpdater updater;
    {
        // The updater is copied under the lock and called after it is released, so a slow one does
        // not hold up SetMimeDatabaseUpdater, and one that calls it does not deadlock.
        UpdaterSlot& slot = TheUpdaterSlot();
        std::lock_guard lock(slot.mutex);
        updater = slot.updater;
    }
    if (updater)
        updater(mimeFolder);
    else
        RunInstalledMimeDatabaseUpdater(mimeFolder);
}

std::string SeedMimePackage()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" + std::string(kSeedMimeType) + "\">\n"
           "    <comment>Tovalu seed file</comment>\n"
           "    <glob pattern=\"*.kxs\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// Writes the file unless it already holds exactly `content`. `changed` tells whether it wrote.
bool WriteIfDifferent(const fs::path& file, const std::string& content, bool& changed)
{
    changed = false;
    std::string current;
    std::string error;
    // Only a successful read of equal text skips the write; after any other read outcome the file
    // is written.
    if (ReadWholeFile(file, current, error) == ReadOutcome::Read && current == content)
        return true;
    if (!CreatePrivateFolders(file.parent_path(), error))
        return false;
    changed = ReplaceFileAtomically(file, content, error);
    return changed;
}

}  // namespace

void SetMimeDatabaseUpdater(MimeDatabaseUpdater updater)
{
    UpdaterSlot& slot = TheUpdaterSlot();
    std::lock_guard lock(slot.mutex);
    slot.updater = std::move(updater);
}

DesktopAssociations::DesktopAssociations(ShellPlaces places, std::string desktopId, DesktopEntry entry)
    : m_places(std::move(places)), m_desktopId(std::move(desktopId)), m_entry(std::move(entry))
{
}

std::optional<std::string> DesktopAssociations::CurrentDefault(std::string_view mimeType) const
{
    if (m_places.configHome.empty())
        return std::nullopt;
    std::string text;
    std::string error;
    if (ReadWholeFile(m_places.UserMimeApps(), text, error) != ReadOutcome::Read)
        return std::nullopt;
    // Only the first id counts: when it is malformed, a valid second one is not tried.
    const auto ids = MimeAppsList(text).DefaultApps(mimeType);
    if (ids.empty() || !IsValidDesktopId(ids.front()))
        return std::nullopt;
    return ids.front();
}

bool DesktopAssociations::IsOwnDefault(std::string_view mimeType) const
{
    // An empty optional never equals a string, so a missing entry, an unreadable list and a
    // malformed id all answer false here.
    return CurrentDefault(mimeType) == m_desktopId;
}

bool DesktopAssociations::IsInstalled(std::string_view desktopId) const
{
    return FindInstalledDesktopFile(m_places, desktopId).has_value();
}

bool DesktopAssociations::InstallDesktopEntry()
{
    if (m_places.dataHome.empty() || !IsValidDesktopId(m_desktopId))
        return false;
    const auto text = FormatDesktopEntry(m_entry);
    bool changed = false;
    // No text means the executable path could not be expressed in an Exec line; nothing is written
    // then.
    return text && WriteIfDifferent(m_places.UserApplications() / m_desktopId, *text, changed);
}

bool DesktopAssociations::InstallSeedMimeType()
{
    if (m_places.dataHome.empty())
        return false;
    bool changed = false;
    if (!WriteIfDifferent(m_places.UserMime() / "packages" / kSeedPackageName, SeedMimePackage(), changed))
        return false;
    // Rebuilding the database is needed only after a real write, so repeated calls with the
    // package in place start no process.
    if (changed)
        UpdateMimeDatabase(m_places.UserMime());
    return true;
}

bool DesktopAssociations::EditDefaults(
    std::string_view mimeType, const std::function<std::vector<std::string>(std::vector<std::string>)>& edit)
{
    if (m_places.configHome.empty())
        return false;
    const fs::path file = m_places.UserMimeApps();
    std::string text;
    std::string error;
    // A list that exists but cannot be read is left alone rather than replaced.
    if (ReadWholeFile(file, text, error) == ReadOutcome::Failed)
        return false;
    MimeAppsList list(text);
    const std::vector<std::string> before = list.DefaultApps(mimeType);
    const std::vector<std::string> after = edit(before);
    // An unchanged list counts as success without a write, so repeating MakeOwnDefault leaves the
    // file untouched.
    if (after == before)
        return true;
    list.SetDefaultApps(mimeType, after);
    return CreatePrivateFolders(file.parent_path(), error) &&
           ReplaceFileAtomically(file, list.Text(), error);
}

bool DesktopAssociations::MakeOwnDefault(std::string_view mimeType)
{
    // The entry goes first: the list must not name an id that has no desktop file behind it.
    if (!InstallDesktopEntry())
        return false;
    return EditDefaults(mimeType, [this](std::vector<std::string> ids) {
        // Erasing before inserting keeps the id from appearing twice: for own id t, the list a, t,
        // b becomes t, a, b.
        std::erase(ids, m_desktopId);
        ids.insert(ids.begin(), m_desktopId);
        return ids;
    });
}

bool DesktopAssociations::GiveBack(std::string_view mimeType, std::string_view previousId)
{
    if (!IsOwnDefault(mimeType))
        return false;
    // The own id is refused as the previous one, or it would be put straight back. An empty or
    // malformed previousId fails IsInstalled, so it needs no test of its own.
    const bool restorePrevious = previousId != m_desktopId && IsInstalled(previousId);
    return EditDefaults(mimeType, [&](std::vector<std::string> ids) {
        std::erase(ids, m_desktopId);
        // For own id t and previous id p, the list t, a, p becomes p, a. Without a restorable p,
        // the list t alone becomes empty, which removes the type's entry.
        if (restorePrevious) {
            std::erase(ids, std::string(previousId));
            ids.insert(ids.begin(), std::string(previousId));
        }
        return ids;
    });
}

}  // namespace port::shell
