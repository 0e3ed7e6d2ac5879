// Reading a reply head: its header fields (folded lines joined) and the rules on its framing.
#include "platform/http_reply_head.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "platform/text.h"

namespace {

constexpr std::string_view kGatewayType = "text/vnd.wap.wml;charset=utf-8";

std::string Lower(std::string_view text)
{
    std::string out(text.size(), '\0');
    AsciiToLower(text.data(), text.size(), out.data());
    return out;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A non-negative decimal that fits an int; empty otherwise.
std::optional<int> ParseDecimal(std::string_view text)
{
    text = TrimSpaces(text);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

struct HeaderField {
    std::string name;  // lower case
    std::string value;
};

// The header fields after the status line. A line that begins with a space or a tab continues
// the field before it (joined with one space), so it is never read as a field of its own; one
// before any field, and a line without a colon, carry no field.
std::vector<HeaderField> HeaderFields(std::string_view head)
{
    std::vector<HeaderField> fields;
    bool continuable = false;  // the line before was a field
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos || lineEnd == lineStart)
            break;
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        if (IsSpace(line.front())) {
            if (continuable) {
                const std::string_view more = TrimSpaces(line);
                std::string& value = fields.back().value;
                if (!more.empty())
                    value += value.empty() ? std::string(more) : " " + std::string(more);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        continuable = colon != std::string_view::npos;
        if (continuable)
            fields.push_back({Lower(TrimSpaces(line.substr(0, colon))),
                              std::string(TrimSpaces(line.substr(colon + 1)))});
    }
    return fields;
}

// Every value of the header `name`, one per field, in order.
std::vector<std::string_view> ValuesOf(const std::vector<HeaderField>& fields, std::string_view name)
{
    std::vector<std::string_view> values;
    for (const HeaderField& field : fields)
        if (field.name == name)
            values.push_back(field.value);
    return values;
}

// The same, a comma list split into its items.
std::vector<std::string_view> ListItemsOf(const std::vector<HeaderField>& fields, std::string_view name)
{
    std::vector<std::string_view> items;
    for (std::string_view list : ValuesOf(fields, name)) {
        for (std::size_t comma; (comma = list.find(',')) != std::string_view::npos; list.remove_prefix(comma + 1))
            items.push_back(TrimSpaces(list.substr(0, comma)));
        items.push_back(TrimSpaces(list));
    }
    return items;
}

// "bytes first-last/total", "bytes first-last" or "bytes */total" ("*" for an unknown total;
// the unit may be left out); empty for anything else.
std::optional<ContentRange> ParseContentRange(std::string_view text)
{
    text = TrimSpaces(text);
    if (Lower(text.substr(0, 5)) == "bytes")
        text = TrimSpaces(text.substr(5));
    ContentRange range;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view total = TrimSpaces(text.substr(slash + 1));
        if (total != "*" && !(range.total = ParseDecimal(total)))
            return std::nullopt;
        text = TrimSpaces(text.substr(0, slash));
        if (text == "*")
            return range;
    }
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    range.first = ParseDecimal(text.substr(0, dash));
    range.last = ParseDecimal(text.substr(dash + 1));
    if (!range.first || !range.last)
        return std::nullopt;
    return range;
}

bool SameRange(const ContentRange& a, const ContentRange& b)
{
    return a.first == b.first && a.last == b.last && a.total == b.total;
}

// A range that cannot be: ending before it starts, or past the total it gives itself.
bool RangeContradicts(const ContentRange& range)
{
    if (range.first && range.last && *range.last < *range.first)
        return true;
    return range.last && range.total && *range.last >= *range.total;
}

// The status of "HTTP/x.y NNN reason": three digits between the first two spaces; 0 otherwise.
int StatusOf(std::string_view head)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return 0;
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return 0;
    const std::string_view code = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), isDigit))
        return 0;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// Fills the body's length. Repeats of one value count once; two different values, or one that is
// not a length, leave the body's end unknown: false.
bool ReadContentLength(const std::vector<HeaderField>& fields, ReplyHead& reply)
{
    for (const std::string_view item : ListItemsOf(fields, "content-length")) {
        const auto length = ParseDecimal(item);
        if (!length || (reply.contentLength && *length != *reply.contentLength))
            return false;
        reply.contentLength = length;
    }
    return true;
}

// Fills the range of a 206 or 416: every Content-Range must read, and all must say the same.
bool ReadContentRange(const std::vector<HeaderField>& fields, ReplyHead& reply)
{
    for (const std::string_view value : ValuesOf(fields, "content-range")) {
        const auto range = ParseContentRange(value);
        if (!range || RangeContradicts(*range) || (reply.contentRange && !SameRange(*range, *reply.contentRange)))
            return false;
        reply.contentRange = range;
    }
    // A 206's body is its range: a length that says otherwise leaves its end unknown.
    const auto& range = reply.contentRange;
    if (reply.status == 206 && range && range->first && range->last && reply.contentLength)
        return static_cast<long long>(*range->last) - *range->first + 1 == *reply.contentLength;
    return true;
}

// Fills the target of a redirect: naming two different ones leaves it unknown.
bool ReadLocation(const std::vector<HeaderField>& fields, ReplyHead& reply)
{
    for (const std::string_view value : ValuesOf(fields, "location")) {
        if (reply.location && *reply.location != value)
            return false;
        reply.location = std::string(value);
    }
    return true;
}

}  // namespace

bool IsRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ReplyHead ReadReplyHead(std::string_view head)
{
    ReplyHead reply;
    reply.status = StatusOf(head);
    if (reply.status == 0)
        return reply;
    const std::vector<HeaderField> fields = HeaderFields(head);
    for (const std::string_view option : ListItemsOf(fields, "connection"))
        reply.closes = reply.closes || Lower(option).find("close") != std::string::npos;
    if (const auto types = ValuesOf(fields, "content-type"); !types.empty()) {
        std::string type = Lower(types.front());
        type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
        reply.gatewayType = type.find(kGatewayType) != std::string::npos;
    }
    // A transfer coding overrides any length: with both, where the body ends is a guess.
    reply.transferCoded = !ValuesOf(fields, "transfer-encoding").empty();
    if (!ReadContentLength(fields, reply) || (reply.transferCoded && reply.contentLength))
        return reply;
    if ((reply.status == 206 || reply.status == 416) && !ReadContentRange(fields, reply))
        return reply;
    if (IsRedirectStatus(reply.status) && !ReadLocation(fields, reply))
        return reply;
    reply.usable = true;
    return reply;
}

std::optional<std::string> FindHeaderValue(std::string_view head, std::string_view name)
{
    const std::vector<HeaderField> fields = HeaderFields(head);
    const auto values = ValuesOf(fields, Lower(name));
    if (values.empty())
        return std::nullopt;
    return std::string(values.front());
}
