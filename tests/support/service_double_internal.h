#pragma once
// Pieces the service double's source files share; not for tests.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/service_fault_plan.h"

namespace testsupport {

// The first fault of that kind, if any.
const ServiceFault* FindFault(const std::vector<ServiceFault>& faults, ServiceFaultKind kind);
inline bool Has(const std::vector<ServiceFault>& faults, ServiceFaultKind kind)
{
    return FindFault(faults, kind) != nullptr;
}

// Bytes that are neither the magic nor XML, the same for the same size.
std::string Garbage(std::size_t size);

// &, <, > and " as entities.
std::string XmlEscaped(std::string_view text);
// A file name without its last extension.
std::string Stem(const std::string& name);

// A reply (or a seed file) before it is framed.
struct FrameParts {
    std::string xml;
    bool isLong = false;   // with the length field and a payload
    std::string payload;
};
// The framed bytes, with the framing faults of the plan (RootNotStravo, BadMagic, XmlLengthHuge,
// XmlLengthTooLarge, Garbage) put in.
// `headerBytes`, when given, gets the length of everything before the payload.
std::string Frame(FrameParts parts, const std::vector<ServiceFault>& faults, std::size_t* headerBytes = nullptr);

// "bytes=A-B\n" exactly, 0 <= A <= B; the two numbers.
std::optional<std::pair<long, long>> ParseRangeText(std::string_view text);
// A decimal number of at least -1.
std::optional<long> ParseSegmentNumber(std::string_view text);
// The text between <NAME> and </NAME> as sent: the XML reader trims white space, and RANGE ends
// in a line feed that has to be checked.
std::optional<std::string> RawElementText(std::string_view xml, std::string_view name);

}  // namespace testsupport
