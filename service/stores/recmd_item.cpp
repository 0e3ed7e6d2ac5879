/*
 * Stores one list entry as an ordered set of named text attributes and derives the caption and
 * second line from them. Class nodes and items share this type: a class keeps its title in the
 * same TITLE attribute, so GetTitle serves both. Numbers stay text until GetAttrInt converts them.
 */
#include "service/stores/recmd_item.h"

#include <algorithm>

#include "platform/text.h"
#include "service/stores/store_file.h"

namespace {

// Ratings are server text; a handful of stars covers every plausible value.
constexpr int kMaxStars = 10;

}  // namespace

std::unique_ptr<CRecmdItem> CRecmdItem::MakeClass(const std::wstring& title, int index)
{
    auto node = std::make_unique<CRecmdItem>();
    node->m_isClass = true;
    node->m_classIndex = index;
    node->AddAttr(L"TITLE", title);
    return node;
}

// Appends without looking for an existing name; GetAttr returns the first match, so a later
// duplicate has no effect there.
void CRecmdItem::AddAttr(const std::wstring& name, const std::wstring& value)
{
    m_attrs.push_back({name, value});
}

// Leaves `value` untouched when the name is absent.
bool CRecmdItem::GetAttr(const std::wstring& name, std::wstring& value) const
{
    for (const auto& attr : m_attrs)
        if (attr.key == name) {
            value = attr.value;
            return true;
        }
    return false;
}

bool CRecmdItem::GetAttrInt(const std::wstring& name, int& value) const
{
    std::wstring text;
    if (!GetAttr(name, text))
        return false;
    value = store::SaturatedInt32(WideToUtf8(text).c_str());
    return true;
}

bool CRecmdItem::GetTitle(std::wstring& title) const
{
    return GetAttr(L"TITLE", title);
}

void CRecmdItem::GetSubtitle(std::wstring& subtitle) const
{
    subtitle = L"时长:";
    int duration = 0;
    if (GetAttrInt(L"DUR", duration)) {
        duration = std::max(duration, 0);
        // From one hour up the seconds are dropped: 3725 shows 1 hour 2 minutes, while 125 shows 2
        // minutes 5 seconds.
        if (duration / 3600 > 0)
            subtitle += std::to_wstring(duration / 3600) + L"时" + std::to_wstring(duration % 3600 / 60) + L"分";
        else
            subtitle += std::to_wstring(duration / 60) + L"分" + std::to_wstring(duration % 60) + L"秒";
    } else {
        subtitle += L" 直播";
    }
    subtitle += L"   推荐:";
    int degree = 0;
    // A degree of 7 gives 4 stars and 18 or more gives 10. The lower bound matters too: -4 would
    // give -1, a huge count once cast to size_t.
    if (GetAttrInt(L"DEGREE", degree))
        subtitle.append(static_cast<std::size_t>(std::clamp(degree / 2 + 1, 0, kMaxStars)), L'★');
}

void CRecmdItem::SetPicture(std::int32_t format, const std::wstring& url)
{
    m_picFormat = format;
    if (format != 0)
        m_picUrl = url;
}
