#include "framework/text/string_utils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace mn {

namespace {

// Classic-locale classes on unsigned bytes, independent of the process locale.
bool isPrintByte(unsigned char c) { return c >= 32 && c <= 126; }
bool isSpaceByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isHexByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlphaByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isIdentifierText(const std::string& s)
{
    if (s.empty())
        return false;
    unsigned char first = static_cast<unsigned char>(s[0]);
    if (!isAlphaByte(first) && first != '_')
        return false;
    for (unsigned char c : s)
        if (!isAlphaByte(c) && c != '_' && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

} // namespace

std::string escapeChar(char ch, char nextCh, bool escapeAtAndTrigraphs)
{
    unsigned char c = static_cast<unsigned char>(ch);
    unsigned char next = static_cast<unsigned char>(nextCh);
    bool escape = !isPrintByte(c) || (escapeAtAndTrigraphs && c == '@')
                  || (escapeAtAndTrigraphs && c == '?' && next == '?');
    if (escape) {
        switch (c) {
        case 7: return "\\a";
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 11: return "\\v";
        case 13: return "\\r";
        default: break;
        }
        char buf[8];
        // Octal when a hex digit follows, so the digit cannot extend the escape.
        if (isHexByte(next))
            std::snprintf(buf, sizeof buf, "\\%03o", c);
        else
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
        return buf;
    }
    switch (c) {
    case '"': return "\\042";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: return std::string(1, ch);
    }
}

std::string escapeString(const std::string& s, bool escapeAtAndTrigraphs)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out += escapeChar(s[i], i + 1 < s.size() ? s[i + 1] : '\0', escapeAtAndTrigraphs);
    return out;
}

std::string quoteChar(char c, char q)
{
    return std::string(1, q) + escapeChar(c, '\0', false) + q;
}

std::string quoteString(const std::string& s, char q)
{
    return std::string(1, q) + escapeString(s, false) + q;
}

std::string unescapeString(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size())
            break; // a trailing backslash is dropped
        unsigned char e = static_cast<unsigned char>(s[i]);
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            for (int n = 0; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i)
                value = value * 8 + static_cast<unsigned>(s[i] - '0');
            out += static_cast<char>(value & 0xff);
            continue;
        }
        ++i;
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            unsigned value = 0;
            for (int n = 0; n < 2 && i < s.size() && isHexByte(static_cast<unsigned char>(s[i])); ++n, ++i)
                value = value * 16 + static_cast<unsigned>(hexValue(static_cast<unsigned char>(s[i])));
            out += static_cast<char>(value);
            break;
        }
        default: out += static_cast<char>(e); break;
        }
    }
    return out;
}

std::string quoteSimple(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

std::string quoteIfNotIdentifier(const std::string& s)
{
    return isIdentifierText(s) ? s : quoteSimple(s);
}

std::string joinQuoted(const std::vector<std::string>& list, const std::string& separator,
                       bool quoteNonIdentifiers)
{
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += separator;
        out += quoteNonIdentifiers ? quoteIfNotIdentifier(list[i]) : list[i];
    }
    return out;
}

std::vector<std::string> splitQuoted(const std::string& s, char separator, bool trim,
                                     bool strip)
{
    std::vector<std::string> pieces;
    if (s.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        size_t i = start;
        while (i < s.size() && s[i] != separator) {
            char c = s[i];
            if (c == '"' || c == '\'') {
                ++i;
                while (i < s.size() && s[i] != c) {
                    if (s[i] == '\\' && i + 1 < s.size())
                        ++i;
                    ++i;
                }
                if (i < s.size())
                    ++i; // past the closing quote
                continue;
            }
            ++i;
        }
        std::string piece = s.substr(start, i - start);
        if (trim)
            trimSpace(piece);
        if (strip)
            piece = stripQuotes(piece);
        pieces.push_back(piece);
        if (i >= s.size())
            break;
        start = i + 1;
    }
    return pieces;
}

std::string stripQuotes(const std::string& s)
{
    if (s.size() > 1 && s.front() == s.back()
        && (s.front() == '"' || s.front() == '\'' || s.front() == '`'))
        return s.substr(1, s.size() - 2);
    return s;
}

void trimSpace(std::string& s)
{
    size_t b = 0;
    while (b < s.size() && isSpaceByte(static_cast<unsigned char>(s[b])))
        ++b;
    size_t e = s.size();
    while (e > b && isSpaceByte(static_cast<unsigned char>(s[e - 1])))
        --e;
    s = s.substr(b, e - b);
}

std::string toLower(const std::string& s)
{
    std::string out(s);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            c = static_cast<char>(u - 'A' + 'a');
    }
    return out;
}

std::string toUpper(const std::string& s)
{
    std::string out(s);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            c = static_cast<char>(u - 'a' + 'A');
    }
    return out;
}

std::string commonPrefix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return a.substr(0, n);
}

std::string commonSuffix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return a.substr(a.size() - n);
}

void toForwardSlashes(std::string& s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
}

const char* baseName(const char* path)
{
    if (!path)
        return path;
    if (const char* slash = std::strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = std::strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

} // namespace mn
