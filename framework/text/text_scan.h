#ifndef FRAMEWORK_TEXT_TEXT_SCAN_H
#define FRAMEWORK_TEXT_TEXT_SCAN_H

#include "framework/text/parse_result.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace mn {

struct TextToken {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t next = 0;            // next token, or the caller's end argument when none follows
    bool followedByBlank = false; // ended by a blank rather than by the end of the range
};

struct NumberToken : TextToken {
    uint64_t value = 0; // meaningful only when ok
    bool ok = false;
    bool overflow = false; // did not fit in 64 bits
};

struct NameValueItem {
    char separator = 0; // the separator that ended the item, 0 when none was consumed
    bool hasName = false;
    bool hasEquals = false;
    uint64_t nameStart = 0;
    uint64_t nameLength = 0;
    uint64_t valueStart = 0;
    uint64_t valueLength = 0;
    uint64_t next = 0;
};

// Blanks are exactly space, tab and line feed.
bool isBlank(char ch);
uint64_t skipBlanks(const std::string& text, uint64_t pos, uint64_t end);
uint64_t skipToChar(const std::string& text, uint64_t pos, uint64_t end, char ch);

TextToken scanToken(const std::string& text, uint64_t begin = 0, uint64_t end = npos);

// Reads one unsigned 64-bit number in base 0 from the next token (at most 63 characters).
// With allowTrailing, text directly after the number (a dash, a comma) is left for the caller.
NumberToken parseNumberToken(const std::string& text, uint64_t begin, uint64_t end,
                             bool allowTrailing);
NumberToken parseNumberToken(const std::string& text, uint64_t begin = 0, uint64_t end = npos);
// (valid, value): the whole token must be a number that fits.
std::pair<bool, uint64_t> parseNumberValue(const std::string& text, uint64_t begin = 0,
                                           uint64_t end = npos);

// One name=value item; separators is a NUL-terminated set, null or empty for none.
NameValueItem scanNameValueItem(const std::string& text, const char* separators,
                                uint64_t begin = 0, uint64_t end = npos);
void printNameValueItem(std::ostream& stream, const NameValueItem& item, const std::string& text);

} // namespace mn

#endif
