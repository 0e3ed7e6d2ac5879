#pragma once
// Element and attribute helpers shared by the config document's source files.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml.h>

namespace configdoc {

inline const char* AttrOrEmpty(const TiXmlElement& item, const char* name)
{
    const char* value = item.Attribute(name);
    return value ? value : "";
}

std::int32_t AttrInt(const TiXmlElement& item, const char* name);
// Stored UTF-8 text as wide text ("" when it is not UTF-8).
std::wstring AttrWide(const TiXmlElement& item, const char* name);
// A stored file path as wide text, lossless for names that are not UTF-8.
std::wstring AttrPath(const TiXmlElement& item, const char* name);
void SetWide(TiXmlElement& item, const char* name, const std::wstring& value);

// A display text cut to a fixed field of `field` characters, NUL included.
std::wstring CutToField(std::wstring text, std::size_t field);
std::string CutToField(std::string text, std::size_t field);

// Inserts a copy of `item` before the section's first child; the copy.
TiXmlElement* InsertFront(TiXmlElement& section, const TiXmlElement& item);
int CountItems(const TiXmlElement& section);
TiXmlElement* LastItem(TiXmlElement& section);

}  // namespace configdoc
