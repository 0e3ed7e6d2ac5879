/*
 * Turns the bytes of a seed file into MediaItem records in three steps that build on each other:
 * the check of size and magic, the descrambling of what follows the magic, and the parse. The
 * parse walks the root's children once, in document order, gathering plain fields and building an
 * item at each media element from that element's own values and the fields gathered so far.
 * Nothing is kept between calls; results go into the caller's containers.
 */
#include "service/stores/seed_file_format.h"

#include <algorithm>
#include <cstring>

#include <tinyxml.h>

#include "platform/text.h"
#include "port/win32/utf8.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"
#include "service/stores/store_file.h"

namespace {

// A seed file needs three levels (root, media element, its values); anything far deeper is not
// one, and the parser recurses once per level.
constexpr int kMaxSeedDepth = store::kMaxStoreDepth;

// UTF-8 to wide text; a byte that is not valid UTF-8 shows as U+FFFD instead of emptying the text.
std::wstring WideFromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        // A length of 0 marks a bad byte. Stepping over just that one lets decoding resume at the
        // next byte and keeps the loop from standing still.
        if (const std::size_t length = port::utf8::DecodeOne(text, at, codePoint)) {
            out += static_cast<wchar_t>(codePoint);
            at += length;
        } else {
            out += L'\uFFFD';
            ++at;
        }
    }
    return out;
}

std::wstring DisplayText(std::string_view text, std::size_t fieldSize)
{
    std::wstring wide = WideFromUtf8(text);
    // Cut after decoding, so the limit counts wide characters, not UTF-8 bytes: with a fieldSize
    // of 256, a text of 300 keeps 255. A fieldSize of 0 would wrap the subtraction and cut
    // nothing.
    if (wide.size() > fieldSize - 1)
        wide.resize(fieldSize - 1);
    return wide;
}

bool IsMediaElementName(const char* name)
{
    // Only the first five characters count, so "media1" matches too, while mixed case such as
    // "Media" does not and ends up as a plain field.
    return std::strncmp(name, "media", 5) == 0 || std::strncmp(name, "MEDIA", 5) == 0;
}

std::string AsciiLower(const char* name)
{
    std::string lower(name);
    AsciiToLower(lower.data(), lower.size(), lower.data());
    return lower;
}

// 0 -> 1, 1 -> 2, anything else -> 3; a missing field -> 1.
std::int32_t MappedCode(const SeedFields& fields, const char* name)
{
    const auto found = fields.find(name);
    if (found == fields.end())
        return 1;
    // Text without digits reads as 0 and so gives 1, like a missing field; -1 and 7 both give 3.
    switch (store::SaturatedInt32(found->second.c_str())) {
    case 0: return 1;
    case 1: return 2;
    default: return 3;
    }
}

MediaItem ReadMediaElement(const TiXmlElement& element, const SeedFields& fields, const std::wstring& source)
{
    std::map<std::string, std::string> values;
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* text = child->GetText();
        // Empty elements are left out, so an empty url_ext does not hide a filled url. Names are
        // compared in lower case and emplace keeps the first: Title followed by TITLE keeps
        // Title's text.
        if (text && *text)
            values.emplace(AsciiLower(child->Value()), text);
    }
    const auto value = [&](const char* name) -> std::string_view {
        const auto found = values.find(name);
        return found == values.end() ? std::string_view() : std::string_view(found->second);
    };
    const auto number = [&](const char* name) {
        const auto found = values.find(name);
        return found == values.end() ? 0 : store::SaturatedInt32(found->second.c_str());
    };

    MediaItem item;
    item.sourcePath = source;
    // Document fields are looked up as written, unlike the element's own values: a field named VER
    // is not found here and ver stays 0.
    const auto ver = fields.find("ver");
    item.ver = ver == fields.end() ? 0 : store::SaturatedInt32(ver->second.c_str());
    item.mode = MappedCode(fields, "mode");
    item.type = MappedCode(fields, "type");

    item.title = DisplayText(value("title"), kMediaLongTextSize);
    item.author = DisplayText(value("author"), kMediaShortTextSize);
    item.copyright = DisplayText(value("copyright"), kMediaShortTextSize);
    item.comment = DisplayText(value("comment"), kMediaShortTextSize);
    item.srckey = DisplayText(value("srckey"), kMediaShortTextSize);
    item.key = DisplayText(value("key"), kMediaShortTextSize);
    item.ctime = DisplayText(value("ctime"), kMediaShortTextSize);
    item.filename = DisplayText(value("filename"), kMediaLongTextSize);
    // Kept whole: a cut URL would fetch something the seed file does not name.
    item.url = WideFromUtf8(values.contains("url_ext") ? value("url_ext") : value("url"));
    item.size = number("size");
    item.duration = number("duration");
    item.save = number("save");
    return item;
}

const TiXmlElement* SeedRoot(const TiXmlDocument& document)
{
    // The names form the outer loop, so a top-level morva wins even over a MORVA that stands
    // before it.
    for (const char* name : {"morva", "MORVA"})
        for (const TiXmlElement* element = document.FirstChildElement(); element;
             element = element->NextSiblingElement())
            if (std::strcmp(element->Value(), name) == 0)
                return element;
    return nullptr;
}

}  // namespace

bool IsSeedFileImage(std::string_view image)
{
    // The lower bound is tested first, so that memcmp never reads past the end of a short image.
    return image.size() >= kSeedFileMinBytes && image.size() <= kSeedFileMaxBytes &&
           std::memcmp(image.data(), kServiceMagic, kServiceMagicSize) == 0;
}

std::string SeedBodyText(std::string_view image)
{
    // The min keeps substr from throwing on an image shorter than the magic; the body is then
    // empty.
    std::string body(image.substr(std::min(image.size(), kServiceMagicSize)));
    const std::string key = ServiceScrambleKey();
    XorScramble(body.data(), body.size(), key.c_str());
    return body;
}

bool ParseSeedBody(std::string_view xml, const std::wstring& source, std::vector<MediaItem>& items,
                   SeedFields& fields)
{
    // Cleared before the checks, so a false return leaves both empty.
    items.clear();
    fields.clear();
    const std::string text = store::WithLfLineEnds(xml);
    if (!XmlDepthWithin(text, kMaxSeedDepth))
        return false;
    TiXmlDocument document;
    if (!store::ParseXml(text, document))
        return false;
    const TiXmlElement* root = SeedRoot(document);
    if (!root)
        return false;
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (IsMediaElementName(child->Value())) {
            // The item sees the map as it stands now: in the order ver, media, mode, it gets the
            // ver but is given mode 1, as if mode were missing.
            items.push_back(ReadMediaElement(*child, fields, source));
        } else {
            const char* text = child->GetText();
            // An element without leading text is stored as empty text, so it still takes the name
            // and a later field of that name is ignored.
            fields.emplace(child->Value(), text ? text : "");
        }
    }
    return true;
}
