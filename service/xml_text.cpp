#include "service/xml_text.h"

#include <string>

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// Spare NULs after the text, in case any step of the parser goes one byte too far.
constexpr std::size_t kParserOverstep = 4;

// The parser reads '<' and this character as a start tag: an ASCII letter, '_', or any byte
// above 126.
bool StartsElementName(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 126 || byte == '_' || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// True when the text has a quote character left open.
bool HasOpenQuote(std::string_view text)
{
    char quote = 0;
    for (const char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        }
    }
    return quote != 0;
}

}  // namespace

bool XmlDepthWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    std::size_t i = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t at = text.find(end, i);
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            // The parser ends an unknown "<?...": at its first '>', a declaration at the first one
            // outside its quoted values; both agree unless a quote is open before that '>'.
            const std::size_t end = rest.find('>');
            if (end != std::string_view::npos && HasOpenQuote(rest.substr(0, end)))
                return false;
            skipPast(">");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else if (rest.starts_with("</")) {
            // A stray end tag must not buy room for deeper nesting later.
            if (depth > 0)
                --depth;
            skipPast(">");
        } else if (!StartsElementName(rest.size() > 1 ? rest[1] : '\0')) {
            // Not a start tag to the parser: an unknown node, ending at its first '>'.
            skipPast(">");
        } else {
            // An element's start tag: skip to its end, past quoted attribute values.
            char quote = 0;
            bool selfClosing = false;
            ++i;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = text[i - 1] == '/';
                    ++i;
                    break;
                }
            }
            // An empty element is a level too, though nothing nests in it.
            if (depth + 1 > maxDepth)
                return false;
            if (!selfClosing)
                ++depth;
        }
    }
    return true;
}

bool ParseXmlText(std::string_view text, TiXmlDocument& document)
{
    text = text.substr(0, text.find('\0'));
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    std::string padded(text);
    padded.append(kParserOverstep, '\0');
    // Given explicitly, the legacy (byte) encoding also holds after a declaration naming UTF-8.
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    return !document.Error();
}
