#pragma once
// One entry of the recommendation list: an item (a programme with the URL of its seed file) or a
// class node that groups items. A class owns its items.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/protocol/protocol_doc.h"

class CRecmdItem {
public:
    CRecmdItem() = default;
    CRecmdItem(const CRecmdItem&) = delete;
    CRecmdItem& operator=(const CRecmdItem&) = delete;

    // A class node titled `title` at position `index` among the classes.
    static std::unique_ptr<CRecmdItem> MakeClass(const std::wstring& title, int index);

    void AddAttr(const std::wstring& name, const std::wstring& value);
    // The first attribute of that name (exact match).
    bool GetAttr(const std::wstring& name, std::wstring& value) const;
    // The same, as a decimal number saturated to int32.
    bool GetAttrInt(const std::wstring& name, int& value) const;
    const std::vector<KeyValue>& Attributes() const { return m_attrs; }

    // The list caption (TITLE); false when absent.
    bool GetTitle(std::wstring& title) const;
    // The second line: duration, three spaces, rating stars. Always produced.
    void GetSubtitle(std::wstring& subtitle) const;

    const std::wstring& SeedUrl() const { return m_seedUrl; }
    void SetSeedUrl(const std::wstring& url) { m_seedUrl = url; }
    // The picture URL is kept only for a picture format other than 0.
    const std::wstring& PictureUrl() const { return m_picUrl; }
    std::int32_t PictureFormat() const { return m_picFormat; }
    void SetPicture(std::int32_t format, const std::wstring& url);

    bool IsClass() const { return m_isClass; }
    bool IsExpanded() const { return m_expanded; }
    void SetExpanded(bool expanded) { m_expanded = expanded; }
    std::int32_t ClassIndex() const { return m_classIndex; }
    void SetClassIndex(std::int32_t index) { m_classIndex = index; }

    const std::vector<std::unique_ptr<CRecmdItem>>& Children() const { return m_children; }
    void AddChild(std::unique_ptr<CRecmdItem> child) { m_children.push_back(std::move(child)); }

private:
    std::vector<std::unique_ptr<CRecmdItem>> m_children;
    std::vector<KeyValue> m_attrs;
    std::wstring m_picUrl;
    std::wstring m_seedUrl;
    std::int32_t m_picFormat = 0;
    bool m_isClass = false;
    bool m_expanded = false;
    std::int32_t m_classIndex = 0;
};
