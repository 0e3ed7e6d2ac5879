#pragma once
// The settings key HKLM "Software\STRAVO\Config", opened (created when missing) for the life of
// the object. Reads answer nothing for a value that is missing or of another form.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "port/win32/registry.h"

inline constexpr const wchar_t* kConfigKeyPath = L"Software\\STRAVO\\Config";
// 64-bit numbers (times and counters) as eight little-endian bytes.
inline constexpr DWORD kRegQword = 11;

class CConfigKey {
public:
    CConfigKey();
    ~CConfigKey();
    CConfigKey(const CConfigKey&) = delete;
    CConfigKey& operator=(const CConfigKey&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    // The registry's answer to the open.
    LONG OpenStatus() const { return m_openStatus; }

    std::optional<std::uint32_t> ReadDword(const wchar_t* name) const;
    // A 64-bit value, or an older 32-bit one widened: signed or unsigned as asked.
    std::optional<std::int64_t> ReadSigned64(const wchar_t* name) const;
    std::optional<std::uint64_t> ReadUnsigned64(const wchar_t* name) const;
    // A text of at most maxChars characters; a longer one counts as unreadable.
    std::optional<std::wstring> ReadString(const wchar_t* name, std::size_t maxChars) const;

    LONG WriteDword(const wchar_t* name, std::uint32_t value);
    LONG WriteQword(const wchar_t* name, std::uint64_t value);
    LONG WriteString(const wchar_t* name, const std::wstring& value);

private:
    // The raw bytes of a value of that type and size.
    bool ReadFixed(const wchar_t* name, DWORD type, void* out, DWORD size) const;

    HKEY m_key = nullptr;
    LONG m_openStatus = ERROR_INVALID_HANDLE;
};

// Opens the key and runs `writes` on it under one registry batch, so that the file is saved once
// however many values it sets (the key's creation included). The first failure: what `writes`
// answered, else the save's.
LONG WriteConfigValues(const std::function<LONG(CConfigKey& key)>& writes);
