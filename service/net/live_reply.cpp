/*
 * Checks the magic and length field of a reply's head, then pulls four integers out of its XML in
 * a single forward pass. ParseLiveReplyHead judges the framing first and starts on the XML only
 * when all of it has arrived, which keeps a short buffer apart from a broken one. ReadStravo walks
 * the root's children with a Scanner, and the Scanner reads every byte through ScrambledText, so
 * unscrambling happens on access. Positions are offsets into the XML text, and the values reach
 * the caller through the fixed index order of HeadValues.
 */
#include "service/net/live_reply.h"

#include <climits>
#include <iterator>

#include "service/protocol/protocol_doc.h"

namespace {

// The XML text as it reads once unscrambled, byte by byte; nothing is copied.
class ScrambledText {
public:
    // Keeps only views: both the bytes and the key must outlive the object.
    ScrambledText(const unsigned char* bytes, std::size_t length, std::string_view key)
        : m_bytes(bytes), m_length(length), m_key(key)
    {
    }
    std::size_t Size() const { return m_length; }
    unsigned char At(std::size_t i) const
    {
        // No bounds check here: callers compare with Size() first or go through StartsWith.
        const unsigned char byte = m_bytes[i];
        // An empty key must return early, since the modulo below would divide by zero.
        if (m_key.empty())
            return byte;
        // The key repeats from the start of the XML text, not of the reply: with a 4-byte key,
        // byte 5 is combined with key byte 1.
        return static_cast<unsigned char>(byte ^ static_cast<unsigned char>(m_key[i % m_key.size()]));
    }
    bool StartsWith(std::size_t pos, std::string_view literal) const
    {
        // Comparing the remaining length avoids adding to pos, which may be npos after a failed
        // search; the first test also keeps the subtraction from wrapping.
        if (pos > m_length || m_length - pos < literal.size())
            return false;
        for (std::size_t i = 0; i < literal.size(); ++i)
            if (At(pos + i) != static_cast<unsigned char>(literal[i]))
                return false;
        return true;
    }
    // The position just after the next `literal` at or after `pos`, or npos.
    std::size_t After(std::size_t pos, std::string_view literal) const
    {
        for (; pos < m_length; ++pos)
            if (StartsWith(pos, literal))
                return pos + literal.size();
        return std::string_view::npos;
    }

private:
    const unsigned char* m_bytes;
    std::size_t m_length;
    std::string_view m_key;
};

constexpr std::size_t npos = std::string_view::npos;

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up count as name characters, so UTF-8 names pass without being decoded.
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Offsets rather than pointers, because the bytes make sense only when read through
// ScrambledText::At. begin == end is an empty text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
};

// Reads text in pieces: every step either moves on or gives up, so the scan is linear.
class Scanner {
public:
    explicit Scanner(const ScrambledText& text) : m_text(text) {}

    // May become npos when SkipPast finds nothing; AtEnd is then true, so loops that test it still
    // stop.
    std::size_t pos = 0;

    bool AtEnd() const { return pos >= m_text.Size(); }
    // Needs AtEnd() to be false.
    unsigned char Peek() const { return m_text.At(pos); }
    bool Starts(std::string_view literal) const { return m_text.StartsWith(pos, literal); }
    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(Peek()))
            ++pos;
    }
    bool SkipPast(std::string_view literal)
    {
        pos = m_text.After(pos, literal);
        return pos != npos;
    }
    // A markup node that is not an element (comment, CDATA, declaration, processing
    // instruction); false when `pos` is at none or it is not closed.
    bool SkipOtherMarkup(bool& skipped)
    {
        skipped = true;
        // The longer openings come first, since "<!" is also the beginning of a comment and of a
        // CDATA section.
        if (Starts("<!--"))
            return SkipPast("-->");
        if (Starts("<![CDATA["))
            return SkipPast("]]>");
        if (Starts("<?"))
            return SkipPast("?>");
        if (Starts("<!")) {
            // A declaration without an internal subset; one with a subset is not expected here.
            const std::size_t close = m_text.After(pos, ">");
            for (std::size_t i = pos; close != npos && i < close; ++i)
                if (m_text.At(i) == '[')
                    return false;
            pos = close;
            return pos != npos;
        }
        // None of the forms above is at pos. It has not moved, and true with skipped false tells
        // the caller to go on with an element or an end tag here.
        skipped = false;
        return true;
    }
    bool ReadName(Span& name)
    {
        if (AtEnd() || !IsNameStart(Peek()))
            return false;
        name.begin = pos;
        while (!AtEnd() && IsNameChar(Peek()))
            ++pos;
        name.end = pos;
        return true;
    }
    // After an element's name: its attributes up to ">" or "/>".
    bool ReadTagRest(bool& empty)
    {
        // Attribute values are checked for form and dropped. Each turn consumes one attribute or
        // returns, so the loop ends with the text.
        for (;;) {
            SkipSpace();
            if (AtEnd())
                return false;
            if (Starts("/>")) {
                pos += 2;
                empty = true;
                return true;
            }
            if (Peek() == '>') {
                ++pos;
                empty = false;
                return true;
            }
            Span attribute;
            if (!ReadName(attribute))
                return false;
            SkipSpace();
            if (AtEnd() || Peek() != '=')
                return false;
            ++pos;
            SkipSpace();
            if (AtEnd() || (Peek() != '"' && Peek() != '\''))
                return false;
            const unsigned char quote = Peek();
            ++pos;
            // A '<' inside a quoted value stops the search and fails the tag, so a missing quote
            // cannot swallow the markup after it.
            while (!AtEnd() && Peek() != quote && Peek() != '<')
                ++pos;
            if (AtEnd() || Peek() != quote)
                return false;
            ++pos;
        }
    }
    bool NameIs(const Span& name, std::string_view literal) const
    {
        // The lengths must agree first; otherwise RESULT would also match the beginning of a
        // longer name such as RESULTS.
        return name.end - name.begin == literal.size() && m_text.StartsWith(name.begin, literal);
    }
    bool SameName(const Span& a, const Span& b) const
    {
        if (a.end - a.begin != b.end - b.begin)
            return false;
        for (std::size_t i = 0; i < a.end - a.begin; ++i)
            if (m_text.At(a.begin + i) != m_text.At(b.begin + i))
                return false;
        return true;
    }
    // "</name" followed by optional space and ">"; `pos` is at "</".
    bool ReadEndTag(Span& name)
    {
        pos += 2;
        if (!ReadName(name))
            return false;
        SkipSpace();
        if (AtEnd() || Peek() != '>')
            return false;
        ++pos;
        return true;
    }
    // The rest of an element whose start tag was read, nested content included, up to its
    // matching end tag. Depth is a counter, not a call stack.
    bool SkipElementContent(const Span& name)
    {
        // For an element a with the content "x<b><c/></b></a>", depth goes 1, 2 at b, stays 2 at
        // the empty c, falls to 1 at </b> and to 0 at </a>.
        std::size_t depth = 1;
        while (depth > 0) {
            while (!AtEnd() && Peek() != '<')
                ++pos;
            if (AtEnd())
                return false;
            bool skipped = false;
            if (!SkipOtherMarkup(skipped))
                return false;
            if (skipped)
                continue;
            if (Starts("</")) {
                Span end;
                if (!ReadEndTag(end))
                    return false;
                // Inner end tags just lower the depth; the one that brings it to 0 must carry the
                // name of the element being skipped.
                if (--depth == 0 && !SameName(end, name))
                    return false;
                continue;
            }
            // Steps over '<', so the next turn cannot stop at the same tag.
            ++pos;
            Span inner;
            bool empty = false;
            if (!ReadName(inner) || !ReadTagRest(empty))
                return false;
            if (!empty)
                ++depth;
        }
        return true;
    }
    // A decimal int32 between optional spaces; an empty text is 0.
    bool ReadNumber(const Span& text, std::int32_t& value) const
    {
        std::size_t i = text.begin;
        std::size_t end = text.end;
        while (i < end && IsSpace(m_text.At(i)))
            ++i;
        while (end > i && IsSpace(m_text.At(end - 1)))
            --end;
        // Set before any return, so blank text succeeds with 0 and text that fails leaves 0 as
        // well.
        value = 0;
        if (i == end)
            return true;
        bool negative = false;
        if (m_text.At(i) == '-' || m_text.At(i) == '+') {
            negative = m_text.At(i) == '-';
            ++i;
        }
        // A sign with no digit after it is an error, unlike blank text.
        if (i == end)
            return false;
        long long number = 0;
        for (; i < end; ++i) {
            const unsigned char c = m_text.At(i);
            if (c < '0' || c > '9')
                return false;
            number = number * 10 + (c - '0');
            // Stopping just above INT_MAX keeps the long long from overflowing however many digits
            // follow, and still lets 2147483648 through for the negative case.
            if (number > static_cast<long long>(INT_MAX) + 1)
                return false;
        }
        if (negative)
            number = -number;
        // The sign decides the last value: "-2147483648" is accepted as INT_MIN, while
        // "2147483648" is refused here.
        if (number > INT_MAX || number < INT_MIN)
            return false;
        value = static_cast<std::int32_t>(number);
        return true;
    }

private:
    const ScrambledText& m_text;
};

// The three arrays share one index, and ParseLiveReplyHead reads values by that index, so a change
// of order in kNames must be made there too.
struct HeadValues {
    static constexpr std::string_view kNames[] = {"RESULT", "SEG_SEQNO", "SEG_DURATION", "SEG_SIZE"};
    std::int32_t values[4] = {};
    bool seen[4] = {};
};

// The document's children as the service's reply reader takes them: the first element of each
// name counts, its value is the text right after its start tag.
bool ReadStravo(const ScrambledText& text, HeadValues& out)
{
    Scanner scan(text);
    // The byte order mark is compared after unscrambling, like the rest of the text.
    if (scan.Starts("\xEF\xBB\xBF"))
        scan.pos += 3;
    // Prolog: declarations, comments and space before the root.
    for (;;) {
        scan.SkipSpace();
        if (scan.AtEnd() || scan.Peek() != '<')
            return false;
        bool skipped = false;
        if (!scan.SkipOtherMarkup(skipped))
            return false;
        if (!skipped)
            break;
    }
    ++scan.pos;
    Span root;
    bool empty = false;
    // An empty root, "<STRAVO/>", is refused because it can hold no values.
    if (!scan.ReadName(root) || !scan.NameIs(root, "STRAVO") || !scan.ReadTagRest(empty) || empty)
        return false;

    int children = 0;
    for (;;) {
        while (!scan.AtEnd() && scan.Peek() != '<')
            ++scan.pos;
        if (scan.AtEnd())
            return false;
        bool skipped = false;
        if (!scan.SkipOtherMarkup(skipped))
            return false;
        if (skipped)
            continue;
        if (scan.Starts("</")) {
            Span end;
            if (!scan.ReadEndTag(end) || !scan.SameName(end, root))
                return false;
            break;  // what follows the root is not read
        }
        ++scan.pos;
        Span name;
        if (!scan.ReadName(name) || !scan.ReadTagRest(empty))
            return false;
        ++children;
        // For "<SEG_SIZE>500<x/></SEG_SIZE>" the value is "500", the text up to the first '<'. For
        // "<SEG_SIZE/>" the span stays empty and reads as 0.
        Span value{scan.pos, scan.pos};
        if (!empty) {
            while (!scan.AtEnd() && scan.Peek() != '<')
                ++scan.pos;
            value.end = scan.pos;
            if (!scan.SkipElementContent(name))
                return false;
        }
        for (std::size_t i = 0; i < std::size(HeadValues::kNames); ++i) {
            // A repeated element is passed over before its number is read, so a later duplicate
            // can neither replace the first value nor fail the head.
            if (out.seen[i] || !scan.NameIs(name, HeadValues::kNames[i]))
                continue;
            out.seen[i] = true;
            if (!scan.ReadNumber(value, out.values[i]))
                return false;
        }
    }
    // A root without any child element is refused, although missing single values are accepted as
    // 0.
    return children > 0;
}

}  // namespace

LiveReplyHead ParseLiveReplyHead(const unsigned char* bytes, std::size_t length, std::string_view key)
{
    LiveReplyHead head;
    if (!bytes || length == 0)
        return head;
    // Compares as many magic bytes as have arrived, so a wrong reply is Bad from its first wrong
    // byte instead of waiting for the full fixed part.
    for (std::size_t i = 0; i < kServiceMagicSize && i < length; ++i)
        if (bytes[i] != kServiceMagic[i]) {
            head.status = LiveReplyStatus::Bad;
            return head;
        }
    if (length < kLiveHeadFixedBytes)
        return head;
    static_assert(kLongReplyXmlOffset == kLiveHeadFixedBytes);
    const unsigned char* field = bytes + kServiceMagicSize;
    // Widening each byte to uint32 first keeps the shift by 24 out of the sign bit of an int.
    // Bytes 00 00 01 2C give 300.
    const std::uint32_t xmlLength = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                                    (std::uint32_t{field[2]} << 8) | std::uint32_t{field[3]};
    if (xmlLength == 0 || xmlLength > kLiveMaxXmlLength) {
        head.status = LiveReplyStatus::Bad;
        return head;
    }
    // The fixed part is known to be there, so the subtraction cannot wrap. With L = 300 the head
    // stays Incomplete until 310 bytes are present.
    if (length - kLiveHeadFixedBytes < xmlLength)
        return head;

    HeadValues values;
    if (!ReadStravo(ScrambledText(bytes + kLiveHeadFixedBytes, xmlLength, key), values)) {
        head.status = LiveReplyStatus::Bad;
        return head;
    }
    head.header.result = values.values[0];
    head.header.segmentNumber = values.values[1];
    head.header.durationMs = values.values[2];
    head.header.size = values.values[3];
    // Only RESULT 0 needs a usable size, from 1 to kLiveMaxSegmentSize; an error reply passes with
    // whatever size it gives.
    if (head.header.result == 0 && (head.header.size <= 0 || head.header.size > kLiveMaxSegmentSize)) {
        head.status = LiveReplyStatus::Bad;
        return head;
    }
    head.status = LiveReplyStatus::Ok;
    // The first segment byte lies at this offset; for L = 300 that is 310.
    head.consumed = kLiveHeadFixedBytes + xmlLength;
    return head;
}
