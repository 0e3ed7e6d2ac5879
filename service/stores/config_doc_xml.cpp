/*
 * Converts TinyXML attributes to and from the program's types and edits the child elements of a
 * section for the config document's methods. The readers go through AttrOrEmpty, so a missing
 * attribute reads like an empty one. Nothing here locks or marks a change; that is left to the
 * callers.
 */
#include "service/stores/config_doc_xml.h"

#include "platform/text.h"
#include "port/win32/file_names.h"
#include "service/stores/store_file.h"

namespace configdoc {

std::int32_t AttrInt(const TiXmlElement& item, const char* name)
{
    return store::SaturatedInt32(AttrOrEmpty(item, name));
}

std::wstring AttrWide(const TiXmlElement& item, const char* name)
{
    return Utf8ToWide(AttrOrEmpty(item, name));
}

std::wstring AttrPath(const TiXmlElement& item, const char* name)
{
    return port::FileNameToWide(AttrOrEmpty(item, name));
}

void SetWide(TiXmlElement& item, const char* name, const std::wstring& value)
{
    item.SetAttribute(name, WideToUtf8(value).c_str());
}

std::wstring CutToField(std::wstring text, std::size_t field)
{
    // With a field of 4, "abcdef" becomes "abc". A field of 0 means no cut and keeps the
    // subtraction from wrapping round.
    if (field > 0 && text.size() > field - 1)
        text.resize(field - 1);
    return text;
}

std::string CutToField(std::string text, std::size_t field)
{
    if (field > 0 && text.size() > field - 1)
        text.resize(field - 1);
    return text;
}

TiXmlElement* InsertFront(TiXmlElement& section, const TiXmlElement& item)
{
    // InsertBeforeChild needs an existing node, so an empty section takes the other branch.
    TiXmlNode* added = section.FirstChild() ? section.InsertBeforeChild(section.FirstChild(), item)
                                            : section.InsertEndChild(item);
    return added ? added->ToElement() : nullptr;
}

int CountItems(const TiXmlElement& section)
{
    int count = 0;
    for (const TiXmlElement* item = section.FirstChildElement(); item; item = item->NextSiblingElement())
        ++count;
    return count;
}

TiXmlElement* LastItem(TiXmlElement& section)
{
    TiXmlElement* last = nullptr;
    for (TiXmlElement* item = section.FirstChildElement(); item; item = item->NextSiblingElement())
        last = item;
    return last;
}

}  // namespace configdoc
