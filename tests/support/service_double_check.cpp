// What the double checks in every POST body it gets.
#include <array>
#include <cctype>
#include <charconv>

#include "tests/support/service_double.h"
#include "tests/support/service_double_internal.h"

namespace testsupport {
namespace {

// Judges one POST body and returns what is wrong with it as a list of sentences, empty when
// nothing is. Check first needs the magic and a decoded request, since without them there is
// nothing further to compare, and returns a single problem if either is missing. After that it
// collects: the fixed opening of the XML, the common elements in order and in value, then what the
// command carries. Seed statistics go element by element through CheckStatistics and CheckRecord,
// while the other commands are held against the list from CommandPairs. The small parsers return
// an empty optional on bad text and throw nothing.
constexpr std::string_view kXmlStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STRAVO>";
constexpr std::array<std::string_view, 9> kCommonElements = {"CMD", "SEQID", "IMEI", "SN", "VER",
                                                             "BID", "PFID", "BSEQ", "MSGVER"};

// Empty text is not a number here, so a missing element passed in as "" fails the same test as one
// with letters.
bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    // The cast matters: isdigit is undefined for a negative char, which a byte above 0x7F can be.
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// ddd-ddddddd-ddd
bool IsSerialNumber(std::string_view text)
{
    // The size comes first so that the indexes and substr calls stay in range: 3 digits, a dash, 7
    // digits, a dash and 3 digits make 15.
    return text.size() == 15 && text[3] == '-' && text[11] == '-' && AllDigits(text.substr(0, 3)) &&
           AllDigits(text.substr(4, 7)) && AllDigits(text.substr(12, 3));
}

// The number must fill the whole text: "12" gives 12, while "12x", " 12" and "+12" give nothing. A
// value too large for long comes back from from_chars as an error, so it gives nothing either.
std::optional<long> ParseLong(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A line feed is shown as \n so that a problem stays on one line, above all for RANGE, whose text
// ends in one. Other characters go through unchanged, quotes included.
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// A plain signed decimal, as the program writes its integers.
bool IsDecimal(std::string_view text)
{
    // One minus sign at most is taken off. "-1" passes, while "-" leaves empty text and "--1"
    // leaves "-1", and AllDigits refuses both. The number of digits is not limited.
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    return AllDigits(text);
}

// Gives {A,B} for the names from index `from` on, and {} when `from` is at or past the end.
std::string NameList(const std::vector<std::pair<std::string, std::string>>& elements, std::size_t from = 0)
{
    std::string list;
    for (std::size_t i = from; i < elements.size(); ++i)
        list += (list.empty() ? "" : ",") + elements[i].first;
    return "{" + list + "}";
}

// The pairs each command carries after the common elements, in order; nothing for the seed
// statistics, whose records are checked on their own.
std::optional<std::vector<std::string_view>> CommandPairs(const std::string& command)
{
    if (command == "STRAVO_START")
        return std::vector<std::string_view>{"PLAYURL"};
    if (command == "STRAVO_DOWNLOAD")
        return std::vector<std::string_view>{"SESSION_ID", "PLAYURL", "SEG_SEQNO", "RANGE"};
    if (command == "STRAVO_CHKUPDATE")
        return std::vector<std::string_view>{"REQID", "UPD_TYPE"};
    // An empty list is not the same as no list: this command is known and must carry nothing after
    // MSGVER.
    if (command == "STRAVO_QUERY_HOT")
        return std::vector<std::string_view>{};
    // STRAVO_SEEDSTAT ends here together with unknown names, so Check has to test for that name
    // itself before it calls a command unknown.
    return std::nullopt;
}

// A record element's children, in order, and which of them are integers.
struct RecordLayout {
    // Compared as a whole: an extra, missing or moved child is a problem.
    std::vector<std::string_view> children;
    std::vector<std::string_view> integers;
};

// HIS is not among the integers because CheckStatistics compares it with an exact value.
const RecordLayout kMediaLayout = {
    {"HIS", "RESULT", "STATUS", "OPENTYPE", "KEY", "SRCKEY", "PLAYURL", "FILENAME", "CTIME", "MODE", "TYPE", "V_VER",
     "FPS", "SIZE", "DURATION", "RESOLUTION", "TITLE"},
    {"RESULT", "STATUS", "OPENTYPE", "CTIME", "MODE", "TYPE", "V_VER", "FPS", "SIZE", "DURATION"}};
const RecordLayout kPlayStatLayout = {
    {"KEY", "PLAYURL", "FILENAME", "MODE", "SIZE", "DURATION", "STARTTIME", "PLAYDUR", "BKCNT", "BKDUR", "FPS", "RATE",
     "CONNCFG", "IAP", "STOP"},
    {"MODE", "SIZE", "DURATION", "STARTTIME", "PLAYDUR", "BKCNT", "BKDUR", "FPS", "RATE", "CONNCFG", "IAP", "STOP"}};
const RecordLayout kUpdateLayout = {{"TYPE", "P_VER", "STATUS"}, {"TYPE", "STATUS"}};

// What follows MSGVER in a seed-statistics request, in this order: the records (MEDIA, P_MEDIA,
// UPD, each repeatable), UPDSTAMP, then the client elements, each once at most.
constexpr std::array<std::string_view, 9> kStatisticsOrder = {"MEDIA", "P_MEDIA", "UPD",   "UPDSTAMP", "SCRN",
                                                              "MODEL", "SMS",     "IMSI", "FR"};
// An index into kStatisticsOrder. It has to move along when a repeatable record is added ahead of
// UPDSTAMP.
constexpr std::size_t kFirstSingle = 3;  // UPDSTAMP and after

// Compares the child names first and looks at values only when they match, so a record of the
// wrong shape gives one problem and not a string of them. Children outside layout.integers may
// hold any text, empty included.
void CheckRecord(const std::string& where, const RecordLayout& layout,
                 const std::vector<std::pair<std::string, std::string>>& children, std::vector<std::string>& problems)
{
    std::vector<std::string> names;
    for (const auto& child : children)
        names.push_back(child.first);
    if (names != std::vector<std::string>(layout.children.begin(), layout.children.end())) {
        problems.push_back(where + " carries " + NameList(children));
        return;
    }
    for (const auto& [name, text] : children) {
        for (const std::string_view integer : layout.integers) {
            if (name == integer && !IsDecimal(text))
                problems.push_back(where + " " + name + " " + Quoted(text) + " is not a decimal number");
        }
    }
}

// The elements of a seed-statistics request after the common ones.
void CheckStatistics(const DecodedRequest& request, std::size_t first, std::vector<std::string>& problems)
{
    // The furthest place in kStatisticsOrder reached so far. It does not go back: after MEDIA,
    // UPD, P_MEDIA the rank stays 2, P_MEDIA (1) is reported as coming after UPD, and another UPD
    // is still in order.
    std::size_t rank = 0;
    std::array<bool, kStatisticsOrder.size()> seenSingle{};
    int media = 0;
    for (std::size_t i = first; i < request.elements.size(); ++i) {
        const auto& [name, text] = request.elements[i];
        // Numbered from 1 over the whole request, so the first element after the nine common ones
        // is element 10.
        const std::string where = name + " (element " + std::to_string(i + 1) + ")";
        std::size_t at = 0;
        while (at < kStatisticsOrder.size() && kStatisticsOrder[at] != name)
            ++at;
        if (at == kStatisticsOrder.size()) {
            problems.push_back("element " + std::to_string(i + 1) + " is the pair " + name +
                               ", and the seed statistics carry none");
            continue;
        }
        // An equal place is in order, which is what lets records repeat. A second UPDSTAMP or
        // client element also passes here and is caught by seenSingle below.
        if (at < rank)
            problems.push_back(where + " comes after " + std::string(kStatisticsOrder[rank]));
        else
            rank = at;
        if (at >= kFirstSingle) {
            if (seenSingle[at])
                problems.push_back(where + " is there twice");
            seenSingle[at] = true;
        }
        // An element with no entry in request.children counts as having no children. A record then
        // fails in CheckRecord with {}, and a plain element goes on to the text checks.
        static const std::vector<std::pair<std::string, std::string>> kNone;
        const auto& children = i < request.children.size() ? request.children[i] : kNone;
        if (name == "MEDIA") {
            CheckRecord(where, kMediaLayout, children, problems);
            // HIS is 0 in the message's first MEDIA element and 1 in every later one.
            const std::string wanted = media++ == 0 ? "0" : "1";
            // A record that is empty or does not begin with HIS was already reported by
            // CheckRecord. It still counts in media, so the next MEDIA is expected to have "1".
            if (!children.empty() && children.front().first == "HIS" && children.front().second != wanted)
                problems.push_back(where + " HIS is " + Quoted(children.front().second) + ", not " + Quoted(wanted));
        } else if (name == "P_MEDIA") {
            CheckRecord(where, kPlayStatLayout, children, problems);
        } else if (name == "UPD") {
            CheckRecord(where, kUpdateLayout, children, problems);
        } else if (!children.empty()) {
            problems.push_back(where + " holds elements " + NameList(children));
        } else if (name == "UPDSTAMP") {
            // -1 means that no stamp is sent.
            if (!IsDecimal(text) || text == "-1")
                problems.push_back("UPDSTAMP " + Quoted(text) + " is not a decimal stamp");
        } else if (text.empty()) {
            // A client element with no value has to be left out of the request, not sent empty.
            problems.push_back(where + " is written empty");
        }
    }
}

}  // namespace

// "bytes=0-99\n" gives 0 and 99. The line feed is required, so callers must pass text that has not
// been trimmed.
std::optional<std::pair<long, long>> ParseRangeText(std::string_view text)
{
    constexpr std::string_view kPrefix = "bytes=";
    // substr shortens to what is there, so text shorter than the prefix just compares unequal.
    if (text.substr(0, kPrefix.size()) != kPrefix || text.empty() || text.back() != '\n')
        return std::nullopt;
    text = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    // The first dash splits the text. Since both halves must be digits only, "-5-9" fails on its
    // empty first half and "1-2-3" on "2-3".
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || !AllDigits(text.substr(0, dash)) || !AllDigits(text.substr(dash + 1)))
        return std::nullopt;
    const auto first = ParseLong(text.substr(0, dash));
    const auto last = ParseLong(text.substr(dash + 1));
    // The limit on last holds for first too, as first may not be greater.
    if (!first || !last || *first > *last || *last > 0x7FFFFFFF)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

// -1 is let through because Download reads it as the live edge; -2 is refused.
std::optional<long> ParseSegmentNumber(std::string_view text)
{
    const auto number = ParseLong(text);
    if (!number || *number < -1 || *number > 0x7FFFFFFF)
        return std::nullopt;
    return number;
}

// A plain text search for the first such element. Entities stay undecoded, and a start tag with
// attributes is not found.
std::optional<std::string> RawElementText(std::string_view xml, std::string_view name)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = xml.find("</" + std::string(name) + ">", start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(xml.substr(start + open.size(), end - start - open.size()));
}

std::vector<std::string> ServiceDouble::Check(std::string_view body, const std::optional<DecodedRequest>& decoded,
                                              const std::string& playUrl) const
{
    std::vector<std::string> problems;
    if (body.substr(0, kFramingMagic.size()) != kFramingMagic)
        return {"the body does not start with the magic"};
    if (!decoded)
        return {"the XML does not parse, or its root is not STRAVO"};
    // The same XML that was decoded, but with its white space intact. The opening below and RANGE
    // at the end are checked on this text.
    const std::string xml = ScrambleText(body.substr(kFramingMagic.size()));
    if (xml.rfind(kXmlStart, 0) != 0)
        problems.push_back("the XML does not start with the declaration and <STRAVO> in one piece");

    const auto& elements = decoded->elements;
    for (std::size_t i = 0; i < kCommonElements.size(); ++i) {
        // Only the first difference is reported, because one missing element shifts the rest:
        // without IMEI, element 3 is SN and so is each later one out of place.
        if (i >= elements.size() || elements[i].first != kCommonElements[i]) {
            problems.push_back("element " + std::to_string(i + 1) + " is " +
                               (i < elements.size() ? elements[i].first : std::string("missing")) + ", not " +
                               std::string(kCommonElements[i]));
            break;
        }
    }
    const std::string& command = decoded->command;
    // A missing element is an empty optional, which is unequal to any wanted text, so it is
    // reported as missing and not as "".
    const auto expect = [&](std::string_view name, std::string_view wanted) {
        const auto value = decoded->Value(name);
        if (value != wanted)
            problems.push_back(std::string(name) + " is " + (value ? Quoted(*value) : "missing") + ", not " + Quoted(wanted));
    };
    const bool statistics = command == "STRAVO_QUERY_HOT" || command == "STRAVO_SEEDSTAT";
    if (!CommandPairs(command) && command != "STRAVO_SEEDSTAT")
        problems.push_back("CMD " + Quoted(command) + " is no command of the service");
    expect("SEQID", "11");
    if (!AllDigits(decoded->Value("IMEI").value_or("")))
        problems.push_back("IMEI " + Quoted(decoded->Value("IMEI").value_or("")) + " is not all digits");
    if (!IsSerialNumber(decoded->Value("SN").value_or("")))
        problems.push_back("SN " + Quoted(decoded->Value("SN").value_or("")) + " is not ddd-ddddddd-ddd");
    expect("VER", "2.2.3.24");
    expect("BID", "700");
    expect("PFID", "703");
    expect("BSEQ", "10072022");
    expect("MSGVER", statistics ? "5" : "2");

    // Seed statistics vary in length and may repeat records, so they cannot be compared with a
    // fixed list. They also return before the PLAYURL check.
    if (command == "STRAVO_SEEDSTAT") {
        CheckStatistics(*decoded, kCommonElements.size(), problems);
        return problems;
    }
    const auto pairs = CommandPairs(command);
    // The unknown command is already among the problems, and there is no list to hold its pairs
    // against.
    if (!pairs)
        return problems;
    std::vector<std::string> sent;
    for (std::size_t i = kCommonElements.size(); i < elements.size(); ++i)
        sent.push_back(elements[i].first);
    if (sent != std::vector<std::string>(pairs->begin(), pairs->end()))
        problems.push_back("the pairs after MSGVER are " + NameList(elements, kCommonElements.size()));
    if (command == "STRAVO_CHKUPDATE") {
        const std::string kind = decoded->Value("REQID").value_or("");
        if (kind != "0" && kind != "1")
            problems.push_back("REQID " + Quoted(kind) + " is neither \"0\" nor \"1\"");
        const std::string type = decoded->Value("UPD_TYPE").value_or("");
        if (!IsDecimal(type))
            problems.push_back("UPD_TYPE " + Quoted(type) + " is not a decimal number");
    }
    // ServePost passes an empty playUrl when the path names no known channel. With a known one,
    // any command that gets here must carry PLAYURL with that address.
    if (!playUrl.empty())
        expect("PLAYURL", playUrl);
    if (command == "STRAVO_DOWNLOAD") {
        if (!ParseSegmentNumber(decoded->Value("SEG_SEQNO").value_or("")))
            problems.push_back("SEG_SEQNO " + Quoted(decoded->Value("SEG_SEQNO").value_or("")) + " is not a number of -1 or more");
        const auto range = RawElementText(xml, "RANGE");
        if (!range || !ParseRangeText(*range))
            problems.push_back("RANGE " + (range ? Quoted(*range) : std::string("missing")) + " is not \"bytes=%d-%d\\n\"");
    }
    return problems;
}

}  // namespace testsupport
