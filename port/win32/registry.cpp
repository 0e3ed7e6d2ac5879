/*
 * Keeps a tree of keys and values in memory behind Windows-style registry calls and mirrors it to
 * one text file. Each call locks the registry, turns the caller's handle into a key through
 * Resolve, works on the tree, and after a change calls Save. Save rewrites the whole file at once,
 * unless the calling thread is inside a RegistryBatch, which puts the write off until its
 * outermost EndBatch. A change stays in memory even when writing it fails; the caller learns of
 * that from the returned status. The Reg functions at the end pass their arguments to one
 * process-wide registry, created on first use.
 */
#include "port/win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "port/win32/atomic_file.h"
#include "port/win32/folders.h"
#include "port/win32/corrupt_copy.h"
#include "port/win32/registry_text.h"
#include "port/win32/registry_tree.h"
#include "port/win32/never_destroyed.h"
#include "port/win32/save_failures.h"

namespace fs = std::filesystem;

namespace port {

using namespace registry_detail;

namespace {

// Handle ids are unique across all Registry objects, so a handle of one is never taken for a
// key of another. They start far from the predefined roots.
std::atomic<std::uintptr_t> g_nextKeyHandle{0x1000};

}  // namespace

// -------------------------------------------------------------------------------------------------

struct Registry::Impl {
    // Runs without the mutex: no other thread can reach the object before its constructor returns.
    explicit Impl(fs::path registryFile) : file(std::move(registryFile)), roots(MakeEmptyRoots())
    {
        Load();
    }

    // Guards every member below. The methods of Impl do not lock it themselves; apart from
    // construction, their callers hold it. Where the global registry's mutex is needed too, that
    // one is taken first.
    mutable std::mutex mutex;
    fs::path file;  // empty: kept in memory only
    RootKeys roots;
    // Holds a share in each opened key, so a key deleted from the tree lives on until its handles
    // are closed, and Resolve can tell a deleted key from an unknown handle.
    std::unordered_map<std::uintptr_t, std::shared_ptr<Key>> openKeys;
    // Empty unless the last load met a problem; a missing file is none.
    std::string loadProblem;
    // Set when the file on disk could neither be read nor moved aside: writing would destroy it.
    bool saveBlocked = false;
    SaveFailureNotes saveFailures;
    // Counts attempts, failed ones included; saves skipped for want of a file or because saving is
    // blocked do not count.
    std::uint64_t fileWrites = 0;
    // The threads inside a RegistryBatch: how deep, and whether they changed anything since.
    struct OpenBatch {
        int depth = 0;
        bool changed = false;
    };
    // Keyed by thread, so one thread's batch does not hold back another's saves. Such a save
    // writes the whole tree, and with it whatever the batching thread has changed so far.
    std::unordered_map<std::thread::id, OpenBatch> batches;

    // Expects empty roots and a cleared saveBlocked, since it only fills the one and sets the
    // other. In every case but a successful parse the roots stay empty.
    void Load()
    {
        RemoveLeftoverTemporaries(file);
        std::string content;
        std::string error;
        switch (ReadRegularFile(file, Registry::kMaxFileBytes, content, error)) {
        case FileRead::Missing:
            return;
        case FileRead::NotAFile:
            // Someone put it there: renaming a FIFO could cut off whatever feeds it, and saving
            // would replace it with our file. It stays; the user is told and decides.
            ReportLoadProblem(error + "; starting empty, changes will not be saved");
            saveBlocked = true;
            return;
        case FileRead::Failed:
            ReportLoadProblem(error + "; changes will not be saved");
            saveBlocked = true;
            return;
        case FileRead::TooLarge:
            MoveAside(error);
            return;
        case FileRead::Read:
            break;
        }
        // Parsed into a tree of its own, so that a file that breaks off halfway leaves no partial
        // content in roots.
        RootKeys loaded = MakeEmptyRoots();
        const auto failure = ParseRegistry(content, loaded);
        if (!failure) {
            roots = std::move(loaded);
            return;
        }
        MoveAside(file.string() + " line " + std::to_string(failure->line) + ": " + failure->reason);
    }

    // Once the unreadable file has another name, the next save can write to the old one without
    // destroying anything. If the renaming fails, saving is blocked instead.
    void MoveAside(std::string problem)
    {
        std::string error;
        if (const auto aside = MoveAsideUnderFreeName(file, error)) {
            problem += "; moved to " + aside->string() + ", starting empty";
        } else {
            problem += "; " + error + ", changes will not be saved";
            saveBlocked = true;
        }
        ReportLoadProblem(problem);
    }

    void ReportLoadProblem(const std::string& problem)
    {
        loadProblem = problem;
        std::fprintf(stderr, "registry: %s\n", problem.c_str());
    }

    // Points the registry at another file without replacing the object. Handles opened before stay
    // in openKeys; Resolve refuses those whose key is marked deleted, so they cannot change a tree
    // that is no longer saved. Open batches are kept too: one that has already changed something
    // writes to the new file when it ends.
    void Reload(fs::path newFile)
    {
        for (const auto& root : roots)
            root->MarkDeleted();
        roots = MakeEmptyRoots();
        file = std::move(newFile);
        // Cleared before Load, which sets these only when something goes wrong; a problem with the
        // old file would otherwise cling to the new one.
        loadProblem.clear();
        saveBlocked = false;
        saveFailures.Saved();
        if (!file.empty())
            Load();
    }

    // After a change: written now, or when the changing thread's batch ends.
    LONG Save()
    {
        // Inside a batch success only means that the change was noted; a failed write shows up in
        // the result of EndBatch.
        if (const auto batch = batches.find(std::this_thread::get_id()); batch != batches.end()) {
            batch->second.changed = true;
            return ERROR_SUCCESS;
        }
        return Write();
    }

    // Writes the whole tree. Success without a file, as there is nothing to write; an error while
    // saving is blocked, though the change stays in memory.
    LONG Write()
    {
        if (file.empty())
            return ERROR_SUCCESS;
        if (saveBlocked)
            return ERROR_WRITE_FAULT;
        ++fileWrites;
        std::string error;
        if (!ReplaceFileAtomically(file, FormatRegistry(roots), error)) {
            // Settings are saved every few seconds: each kind of failure is said once.
            if (saveFailures.IsNew(error))
                std::fprintf(stderr, "registry: %s\n", error.c_str());
            return ERROR_WRITE_FAULT;
        }
        saveFailures.Saved();
        return ERROR_SUCCESS;
    }

    // The index serves for kRoots and for roots alike, so both must keep the same order.
    static std::optional<std::size_t> RootIndex(HKEY key)
    {
        const auto id = reinterpret_cast<std::uintptr_t>(key);
        for (std::size_t i = 0; i < kRoots.size(); ++i) {
            if (kRoots[i].handle == id)
                return i;
        }
        return std::nullopt;
    }

    // Sets `key` only on success. A handle that was not opened or is already closed gives
    // ERROR_INVALID_HANDLE, one whose key has since been deleted ERROR_FILE_NOT_FOUND.
    LONG Resolve(HKEY handle, std::shared_ptr<Key>& key) const
    {
        if (const auto root = RootIndex(handle)) {
            key = roots[*root];
            return ERROR_SUCCESS;
        }
        const auto found = openKeys.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == openKeys.end())
            return ERROR_INVALID_HANDLE;
        if (found->second->deleted)
            return ERROR_FILE_NOT_FOUND;
        key = found->second;
        return ERROR_SUCCESS;
    }

    // Each call for a key that is not a root makes a new handle, even for a key already open: two
    // opens may give 0x1000 and 0x1001, and each needs its own CloseKey.
    HKEY OpenHandle(HKEY parent, const std::shared_ptr<Key>& key)
    {
        // The roots are their own handles, as on the platform.
        if (const auto root = RootIndex(parent); root && key == roots[*root])
            return parent;
        // Relaxed order is enough: the ids only have to differ, and the map is guarded by the
        // mutex.
        const std::uintptr_t id = g_nextKeyHandle.fetch_add(1, std::memory_order_relaxed);
        openKeys.emplace(id, key);
        return reinterpret_cast<HKEY>(id);
    }
};

Registry::Registry(fs::path file) : m_impl(std::make_unique<Impl>(std::move(file))) {}

Registry::~Registry() = default;

namespace {

struct GlobalRegistry {
    std::mutex mutex;
    std::unique_ptr<Registry> registry;
};

// Not destroyed at exit, so threads still running then, and destructors of static objects, can go
// on using the registry.
GlobalRegistry& TheGlobalRegistry()
{
    static NeverDestroyed<GlobalRegistry> global;
    return global.Get();
}

// Without a configuration folder the path is empty, which keeps the registry in memory only.
fs::path DefaultRegistryFile()
{
    const fs::path folder = GetProgramFolder(FolderKind::Config);
    return folder.empty() ? fs::path() : folder / "registry.reg";
}

}  // namespace

// The first call loads the file while holding the lock, so other threads wait for a fully loaded
// registry.
Registry& Registry::Global()
{
    GlobalRegistry& global = TheGlobalRegistry();
    std::lock_guard lock(global.mutex);
    if (!global.registry)
        global.registry = std::make_unique<Registry>(DefaultRegistryFile());
    return *global.registry;
}

// Called before the first use of Global, it keeps the default file from being read at all.
void Registry::SetGlobalFile(const fs::path& file)
{
    GlobalRegistry& global = TheGlobalRegistry();
    std::lock_guard lock(global.mutex);
    if (!global.registry) {
        global.registry = std::make_unique<Registry>(file);
        return;
    }
    // Reloaded in place: references to the global registry stay valid.
    Impl& impl = *global.registry->m_impl;
    std::lock_guard registryLock(impl.mutex);
    impl.Reload(file);
}

// Returns a copy, because SetGlobalFile may change the path as soon as the lock is released.
fs::path Registry::File() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->file;
}

std::string Registry::LoadProblem() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->loadProblem;
}

LONG Registry::CreateKey(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_INVALID_PARAMETER;
    // Deeper than a load accepts: the file would be set aside as corrupt on the next start.
    if (key->depth + components->size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    // Stays false when the whole path exists already; opening it this way then writes nothing.
    bool added = false;
    for (const auto& component : *components)
        key = key->FindOrAddChild(component, added);
    // On a failed save the key stays in memory, but no handle is handed out: callers that see
    // an error do not close one.
    if (added) {
        if (const LONG status = m_impl->Save(); status != ERROR_SUCCESS)
            return status;
    }
    *result = m_impl->OpenHandle(parent, key);
    return ERROR_SUCCESS;
}

// Unlike CreateKey it adds and saves nothing. `result` is written only on success.
LONG Registry::OpenKey(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_FILE_NOT_FOUND;  // no such name can exist
    // With an empty path the loop does not run, and the caller gets a handle to the parent key
    // itself.
    for (const auto& component : *components) {
        key = key->FindChild(component);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
    }
    *result = m_impl->OpenHandle(parent, key);
    return ERROR_SUCCESS;
}

// Does not go through Resolve, so a handle to a deleted key can still be closed. Closing the same
// handle twice gives ERROR_INVALID_HANDLE the second time.
LONG Registry::CloseKey(HKEY key)
{
    std::lock_guard lock(m_impl->mutex);
    if (Impl::RootIndex(key))
        return ERROR_SUCCESS;
    return m_impl->openKeys.erase(reinterpret_cast<std::uintptr_t>(key)) != 0 ? ERROR_SUCCESS
                                                                              : ERROR_INVALID_HANDLE;
}

// With null `data` it only reports type and size, so a caller can ask first and then allocate. For
// a value of 10 bytes and a buffer of 4, it sets `size` to 10, copies nothing and returns
// ERROR_MORE_DATA; `type` is filled in even then.
LONG Registry::QueryValue(HKEY handle, const wchar_t* valueName, DWORD* type, BYTE* data,
                          DWORD* size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    const Value* value = key->FindValue(valueName ? valueName : L"");
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    const auto needed = static_cast<DWORD>(value->data.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (needed != 0)
            std::memcpy(data, value->data.data(), needed);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

// A null name means the value with the empty name. Null data is accepted with size 0 and stores an
// empty value. If the save fails, the new value still stands in memory.
LONG Registry::SetValue(HKEY handle, const wchar_t* valueName, DWORD type, const BYTE* data,
                        DWORD size)
{
    if (!data && size != 0)
        return ERROR_INVALID_PARAMETER;
    const std::wstring_view name = valueName ? valueName : L"";
    if (!IsStorableName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    // The name keeps the case it was first set with.
    key->SetValue(name, type, std::vector<BYTE>(data, data + size));
    return m_impl->Save();
}

LONG Registry::DeleteValue(HKEY handle, const wchar_t* valueName)
{
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    if (!key->EraseValue(valueName ? valueName : L""))
        return ERROR_FILE_NOT_FOUND;
    return m_impl->Save();
}

LONG Registry::DeleteKey(HKEY parent, const wchar_t* subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_FILE_NOT_FOUND;
    if (components->empty())
        return ERROR_INVALID_PARAMETER;  // a key is deleted through its parent
    // Stops at the parent of the last component: for components a, b, c it walks through a and b,
    // and c is then removed from b.
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        key = key->FindChild((*components)[i]);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
    }
    const std::shared_ptr<Key> removed = key->RemoveChild(components->back());
    if (!removed)
        return ERROR_FILE_NOT_FOUND;
    // Handles to the key may still be open; the mark makes Resolve refuse them, where they would
    // otherwise go on changing a key outside the tree.
    removed->MarkDeleted();
    return m_impl->Save();
}

std::uint64_t Registry::FileWrites() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->fileWrites;
}

// The first call on a thread creates its entry with depth 0 and raises it to 1. The matching
// EndBatch must come from the same thread, as it looks the entry up by thread id.
void Registry::BeginBatch()
{
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->batches[std::this_thread::get_id()].depth;
}

// Only the outermost end writes: at depth 2 the first call lowers it to 1 and returns success, the
// second reaches 0 and writes once if anything changed. A call without an open batch does nothing.
LONG Registry::EndBatch()
{
    std::lock_guard lock(m_impl->mutex);
    const auto batch = m_impl->batches.find(std::this_thread::get_id());
    if (batch == m_impl->batches.end())
        return ERROR_SUCCESS;
    if (--batch->second.depth > 0)
        return ERROR_SUCCESS;
    // Copied out first, because erasing the entry invalidates `batch`.
    const bool changed = batch->second.changed;
    m_impl->batches.erase(batch);
    return changed ? m_impl->Write() : ERROR_SUCCESS;
}

// Keeps a reference, so the registry must outlive the batch.
RegistryBatch::RegistryBatch(Registry& registry) : m_registry(registry)
{
    m_registry.BeginBatch();
}

RegistryBatch::~RegistryBatch()
{
    Finish();
}

// Ends the batch once; later calls, the destructor's included, return the stored result. The
// destructor drops that result, so a caller who needs to know whether the write worked calls this
// first.
LONG RegistryBatch::Finish()
{
    if (m_open) {
        m_open = false;
        m_result = m_registry.EndBatch();
    }
    return m_result;
}

// Lengths count characters. A name of 5 needs `nameLength` of at least 6 for the closing null;
// success sets it to 5, a smaller buffer sets it to 6 with ERROR_MORE_DATA. The index refers to
// the children as they are now, so adding or deleting keys between calls can shift it.
LONG Registry::EnumKey(HKEY handle, DWORD index, wchar_t* name, DWORD* nameLength)
{
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    if (index >= key->Children().size())
        return ERROR_NO_MORE_ITEMS;
    const std::wstring& childName = key->Children()[index]->name;
    const auto withNul = static_cast<DWORD>(childName.size() + 1);
    if (*nameLength < withNul) {
        *nameLength = withNul;
        return ERROR_MORE_DATA;
    }
    std::copy(childName.begin(), childName.end(), name);
    name[childName.size()] = L'\0';
    *nameLength = withNul - 1;
    return ERROR_SUCCESS;
}

}  // namespace port

// Like the functions below, it uses the global registry, so the first call of them may load the
// file.
LONG RegCreateKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    return port::Registry::Global().CreateKey(parent, subKey, result);
}

LONG RegOpenKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    return port::Registry::Global().OpenKey(parent, subKey, result);
}

LONG RegCloseKey(HKEY key)
{
    return port::Registry::Global().CloseKey(key);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size)
{
    return port::Registry::Global().QueryValue(key, valueName, type, data, size);
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size)
{
    return port::Registry::Global().SetValue(key, valueName, type, data, size);
}

LONG RegDeleteValueW(HKEY key, const wchar_t* valueName)
{
    return port::Registry::Global().DeleteValue(key, valueName);
}

LONG RegDeleteKeyW(HKEY parent, const wchar_t* subKey)
{
    return port::Registry::Global().DeleteKey(parent, subKey);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength)
{
    return port::Registry::Global().EnumKey(key, index, name, nameLength);
}
