#pragma once
// The handset's message composer, which the program starts with a recipient and a text filled in.
// The user sends the message from the composer; the program never sends it itself.
#include <filesystem>

namespace port::phone {

// The composer program; empty (none) unless set. On Linux it comes from the environment variable
// TOVALU_SMS_COMPOSER or from SetSmsComposer (tests install a recording script).
std::filesystem::path SmsComposer();
void SetSmsComposer(const std::filesystem::path& program);

}  // namespace port::phone
