// Escaping, quoting, quote-aware joining and splitting, case conversion and small path
// operations on 8-bit text (classic-locale character classes).
#pragma once

#include <string>
#include <vector>

namespace mn {

// The escaped form of byte c; next is the byte that follows c in its text (0 at the end).
std::string escapeChar(char c, char next, bool escapeAtAndTrigraphs);
std::string escapeString(const std::string& s, bool escapeAtAndTrigraphs);
std::string quoteChar(char c, char q);
std::string quoteString(const std::string& s, char q);
std::string unescapeString(const std::string& s);

// Double-quoted, escaping only backslashes and double quotes.
std::string quoteSimple(const std::string& s);
std::string quoteIfNotIdentifier(const std::string& s);
std::string joinQuoted(const std::vector<std::string>& list, const std::string& separator,
                       bool quoteNonIdentifiers);
// Splits at separator bytes outside '...' and "..." sections.
std::vector<std::string> splitQuoted(const std::string& s, char separator, bool trim,
                                     bool stripQuotes);
std::string stripQuotes(const std::string& s);

void trimSpace(std::string& s);
std::string toLower(const std::string& s);
std::string toUpper(const std::string& s);
std::string commonPrefix(const std::string& a, const std::string& b);
std::string commonSuffix(const std::string& a, const std::string& b);

void toForwardSlashes(std::string& s);
// Points into path: after the last '/', else after the last '\\', else the whole path.
const char* baseName(const char* path);
// Files and directories alike.
bool fileExists(const std::string& path);

} // namespace mn
