// Byte-string helpers of the debugger: backslash-escaped literal syntax in both directions,
// splitting outside quotes, suffix tests, replacement and case folding (one byte per character,
// C locale). Trimming is StringTrim beside the number conversions (text_utils.h).
#pragma once

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <string>
#include <vector>

// One character as it stands inside a backslash-escaped literal; next is the character that
// follows it (it decides between octal and hexadecimal escapes). guard also escapes "@" and the
// first "?" of "??".
std::string StringEscapeChar(char c, char next, bool guard);
std::string StringEscape(const std::string& text, bool guard);
std::string StringQuoteChar(char c, char quote);
std::string StringUnescape(const std::string& text);
bool StringEndsWith(const std::string& text, const std::string& suffix);
// Replaces every occurrence left to right without rescanning what was inserted.
size_t StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
// Splits at separator outside '...' and "..." stretches (a backslash inside them skips the next
// character); trim trims each piece, unquote drops one pair of matching outer quotes.
std::vector<std::string> StringSplit(const std::string& text, char separator, bool trim, bool unquote);
std::string StringToLower(const std::string& text);
std::string StringToUpper(const std::string& text);

// The names the variable views use for the same conversions.
inline std::string EscapeCString(const std::string& text) { return StringEscape(text, false); }
inline std::string QuoteChar(char c, char quote) { return StringQuoteChar(c, quote); }
inline std::string DecodeCLiteral(const std::string& text) { return StringUnescape(text); }
