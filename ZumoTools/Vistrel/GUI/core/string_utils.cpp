#include "ZumoTools/Vistrel/GUI/core/string_utils.h"

#include "framework/text/string_utils.h"

// Escaping, quoting and unescaping follow the framework's C-literal rules; these names are the
// debugger's.
std::string StringEscapeChar(char c, char next, bool guard)
{
    return mn::escapeChar(c, next, guard);
}

std::string StringEscape(const std::string& text, bool guard)
{
    return mn::escapeString(text, guard);
}

std::string StringQuoteChar(char c, char quote)
{
    return mn::quoteChar(c, quote);
}

std::string StringUnescape(const std::string& text)
{
    return mn::unescapeString(text);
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
    return mn::toLower(text);
}

std::string StringToUpper(const std::string& text)
{
    return mn::toUpper(text);
}
