#pragma once
// Reading XML text from files and replies with TinyXML, which has limits on hostile input: it
// recurses once per nesting level, and in its UTF-8 mode a lead byte without its continuation
// bytes makes it step over what follows (a closing quote, or the end of the text).
#include <string_view>

#include <tinyxml.h>

// True when no element nests deeper than maxDepth, judged as the parser reads the text: tags inside
// comments, CDATA, declarations and quoted attribute values do not count, nor do end tags without
// a start tag. False also for a declaration or processing instruction with an unclosed quote
// before its first '>', where the parser's idea of its end is not certain.
bool XmlDepthWithin(std::string_view text, int maxDepth);

// Parses the text up to its first NUL (after a leading UTF-8 byte order mark) byte by byte, so
// that every byte is read exactly once: UTF-8 text comes out unchanged, the parser never reads
// past the text, and XmlDepthWithin sees the same structure the parser does. A numeric character
// reference above 255 is not decoded to UTF-8 (nothing the program writes uses one). False when
// the parser reports an error.
bool ParseXmlText(std::string_view text, TiXmlDocument& document);
