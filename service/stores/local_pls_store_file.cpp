// Loading and writing the local playlist's file; the list operations are in local_pls_store.cpp.
#include "service/stores/local_pls_store.h"

#include <utility>

#include <tinyxml.h>

#include "platform/system.h"
#include "port/win32/atomic_file.h"
#include "service/stores/store_paths.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

// Delegates, so the default folder goes through the same Load as an explicit one.
CLocalPlsStore::CLocalPlsStore() : CLocalPlsStore(store::DataFolder()) {}

// The list is ready when the constructor returns. Load may already write here, after recovering a
// plain copy or dropping entries.
CLocalPlsStore::CLocalPlsStore(std::filesystem::path folder) : m_folder(std::move(folder))
{
    Load();
}

// Gives changes whose earlier write failed one last try; the result is ignored.
CLocalPlsStore::~CLocalPlsStore()
{
    Flush();
}

// Does not count as a change, so an empty default list is not written until something is added or
// altered.
void CLocalPlsStore::UseDefaultDocument()
{
    m_document = std::make_unique<TiXmlDocument>();
    store::ParseXml(kDefaultLocalPlaylistXml, *m_document);
}

void CLocalPlsStore::Load()
{
    // m_file stays empty on this path, so the save block is what keeps Flush from writing to an
    // empty path.
    if (m_folder.empty()) {
        // No home folder: keep the list for this run only.
        DebugTrace("local playlist: no data folder, nothing will be saved");
        UseDefaultDocument();
        m_loadOutcome = store::LoadOutcome::Unreadable;
        m_loadProblem = "no data folder";
        m_saveBlocked = true;
        return;
    }
    m_file = m_folder / kLocalPlaylistFileName;
    const fs::path plain = m_folder / kLocalPlaylistPlainFileName;
    store::LoadResult loaded = store::LoadScrambledXml(m_file, kMaxLocalPlaylistBytes);
    m_loadOutcome = loaded.outcome;
    m_loadProblem = loaded.problem;
    bool recovered = false;
    switch (loaded.outcome) {
    case store::LoadOutcome::Loaded:
        m_document = std::make_unique<TiXmlDocument>();
        if (!store::ParseXml(loaded.text, *m_document)) {
            // The text was read but not parsed. The list starts empty, and blocking saves keeps
            // that empty list from replacing the file.
            UseDefaultDocument();
            m_saveBlocked = true;
            break;
        }
        // An earlier version's plain copy; the scrambled file is the one in use.
        store::RemoveEarlierVersionFile(plain);
        break;
    case store::LoadOutcome::MovedAside:
        DebugTrace("local playlist: %s", loaded.problem.c_str());
        [[fallthrough]];
    case store::LoadOutcome::Missing:
        // A plain copy next to a missing or torn file is what an earlier version leaves when it
        // died between deleting the old file and writing the new one: it is the newest list.
        recovered = LoadPlainLeftover();
        if (!recovered)
            UseDefaultDocument();
        break;
    case store::LoadOutcome::Unreadable:
        DebugTrace("local playlist: %s; it will not be overwritten", loaded.problem.c_str());
        UseDefaultDocument();
        m_saveBlocked = true;
        break;
    }
    bool dropped = false;
    {
        // The lock ends with this block because Flush takes m_flushMutex before m_lock.
        CAutoLock lock(m_lock);
        if (Playlist())
            dropped = DropMissingLocked();
    }
    if (recovered || dropped) {
        // The plain copy goes only after its content has been written to the scrambled file. When
        // the write fails it stays and can be recovered at a later start.
        if (Flush() && recovered)
            store::RemoveEarlierVersionFile(plain);
    }
}

// Builds the document aside and replaces m_document only once every check has passed, so on false
// the caller still has to supply a default.
bool CLocalPlsStore::LoadPlainLeftover()
{
    const fs::path plain = m_folder / kLocalPlaylistPlainFileName;
    std::string content;
    std::string error;
    const port::FileRead read = port::ReadRegularFile(plain, kMaxLocalPlaylistBytes, content, error);
    if (read == port::FileRead::Missing)
        return false;
    if (read != port::FileRead::Read) {
        DebugTrace("local playlist: %s", error.c_str());
        return false;
    }
    content = store::WithLfLineEnds(content);
    auto document = std::make_unique<TiXmlDocument>();
    std::string problem;
    if (!store::ParseCheckedXml(content, store::kMaxStoreDepth, *document, problem) ||
        !document->FirstChildElement("morva")) {
        DebugTrace("local playlist: %s is not a playlist (%s), left as it is", plain.string().c_str(),
                   problem.empty() ? "no morva element" : problem.c_str());
        return false;
    }
    m_document = std::move(document);
    CAutoLock lock(m_lock);
    // Without this Flush would see equal counters and return true without writing, and Load would
    // then delete the plain copy, the only one holding the list.
    MarkChanged();
    return true;
}

// Null when there is no document, no morva element or no playlist in it. The pointer belongs to
// m_document, so use it only while m_lock is held.
TiXmlElement* CLocalPlsStore::Playlist()
{
    if (!m_document)
        return nullptr;
    TiXmlElement* root = m_document->FirstChildElement("morva");
    return root ? root->FirstChildElement("playlist") : nullptr;
}

void CLocalPlsStore::MarkChanged()
{
    ++m_changes;
}

bool CLocalPlsStore::IsDirty() const
{
    CAutoLock lock(m_lock);
    return m_changes != m_written;
}

void CLocalPlsStore::WriteThrough(bool changed)
{
    if (changed)
        Flush();
}

// Prints the document under m_lock but writes the file after releasing it, so list operations do
// not wait for the disk. A second caller waits on m_flushMutex and then finds its change already
// written or writes it itself.
bool CLocalPlsStore::Flush()
{
    std::lock_guard<std::mutex> oneWriter(m_flushMutex);
    std::string text;
    std::uint64_t version = 0;
    {
        CAutoLock lock(m_lock);
        // Tested before the save block, so a blocked store without changes still reports success.
        if (m_changes == m_written)
            return true;
        if (m_saveBlocked || !m_document)
            return false;
        text = store::PrintedXml(*m_document);
        version = m_changes;
    }
    std::string error;
    if (!store::SaveScrambledText(m_file, text, error)) {
        if (m_saveFailures.IsNew(error))
            DebugTrace("local playlist: not saved: %s", error.c_str());
        return false;
    }
    m_saveFailures.Saved();
    CAutoLock lock(m_lock);
    // Records the version that was printed, not the current m_changes. If version 5 was printed
    // and a change during the write made it 6, m_written becomes 5 and the store stays dirty.
    m_written = version;
    return true;
}
