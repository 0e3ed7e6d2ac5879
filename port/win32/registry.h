#pragma once
// The registry stand-in: a tree of keys with typed values, kept in one REGEDIT4-style UTF-8 text
// file. Key and value names ignore case when looked up and keep the case they were created with.
// Every call is safe from any thread (one lock for the whole registry). Each change is written
// to the file at once, atomically (temporary file, fsync, rename), with mode 0600, except under a
// RegistryBatch of the changing thread. A save that fails is said on stderr once for each kind of
// failure, naming the file, and again only after a save has succeeded.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "port/win32/types.h"

// Result codes, as the platform's registry calls return them.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_WRITE_FAULT = 29;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// Predefined roots.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

// REG_SZ data is a wchar_t array including its terminating NUL; sizes are in bytes.
// A null or empty value name means the key's default value.
LONG RegCreateKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result);
LONG RegOpenKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result);
LONG RegCloseKey(HKEY key);
// data may be null to ask for the size; *size is in/out (234 when the buffer is too small, with
// *size set to the size needed).
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const wchar_t* valueName);
// Deletes the subkey with everything below it.
LONG RegDeleteKeyW(HKEY parent, const wchar_t* subKey);
// Subkeys in the order they were created; *nameLength is in/out in characters, without the NUL
// on output (234 when the buffer is too small, with *nameLength set to the room needed, NUL
// included). 259 past the last one.
LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength);

namespace port {

// The registry as an object, so tests can run one over a file of their own. The functions above
// work on Registry::Global().
class Registry {
public:
    // Generous bounds on what a load accepts, so that a hostile file cannot stall or crash the
    // program; a file beyond them is treated as corrupt. Keys deeper than the file may hold
    // cannot be created either.
    static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxKeyDepth = 512;  // key names below a root

    // Loads the file when it exists. A file that cannot be parsed, or is too large, is renamed
    // aside to the first free name of name + ".corrupt", ".corrupt.1", ".corrupt.2" ... (an
    // earlier copy is never overwritten) and reported through LoadProblem(); the registry then
    // starts empty. Anything but a regular file (a FIFO, a device, a folder) is reported, left
    // where it is and never written over: the registry starts empty and keeps changes in memory.
    explicit Registry(std::filesystem::path file);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process-wide registry: by default the file "registry.reg" in the program's config
    // folder, loaded on first use.
    static Registry& Global();
    // Points the process-wide registry at another file (loaded now); tests use a temporary file.
    // An empty path keeps the registry in memory only. Keys opened before answer "not found".
    static void SetGlobalFile(const std::filesystem::path& file);

    // A copy: SetGlobalFile may change the global registry's file from another thread.
    std::filesystem::path File() const;
    // Empty when the last load was clean; otherwise what went wrong and where the bad file went.
    std::string LoadProblem() const;

    LONG CreateKey(HKEY parent, const wchar_t* subKey, HKEY* result);
    LONG OpenKey(HKEY parent, const wchar_t* subKey, HKEY* result);
    LONG CloseKey(HKEY key);
    LONG QueryValue(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size);
    LONG SetValue(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(HKEY key, const wchar_t* valueName);
    LONG DeleteKey(HKEY parent, const wchar_t* subKey);
    LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength);

    // How many times the file has been written or tried: tests count saves with it.
    std::uint64_t FileWrites() const;

private:
    friend class RegistryBatch;
    void BeginBatch();
    LONG EndBatch();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Changes the calling thread makes to the registry while this lives are kept in memory and written
// with one save when it ends, so that one act that sets several values writes the file once.
// Other threads' changes meanwhile are saved at once, as always (the whole tree, so the batch's
// changes made so far with them). A batch inside another of the same thread saves nothing: the
// outermost one does. It belongs to the thread that made it.
class RegistryBatch {
public:
    explicit RegistryBatch(Registry& registry = Registry::Global());
    // Finish(), its answer dropped (a failure is still said on stderr).
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;

    // Ends the batch: one save when it changed anything, answered as a change outside a batch
    // would have been (ERROR_WRITE_FAULT when the file could not be written). Later calls give
    // the same answer.
    LONG Finish();

private:
    Registry& m_registry;
    bool m_open = true;
    LONG m_result = ERROR_SUCCESS;
};

}  // namespace port
