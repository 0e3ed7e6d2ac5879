/*
 * Typed reads and writes of settings values through one registry key handle, which the constructor
 * opens and the destructor closes. Fixed-size reads share one helper that refuses a value of
 * another type or size, and the 64-bit readers fall back to a 32-bit value of the same name. When
 * the open failed, reads yield nothing and writes return the open's status. WriteConfigValues runs
 * a caller's writes on a fresh key inside a registry batch.
 */
#include "app/settings/config_key.h"

#include <cstring>
#include <vector>

CConfigKey::CConfigKey()
{
    HKEY key = nullptr;
    m_openStatus = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigKeyPath, &key);
    if (m_openStatus == ERROR_SUCCESS)
        m_key = key;
}

CConfigKey::~CConfigKey()
{
    if (m_key)
        RegCloseKey(m_key);
}

bool CConfigKey::ReadFixed(const wchar_t* name, DWORD type, void* out, DWORD size) const
{
    if (!m_key)
        return false;
    DWORD storedType = REG_NONE;
    DWORD storedSize = 0;
    // A query without a buffer yields only type and size, so nothing is copied into out unless it
    // fits exactly.
    if (RegQueryValueExW(m_key, name, &storedType, nullptr, &storedSize) != ERROR_SUCCESS ||
        storedType != type || storedSize != size)
        return false;
    // The size is compared again because the value may have changed between the two queries.
    return RegQueryValueExW(m_key, name, nullptr, static_cast<BYTE*>(out), &storedSize) == ERROR_SUCCESS &&
           storedSize == size;
}

std::optional<std::uint32_t> CConfigKey::ReadDword(const wchar_t* name) const
{
    std::uint32_t value = 0;
    if (!ReadFixed(name, REG_DWORD, &value, sizeof value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> CConfigKey::ReadSigned64(const wchar_t* name) const
{
    std::int64_t value = 0;
    if (ReadFixed(name, kRegQword, &value, sizeof value))
        return value;
    // The cast to a signed 32-bit number before widening keeps the sign: a stored 0xFFFFFFFF gives
    // -1 here, but 4294967295 from ReadUnsigned64.
    if (const auto old = ReadDword(name))
        return static_cast<std::int32_t>(*old);
    return std::nullopt;
}

std::optional<std::uint64_t> CConfigKey::ReadUnsigned64(const wchar_t* name) const
{
    std::uint64_t value = 0;
    if (ReadFixed(name, kRegQword, &value, sizeof value))
        return value;
    if (const auto old = ReadDword(name))
        return *old;
    return std::nullopt;
}

std::optional<std::wstring> CConfigKey::ReadString(const wchar_t* name, std::size_t maxChars) const
{
    if (!m_key)
        return std::nullopt;
    std::vector<wchar_t> buffer(maxChars + 1, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD type = REG_NONE;
    if (RegQueryValueExW(m_key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // The text ends at its first NUL, or at the end of what was stored.
    const std::size_t stored = size / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < stored && buffer[length] != L'\0')
        ++length;
    // The spare element for the NUL can be filled by a text stored without one: with maxChars 255,
    // 256 such characters fit the buffer and are refused here.
    if (length > maxChars)
        return std::nullopt;
    return std::wstring(buffer.data(), length);
}

LONG WriteConfigValues(const std::function<LONG(CConfigKey& key)>& writes)
{
    port::RegistryBatch batch;
    LONG status = ERROR_SUCCESS;
    {
        CConfigKey key;
        // Runs even when the key did not open, so the callback has to cope with that. The scope
        // closes the key before the batch is finished.
        status = writes(key);
    }
    const LONG saved = batch.Finish();
    return status != ERROR_SUCCESS ? status : saved;
}

LONG CConfigKey::WriteDword(const wchar_t* name, std::uint32_t value)
{
    if (!m_key)
        return m_openStatus;
    return RegSetValueExW(m_key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CConfigKey::WriteQword(const wchar_t* name, std::uint64_t value)
{
    if (!m_key)
        return m_openStatus;
    return RegSetValueExW(m_key, name, kRegQword, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CConfigKey::WriteString(const wchar_t* name, const std::wstring& value)
{
    if (!m_key)
        return m_openStatus;
    // The size is in bytes and counts the closing NUL: "abc" makes four characters.
    const auto size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(m_key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size);
}
