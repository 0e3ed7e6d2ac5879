/*
 * Loads and saves XML stores that lie scrambled on disk. A load reads the file within a size
 * limit, descrambles it, evens out its line ends and test-parses it, then hands back the text
 * rather than the document, so the caller parses again. Content that fails a check is moved out of
 * the way, and the outcome tells the caller what became of the file. A save runs the other way:
 * print, scramble, make the folder, replace the file.
 */
#include "service/stores/store_file.h"

#include <cctype>
#include <climits>
#include <system_error>

#include <tinyxml.h>

#include "platform/text.h"
#include "port/win32/atomic_file.h"
#include "port/win32/corrupt_copy.h"
#include "service/protocol/service_config.h"
#include "service/protocol/xml_text.h"

namespace store {
namespace {

// Serves both loading and saving, since XOR with the same key a second time gives the text back.
std::string Scrambled(std::string_view text)
{
    std::string out(text);
    XorScramble(out.data(), out.size(), ServiceScrambleKey().c_str());
    return out;
}

// Prints every node but declarations, on one line.
class StorePrinter : public TiXmlPrinter {
public:
    StorePrinter() { SetStreamPrinting(); }
    using TiXmlPrinter::Visit;
    // Returning true lets the walk go on to the nodes after it. PrintedXml puts its own
    // declaration in front, so printing this one would give two.
    bool Visit(const TiXmlDeclaration&) override { return true; }
};

// The parser's error and where it is: "Error reading end tag at line 2, column 6".
std::string ParserError(const TiXmlDocument& document)
{
    std::string error = document.ErrorDesc();
    if (error.ends_with('.'))
        error.pop_back();
    // The parser counts rows from 1; 0 means it recorded no position, and the description then
    // stands alone.
    if (document.ErrorRow() > 0)
        error += " at line " + std::to_string(document.ErrorRow()) + ", column " + std::to_string(document.ErrorCol());
    return error;
}

LoadResult MoveAside(const std::filesystem::path& file, std::string problem)
{
    LoadResult result;
    std::string error;
    // The outcome depends on the move, not on the problem: the same damaged content gives
    // MovedAside when a free name was found and Unreadable when the move failed, with the reason
    // appended.
    if (const auto aside = port::MoveAsideUnderFreeName(file, error)) {
        result.outcome = LoadOutcome::MovedAside;
        result.problem = problem + "; kept as " + aside->string();
    } else {
        result.outcome = LoadOutcome::Unreadable;
        result.problem = problem + "; " + error;
    }
    return result;
}

}  // namespace

LoadResult LoadScrambledXml(const std::filesystem::path& file, std::size_t maxBytes, int maxDepth)
{
    // A save cut by a kill left its temporary file: a store whose text never changes would never
    // replace it.
    port::RemoveLeftoverTemporaries(file);
    std::string content;
    std::string error;
    switch (port::ReadRegularFile(file, maxBytes, content, error)) {
    case port::FileRead::Missing:
        // The empty result means Missing only because that is the outcome member's default value.
        return {};
    case port::FileRead::TooLarge:
        return MoveAside(file, error);
    case port::FileRead::NotAFile:
    case port::FileRead::Failed:
        // Left in place: a failed read says nothing about whether the content is good.
        return {LoadOutcome::Unreadable, {}, error};
    case port::FileRead::Read:
        break;
    }
    // Line ends can be changed only after descrambling; before it, a CR byte is just scrambled
    // data.
    std::string text = WithLfLineEnds(Scrambled(content));
    TiXmlDocument document;
    std::string problem;
    // The document serves only as a check here and is dropped on return.
    if (!ParseCheckedXml(text, maxDepth, document, problem))
        return MoveAside(file, file.string() + ": " + problem);
    return {LoadOutcome::Loaded, std::move(text), {}};
}

bool ParseXml(const std::string& text, TiXmlDocument& document)
{
    return ParseXmlText(text, document);
}

bool ParseCheckedXml(const std::string& text, int maxDepth, TiXmlDocument& document, std::string& problem)
{
    if (!XmlDepthWithin(text, maxDepth)) {
        problem = "nested deeper than " + std::to_string(maxDepth);
        return false;
    }
    // A text without a single node is an error to the parser; it is no root element here too.
    if (!ParseXml(text, document) && document.ErrorId() != TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
        problem = ParserError(document);
        return false;
    }
    // Also catches text that parses without error but holds only comments or a declaration.
    if (!document.RootElement()) {
        problem = "no root element";
        return false;
    }
    return true;
}

std::string PrintedXml(const TiXmlDocument& document)
{
    StorePrinter printer;
    document.Accept(&printer);
    std::string text(kStoreXmlDeclaration);
    text.append(printer.CStr(), printer.Size());
    return text;
}

bool SaveScrambledText(const std::filesystem::path& file, std::string_view text, std::string& error)
{
    // When the folder cannot be made, the save ends here and an existing file stays as it was.
    if (!port::CreatePrivateFolders(file.parent_path(), error))
        return false;
    return port::ReplaceFileAtomically(file, Scrambled(text), error);
}

bool SaveScrambledXml(const std::filesystem::path& file, const TiXmlDocument& document, std::string& error)
{
    return SaveScrambledText(file, PrintedXml(document), error);
}

void RemoveEarlierVersionFile(const std::filesystem::path& file)
{
    std::error_code error;
    // Looks at the link itself, so a dangling one is removed too. A missing file matches neither
    // type, and a failed removal goes unreported.
    const auto status = std::filesystem::symlink_status(file, error);
    if (!error && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
        std::filesystem::remove(file, error);
}

std::string WithLfLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skipping the LF keeps CR LF from becoming two line ends, while CR CR still gives
            // two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reading stops at the first character that is not a digit: " -12px" gives -12, and "- 5" gives 0
// because of the space after the sign.
std::int32_t SaturatedInt32(const char* text)
{
    if (!text)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    std::int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // The magnitude is capped after each digit, so no length of input overflows it. The cap is
        // 2147483648, one above INT32_MAX, so that the negative end can be reached: -99999999999
        // gives -2147483648, while 99999999999 is lowered once more at the end to 2147483647.
        if (value > std::int64_t{INT32_MAX} + 1)
            value = std::int64_t{INT32_MAX} + 1;
    }
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}

}  // namespace store
