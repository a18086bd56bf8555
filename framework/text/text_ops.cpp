/*
 * Edits, tests, splits and scans strings, in place or over an index range, keeping no state
 * between calls. Blanks and identifier characters are fixed ASCII sets tested by the small helpers
 * at the top, so the locale plays no part. The two name scanners report through ParseResult: next
 * is the index where scanning stopped, or the caller's own end when the range ran out or matched
 * in full. The member scanner runs the plain name scanner first and resumes from the position it
 * returns.
 */
#include "framework/text/text_ops.h"

namespace mn {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool identStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
// Turns npos, or an end past the text, into the text size for indexing. The scanners still return
// the end they were given, so callers can compare next with their own argument.
uint64_t effectiveEnd(const std::string& text, uint64_t end) {
    return end == npos || end > text.size() ? text.size() : end;
}
} // namespace

void trimBlanks(std::string& s) {
    size_t first = 0;
    while (first < s.size() && blank(s[first]))
        ++first;
    size_t last = s.size();
    // The last > first bound keeps an all-blank string from being trimmed past its start; the
    // result is then empty.
    while (last > first && blank(s[last - 1]))
        --last;
    s = s.substr(first, last - first);
}

bool isAllBlank(const std::string& s) {
    for (char c : s)
        if (!blank(c))
            return false;
    return true;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint64_t findAnyOf(const std::string& s, const std::string& chars, uint64_t start) {
    if (chars.empty() || start >= s.size())
        return npos;
    size_t pos = s.find_first_of(chars, start);
    return pos == std::string::npos ? npos : pos;
}

void splitAny(const std::string& s, const std::string& delimiters, bool skipEmpty,
              std::vector<std::string>& out, bool append) {
    if (!append)
        out.clear();
    // Empty input gives no piece even with skipEmpty off. Otherwise "a,,b," split on "," gives
    // "a", "", "b", "" with skipEmpty off and "a", "b" with it on.
    if (s.empty())
        return;
    size_t start = 0;
    for (;;) {
        size_t cut = delimiters.empty() ? std::string::npos : s.find_first_of(delimiters, start);
        size_t stop = cut == std::string::npos ? s.size() : cut;
        if (stop > start || !skipEmpty)
            out.push_back(s.substr(start, stop - start));
        if (cut == std::string::npos)
            return;
        start = cut + 1;
    }
}

size_t replaceAllCounted(std::string& s, const std::string& from, const std::string& to) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Resuming after the inserted text keeps a replacement that contains the pattern from
        // matching again: "a" to "aa" turns "aba" into "aabaa" and counts 2.
        pos += to.size();
        ++count;
    }
    return count;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    replaceAllCounted(s, from, to);
}

void stripTrailingBlanks(std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t pending = 0; // spaces and tabs held back until we know what follows them
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            ++pending;
            continue;
        }
        // The held blanks sit right before i and are copied back unless a line feed follows. Those
        // at the end of the string are never copied, so "a \nb " becomes "a\nb".
        if (c != '\n')
            out.append(s, i - pending, pending);
        pending = 0;
        out.push_back(c);
    }
    s.swap(out);
}

void keepCommonPrefix(std::string& s, const std::string& other) {
    size_t n = 0;
    while (n < s.size() && n < other.size() && s[n] == other[n])
        ++n;
    s.resize(n);
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || !identStart(s[0]))
        return false;
    for (char c : s)
        if (!identChar(c))
            return false;
    return true;
}

// The result passes isIdentifier, since a leading digit gets an underscore before it: "9a-b"
// becomes "_9a_b". Different inputs can collide, as "a-b" and "a_b" do.
std::string makeIdentifier(const std::string& s) {
    if (s.empty())
        return "_";
    std::string out;
    if (s[0] >= '0' && s[0] <= '9')
        out.push_back('_');
    for (char c : s)
        out.push_back(identChar(c) ? c : '_');
    return out;
}

ParseResult scanQualifiedName(const std::string& text, uint64_t begin, uint64_t end) {
    const uint64_t e = effectiveEnd(text, end);
    if (begin >= text.size() || begin == e)
        return {false, end};
    uint64_t pos = begin;
    for (;;) {
        if (pos >= e || !identStart(text[pos]))
            return {false, pos};
        while (pos < e && identChar(text[pos]))
            ++pos;
        // Success needs the range to end right after an identifier; any leftover character is
        // reported by its index below.
        if (pos >= e)
            return {true, end};
        if (pos + 1 >= e || text[pos] != ':' || text[pos + 1] != ':')
            return {false, pos};
        pos += 2;
        if (pos >= e)
            return {false, end};
    }
}

ParseResult scanQualifiedMemberName(const std::string& text, uint64_t begin, uint64_t end) {
    const uint64_t e = effectiveEnd(text, end);
    ParseResult r = scanQualifiedName(text, begin, end);
    if (r.ok || r.next == end)
        return {false, end};
    uint64_t pos = r.next;
    // For "a::b.c" the name scan stops at index 4, the dot. Looking at the character before it
    // refuses "a::.c", where the scan stopped at a dot directly after "::".
    if (pos == begin || pos >= e || text[pos] != '.' || (pos > 0 && text[pos - 1] == ':'))
        return {false, pos};
    ++pos;
    if (pos >= e)
        return {false, end};
    if (!identStart(text[pos]))
        return {false, pos};
    while (pos < e && identChar(text[pos]))
        ++pos;
    if (pos >= e)
        return {true, end};
    return {false, pos};
}

std::string quoteStringLiteral(const std::string& s, bool splitLines) {
    std::string out = "\"";
    // Unsigned, so bytes from 128 up compare as large values and shift without a sign.
    for (unsigned char c : s) {
        switch (c) {
        case 0: out += "\\000"; break;
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += splitLines ? "\\n\"\n\"" : "\\n"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c > 126) {
                // Three octal digits are written even for small values, so a digit that follows in
                // the text cannot join the escape. Byte 200 becomes \310.
                out.push_back('\\');
                out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
                out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
                out.push_back(static_cast<char>('0' + (c & 7)));
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

// Code 3 jumps from 4 to 16, so the size is not a plain shift of the code. Codes outside 1 to 5,
// including 0, give 1.
unsigned sizeForCode(unsigned code) {
    switch (code) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 16;
    case 4: return 32;
    case 5: return 64;
    default: return 1;
    }
}

} // namespace mn
