#ifndef FRAMEWORK_TEXT_TEXT_OPS_H
#define FRAMEWORK_TEXT_TEXT_OPS_H

#include "framework/text/parse_result.h"

#include <string>
#include <vector>

namespace mn {

// Blanks here are space, tab and line feed.
void trimBlanks(std::string& s);
bool isAllBlank(const std::string& s);
bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);
uint64_t findAnyOf(const std::string& s, const std::string& chars, uint64_t start = 0);
void splitAny(const std::string& s, const std::string& delimiters, bool skipEmpty,
              std::vector<std::string>& out, bool append = false);
void replaceAll(std::string& s, const std::string& from, const std::string& to);
size_t replaceAllCounted(std::string& s, const std::string& from, const std::string& to);
// Removes spaces and tabs before every line feed and at the end.
void stripTrailingBlanks(std::string& s);
void keepCommonPrefix(std::string& s, const std::string& other);
bool isIdentifier(const std::string& s);
std::string makeIdentifier(const std::string& s);
// identifier("::"identifier)*
ParseResult scanQualifiedName(const std::string& text, uint64_t begin = 0, uint64_t end = npos);
// qualified-name "." member
ParseResult scanQualifiedMemberName(const std::string& text, uint64_t begin = 0,
                                    uint64_t end = npos);
// s as a double-quoted literal with backslash escapes; splitLines closes and reopens the
// literal after every line feed.
std::string quoteStringLiteral(const std::string& s, bool splitLines = false);
unsigned sizeForCode(unsigned code);

} // namespace mn

#endif
