#pragma once
// Reading the head of a hot-list or seed-statistics reply: the magic, the XML length and the XML
// text. The text is parsed from a copy, so the reply stays as received for the catalogue.
#include <cstdint>
#include <string>

class CProtocolDoc;

struct LongReplyHead {
    bool usable = false;
    std::int32_t num = 0;  // NUM, 0 when the reply has none
};

// `reply` holds the `length` bytes received. Unusable: no magic, an XML length of 0 or
// 0xFFFFFFFF or one that reaches past the received bytes, or XML that does not parse. The values
// are read into `doc`.
LongReplyHead ReadLongReplyHead(CProtocolDoc& doc, const char* reply, int length);

// A reply value as a decimal number, saturated at the int32 ends; 0 when missing or not a number.
std::int32_t ReplyValueInt(CProtocolDoc& doc, const std::wstring& key);
