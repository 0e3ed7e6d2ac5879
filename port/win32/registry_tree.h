#pragma once
// The registry's in-memory tree: keys with case-keeping names, typed values, the three roots.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/win32/registry.h"

namespace port::registry_detail {

inline wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline bool NamesEqual(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

inline bool IsScalarValue(char32_t c)
{
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
}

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

struct Key {
    explicit Key(std::wstring keyName) : name(std::move(keyName)) {}

    std::wstring name;
    std::vector<Value> values;                   // in the order they were first set
    std::vector<std::shared_ptr<Key>> children;  // in the order they were created
    bool deleted = false;                        // open handles to it answer "not found"

    std::shared_ptr<Key> FindChild(std::wstring_view childName) const
    {
        for (const auto& child : children) {
            if (NamesEqual(child->name, childName))
                return child;
        }
        return nullptr;
    }

    std::shared_ptr<Key> FindOrAddChild(std::wstring_view childName, bool& added)
    {
        if (auto child = FindChild(childName))
            return child;
        added = true;
        return children.emplace_back(std::make_shared<Key>(std::wstring(childName)));
    }

    std::vector<Value>::iterator FindValue(std::wstring_view valueName)
    {
        auto it = values.begin();
        while (it != values.end() && !NamesEqual(it->name, valueName))
            ++it;
        return it;
    }

    void MarkDeleted()
    {
        deleted = true;
        for (const auto& child : children)
            child->MarkDeleted();
    }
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
