/*
 * Edits the text of a default-applications list in memory. The constructor splits it into lines,
 * lookups go from the group header to the type's entry by line index, and Text joins the lines
 * again. Indexes are searched afresh in each call, because inserting or erasing a line shifts
 * those after it. Where a group or an entry is repeated, only the first one found is used. Reading
 * and writing the file is left to the caller.
 */
#include "port/shell/mime_apps_list.h"

namespace port::shell {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is trimmed too, so headers and keys still match in a text with CRLF line
    // ends.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool IsGroupHeader(std::string_view line)
{
    line = Trim(line);
    // The closing bracket is not required, so even an incomplete header ends the group before it.
    return !line.empty() && line.front() == '[';
}

// The key of a "key=value" line; empty for anything else.
std::string_view KeyOf(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#')
        return {};
    const std::size_t equals = trimmed.find('=');
    return equals == std::string_view::npos ? std::string_view() : Trim(trimmed.substr(0, equals));
}

}  // namespace

MimeAppsList::MimeAppsList(std::string_view text)
{
    // Remembered so that Text can give back a text without a final newline unchanged: "a\nb"
    // becomes two lines and is joined without a newline after b.
    m_endsWithNewline = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        m_lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::size_t MimeAppsList::FindGroup() const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (Trim(m_lines[i]) == kDefaultGroup)
            return i;
    }
    return std::string::npos;
}

std::size_t MimeAppsList::FindEntry(std::string_view mimeType) const
{
    const std::size_t group = FindGroup();
    if (group == std::string::npos)
        return std::string::npos;
    // The scan stops at the next header, so an entry for the same type in another group is not
    // taken.
    for (std::size_t i = group + 1; i < m_lines.size() && !IsGroupHeader(m_lines[i]); ++i) {
        if (KeyOf(m_lines[i]) == mimeType)
            return i;
    }
    return std::string::npos;
}

std::vector<std::string> MimeAppsList::DefaultApps(std::string_view mimeType) const
{
    std::vector<std::string> ids;
    const std::size_t entry = FindEntry(mimeType);
    if (entry == std::string::npos)
        return ids;
    const std::string_view line = Trim(m_lines[entry]);
    std::string_view value = line.substr(line.find('=') + 1);
    while (!value.empty()) {
        const std::size_t cut = value.find(';');
        // Empty pieces are dropped: "a.desktop;;b.desktop;" gives two ids. Without a further
        // semicolon, cut is npos and substr takes the rest.
        const std::string_view id = Trim(value.substr(0, cut));
        if (!id.empty())
            ids.emplace_back(id);
        if (cut == std::string_view::npos)
            break;
        value.remove_prefix(cut + 1);
    }
    return ids;
}

void MimeAppsList::SetDefaultApps(std::string_view mimeType, const std::vector<std::string>& desktopIds)
{
    const std::size_t entry = FindEntry(mimeType);
    // With no ids the entry is erased, or nothing happens when there is none; a missing group is
    // not added for this.
    if (desktopIds.empty()) {
        if (entry != std::string::npos)
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(entry));
        return;
    }
    std::string line(mimeType);
    line += '=';
    for (const std::string& id : desktopIds)
        line += id + ';';
    if (entry != std::string::npos) {
        m_lines[entry] = std::move(line);
        return;
    }
    std::size_t group = FindGroup();
    if (group == std::string::npos) {
        // A blank line sets the new group apart, unless the text is empty or already ends with
        // one.
        if (!m_lines.empty() && !Trim(m_lines.back()).empty())
            m_lines.emplace_back();
        m_lines.emplace_back(kDefaultGroup);
        group = m_lines.size() - 1;
    }
    // After the group's last entry, before the blank lines that separate it from the next one.
    std::size_t insertAt = group + 1;
    for (std::size_t i = group + 1; i < m_lines.size() && !IsGroupHeader(m_lines[i]); ++i) {
        if (!Trim(m_lines[i]).empty())
            insertAt = i + 1;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
    // An added line ends with a newline even when the text did not.
    m_endsWithNewline = true;
}

std::string MimeAppsList::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i];
        if (i + 1 < m_lines.size() || m_endsWithNewline)
            text += '\n';
    }
    return text;
}

}  // namespace port::shell
