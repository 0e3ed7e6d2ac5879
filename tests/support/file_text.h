#pragma once
// Whole files as bytes, for tests that plant or inspect a file.
#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& file);
// Replaces the file's content with `text`.
void WriteText(const std::filesystem::path& file, const std::string& text);

}  // namespace testsupport
