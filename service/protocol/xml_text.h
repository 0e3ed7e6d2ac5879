#pragma once
// Reading XML text from files and replies with TinyXML, which has limits on hostile input: it
// recurses once per nesting level, in its UTF-8 mode a lead byte without its continuation bytes
// makes it step over what follows (a closing quote, or the end of the text), and it prints a
// declaration's values back decoded, so that what it wrote may not read again.
#include <string_view>

#include <tinyxml.h>

// True when no element nests deeper than maxDepth, judged as ParseXmlText reads the text: tags
// inside comments, CDATA, declarations, processing instructions and quoted attribute values do
// not count, nor do end tags without a start tag.
bool XmlDepthWithin(std::string_view text, int maxDepth);

// Parses the text up to its first NUL (after a leading UTF-8 byte order mark) byte by byte, so
// that every byte is read exactly once: UTF-8 text comes out unchanged, the parser never reads
// past the text, and XmlDepthWithin sees the same structure the parser does. A numeric character
// reference above 255 is not decoded to UTF-8 (nothing the program writes uses one).
//
// XML declarations ("<?xml ...", wherever they stand) are read as white space: their values
// never decide whether the document reads, and the document holds no declaration node. A
// declaration ends after its first "?>", else after its first '>', and never takes in a '<'.
// False when the parser reports an error; its line and column are the text's (past a byte order
// mark).
bool ParseXmlText(std::string_view text, TiXmlDocument& document);
