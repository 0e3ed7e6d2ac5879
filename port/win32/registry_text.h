#pragma once
// The registry file's text form: REGEDIT4-style UTF-8, every value kept byte for byte.
#include <optional>
#include <string>
#include <string_view>

#include "port/win32/registry_tree.h"

namespace port::registry_detail {

struct ParseFailure {
    std::size_t line = 0;
    std::string reason;
};

std::string FormatRegistry(const RootKeys& roots);
// Fills `roots` from the text; the first problem found, if any.
std::optional<ParseFailure> ParseRegistry(std::string_view text, RootKeys& roots);

}  // namespace port::registry_detail
