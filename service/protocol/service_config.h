#pragma once
// Fixed values of the service protocol that live in one place.
//
// The scrambling key is part of the wire format: the service and every scrambled store use the
// same 16 bytes. It keeps the documents from being plain XML on the wire and on disk; it is not a
// protection of any kind, and must not be described or relied on as one.
#include <string>

// The scrambling key; ServiceScrambleKeyDefault() until changed.
std::string ServiceScrambleKey();
std::string ServiceScrambleKeyDefault();
// Changes the key for the rest of the run; refused (false) unless it is 16 ASCII characters.
bool SetServiceScrambleKey(const std::string& key);

// The serial constant sent as SN, of the form ddd-ddddddd-ddd.
std::string ServiceSerialNumber();
