#pragma once
// The text of a mimeapps.list, changed one [Default Applications] entry at a time. Every other
// line (comments, other groups, other entries) is kept as it was.
#include <string>
#include <string_view>
#include <vector>

namespace port::shell {

class MimeAppsList {
public:
    explicit MimeAppsList(std::string_view text);

    // The desktop ids listed for the type, most preferred first; empty when there is no entry.
    std::vector<std::string> DefaultApps(std::string_view mimeType) const;
    // Replaces the type's entry (an empty list removes it); the group is added when missing.
    void SetDefaultApps(std::string_view mimeType, const std::vector<std::string>& desktopIds);

    std::string Text() const;

private:
    // The line index of the type's entry inside [Default Applications], or npos.
    std::size_t FindEntry(std::string_view mimeType) const;
    std::size_t FindGroup() const;

    std::vector<std::string> m_lines;
    bool m_endsWithNewline = true;
};

}  // namespace port::shell
