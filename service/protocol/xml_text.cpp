#include "service/protocol/xml_text.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// Spare NULs after the text, in case any step of the parser goes one byte too far.
constexpr std::size_t kParserOverstep = 4;

// The pieces the parser reads a text as, as far as nesting goes; TokenAt tells them apart in the
// parser's order.
enum class Markup {
    Text,         // up to the next '<'
    Declaration,  // "<?xml" in any case: read as white space (see ParseXmlText)
    Other,        // a comment, CDATA, an instruction, a DTD or an unknown node
    StartTag,
    EmptyTag,
    EndTag,
};

struct Token {
    Markup kind;
    std::size_t end;  // one past its last byte
};

// The parser reads '<' and this character as a start tag: an ASCII letter, '_', or any byte
// above 126.
bool StartsElementName(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 126 || byte == '_' || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

bool StartsDeclaration(std::string_view text)
{
    constexpr std::string_view kStart = "<?xml";
    if (text.size() < kStart.size())
        return false;
    return std::equal(kStart.begin(), kStart.end(), text.begin(),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// Just past the first `end` found from `from`, or the end of the text.
std::size_t PastFirst(std::string_view text, std::string_view end, std::size_t from)
{
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

// A declaration ends after its first "?>", else after its first '>', and never takes in a '<':
// one cut short or holding a '<' leaves the tags after it as they are.
std::size_t DeclarationEnd(std::string_view text, std::size_t at)
{
    const std::size_t limit = std::min(text.find('<', at + 1), text.size());
    const std::string_view declaration = text.substr(at, limit - at);
    if (const std::size_t close = declaration.find("?>"); close != std::string_view::npos)
        return at + close + 2;
    if (const std::size_t close = declaration.find('>'); close != std::string_view::npos)
        return at + close + 1;
    return limit;
}

Token TokenAt(std::string_view text, std::size_t at)
{
    if (text[at] != '<')
        return {Markup::Text, std::min(text.find('<', at), text.size())};
    const std::string_view rest = text.substr(at);
    if (StartsDeclaration(rest))
        return {Markup::Declaration, DeclarationEnd(text, at)};
    // The parser looks for the end after the opening, so "<!-->" does not end there.
    if (rest.starts_with("<!--"))
        return {Markup::Other, PastFirst(text, "-->", at + 4)};
    if (rest.starts_with("<![CDATA["))
        return {Markup::Other, PastFirst(text, "]]>", at + 9)};
    if (rest.starts_with("</"))
        return {Markup::EndTag, PastFirst(text, ">", at)};
    // Anything else not before a name is a node the parser ends at its first '>', quoted or not.
    if (!StartsElementName(rest.size() > 1 ? rest[1] : '\0'))
        return {Markup::Other, PastFirst(text, ">", at)};
    // A start tag ends at the first '>' outside its quoted attribute values.
    char quote = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return {text[i - 1] == '/' ? Markup::EmptyTag : Markup::StartTag, i + 1};
        }
    }
    return {Markup::StartTag, text.size()};
}

// Every declaration made spaces, its line ends kept, so the parser's lines and columns stay the
// text's.
void BlankDeclarations(std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Token token = TokenAt(text, at);
        if (token.kind == Markup::Declaration)
            std::replace_if(
                text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(token.end),
                [](char c) { return c != '\n' && c != '\r'; }, ' ');
        at = token.end;
    }
}

}  // namespace

bool XmlDepthWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Token token = TokenAt(text, at);
        if (token.kind == Markup::StartTag || token.kind == Markup::EmptyTag) {
            // An empty element is a level too, though nothing nests in it.
            if (depth + 1 > maxDepth)
                return false;
            if (token.kind == Markup::StartTag)
                ++depth;
        } else if (token.kind == Markup::EndTag && depth > 0) {
            // A stray end tag must not buy room for deeper nesting later.
            --depth;
        }
        at = token.end;
    }
    return true;
}

bool ParseXmlText(std::string_view text, TiXmlDocument& document)
{
    text = text.substr(0, text.find('\0'));
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    std::string padded(text);
    BlankDeclarations(padded);
    padded.append(kParserOverstep, '\0');
    // Given explicitly, the legacy (byte) encoding holds whatever a declaration named.
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    return !document.Error();
}
