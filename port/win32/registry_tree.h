#pragma once
// The registry's in-memory tree: keys with case-keeping names, typed values, the three roots.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "port/win32/registry.h"
#include "port/win32/utf8.h"

namespace port::registry_detail {

inline wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Name comparisons made on this thread: lets tests see that lookups do not scan.
inline thread_local std::uint64_t t_nameComparisons = 0;

inline bool NamesEqual(std::wstring_view a, std::wstring_view b)
{
    ++t_nameComparisons;
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

using utf8::IsScalarValue;

inline bool IsControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

// A name must survive the trip through one line of UTF-8 text.
inline bool IsStorableName(std::wstring_view name)
{
    for (wchar_t unit : name) {
        const auto c = static_cast<char32_t>(unit);
        if (!IsScalarValue(c) || IsControl(c))
            return false;
    }
    return true;
}

inline std::optional<std::vector<std::wstring>> SplitKeyPath(const wchar_t* path)
{
    std::vector<std::wstring> components;
    if (!path)
        return components;
    std::wstring_view rest(path);
    while (!rest.empty()) {
        const std::size_t cut = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, cut);
        if (!component.empty()) {
            if (!IsStorableName(component))
                return std::nullopt;
            components.emplace_back(component);
        }
        if (cut == std::wstring_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return components;
}

struct Value {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct FoldedNameHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view name) const
    {
        std::uint64_t hash = 14695981039346656037u;  // FNV-1a
        for (wchar_t unit : name)
            hash = (hash ^ static_cast<std::uint32_t>(FoldAscii(unit))) * 1099511628211u;
        return static_cast<std::size_t>(hash);
    }
};

struct FoldedNameEqual {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return NamesEqual(a, b); }
};

// Position in a vector by name, ignoring case; kept in step with the vector.
using NameIndex = std::unordered_map<std::wstring, std::size_t, FoldedNameHash, FoldedNameEqual>;

// Values and subkeys keep their order (the file is written in it) and are found through an index,
// so a key with very many of them still loads in linear time.
class Key {
public:
    explicit Key(std::wstring keyName, std::size_t keyDepth = 0)
        : name(std::move(keyName)), depth(keyDepth)
    {
    }
    // Lets go of the subkeys without recursion: no depth of tree may overflow the stack.
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    std::wstring name;
    std::size_t depth;     // levels below its root; a root is 0
    bool deleted = false;  // open handles to it answer "not found"

    const std::vector<Value>& Values() const { return m_values; }  // in the order first set
    const std::vector<std::shared_ptr<Key>>& Children() const { return m_children; }  // in order made

    const Value* FindValue(std::wstring_view valueName) const;
    // An existing value keeps the case of its name.
    void SetValue(std::wstring_view valueName, DWORD type, std::vector<BYTE> data);
    // Replaces an existing value whole, name included, as a later line of the file does.
    void PutValue(Value value);
    bool EraseValue(std::wstring_view valueName);

    std::shared_ptr<Key> FindChild(std::wstring_view childName) const;
    std::shared_ptr<Key> FindOrAddChild(std::wstring_view childName, bool& added);
    // The removed subkey, or null when there is none of that name.
    std::shared_ptr<Key> RemoveChild(std::wstring_view childName);
    // Marks this key and everything below it.
    void MarkDeleted();

private:
    // Where the value of that name is, appended empty when there is none.
    std::size_t ValuePosition(std::wstring_view valueName);

    std::vector<Value> m_values;
    NameIndex m_valueIndex;
    std::vector<std::shared_ptr<Key>> m_children;
    NameIndex m_childIndex;
};

struct RootDefinition {
    std::uintptr_t handle;
    const char* name;
};

constexpr std::array<RootDefinition, 3> kRoots{{
    {0x80000000u, "HKEY_CLASSES_ROOT"},
    {0x80000001u, "HKEY_CURRENT_USER"},
    {0x80000002u, "HKEY_LOCAL_MACHINE"},
}};

using RootKeys = std::array<std::shared_ptr<Key>, kRoots.size()>;

inline RootKeys MakeEmptyRoots()
{
    RootKeys roots;
    for (std::size_t i = 0; i < kRoots.size(); ++i)
        roots[i] = std::make_shared<Key>(L"");
    return roots;
}

}  // namespace port::registry_detail
