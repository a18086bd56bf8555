#include "ZumoTools/Vistrel/GUI/core/string_utils.h"

#include <cstdio>

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

std::string StringEscapeChar(char c, char next, bool guard)
{
    const unsigned char u = static_cast<unsigned char>(c);
    const bool printable = u >= 32 && u < 127;
    if (!printable || (guard && c == '@') || (guard && c == '?' && next == '?')) {
        switch (u) {
        case 7: return "\\a";
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 11: return "\\v";
        case 13: return "\\r";
        default: break;
        }
        char text[8];
        std::snprintf(text, sizeof text, isHexDigit(next) ? "\\%03o" : "\\x%02x", static_cast<unsigned>(u));
        return text;
    }
    switch (c) {
    case '"': return "\\042";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: return std::string(1, c);
    }
}

std::string StringEscape(const std::string& text, bool guard)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        out += StringEscapeChar(text[i], i + 1 < text.size() ? text[i + 1] : '\0', guard);
    return out;
}

std::string StringQuoteChar(char c, char quote)
{
    return std::string(1, quote) + StringEscapeChar(c, '\0', false) + std::string(1, quote);
}

std::string StringUnescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            break; // a lone backslash at the end is dropped
        const char c = text[i];
        if (c >= '0' && c <= '7') {
            unsigned value = 0;
            size_t digits = 0;
            while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                value = value * 8 + static_cast<unsigned>(text[i] - '0');
                ++i;
                ++digits;
            }
            --i;
            out += static_cast<char>(value & 0xFF);
            continue;
        }
        switch (c) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            unsigned value = 0;
            size_t digits = 0;
            while (digits < 2 && i + 1 < text.size() && isHexDigit(text[i + 1])) {
                value = value * 16 + static_cast<unsigned>(hexValue(text[++i]));
                ++digits;
            }
            out += static_cast<char>(value);
            break;
        }
        default: out += c; break;
        }
    }
    return out;
}

bool StringEndsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

size_t StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement)
{
    if (search.empty())
        return 0;
    size_t count = 0;
    size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        at += replacement.size();
        ++count;
    }
    return count;
}

std::vector<std::string> StringSplit(const std::string& text, char separator, bool trim, bool unquote)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        size_t i = start;
        char quote = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == separator) {
                break;
            }
        }
        const size_t end = i < text.size() ? i : text.size();
        std::string piece = text.substr(start, end - start);
        if (trim)
            piece = StringTrim(piece);
        if (unquote && piece.size() >= 2 && piece.front() == piece.back() &&
            (piece.front() == '"' || piece.front() == '\'' || piece.front() == '`'))
            piece = piece.substr(1, piece.size() - 2);
        pieces.push_back(piece);
        if (end >= text.size())
            break;
        start = end + 1;
        if (start == text.size()) {
            pieces.emplace_back();
            break;
        }
    }
    return pieces;
}

std::string StringToLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string StringToUpper(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}
