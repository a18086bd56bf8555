/*
 * Expands variable references in one pass from left to right, and compares texts with their digit
 * runs taken as numbers. Expansion copies the plain stretches between references and puts each
 * value in place of its reference; the comparison walks both texts together until one ends.
 */
#include "GUI/utils/environment_references.h"

#include "framework/host/environment.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Saturating value of the digit run at p; p moves past it.
int32_t digitRunValue(const char*& p)
{
    int64_t v = 0;
    // Digits past INT32_MAX are still skipped but no longer added, so v cannot overflow its 64
    // bits however long the run is.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v <= INT32_MAX)
            v = v * 10 + (*p - '0');
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

} // namespace

std::string ExpandEnvironmentReferences(const std::string& text)
{
    std::string result;
    size_t copy = 0;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find_first_of("$%", pos);
        if (at == std::string::npos || at + 1 == text.size()) {
            result.append(text, copy, std::string::npos);
            return result;
        }
        size_t nameBegin, nameEnd, after;
        char close = 0;
        if (text[at] == '%') {
            close = '%';
            nameBegin = at + 1;
        } else if (text[at + 1] == '{' || text[at + 1] == '(') {
            close = text[at + 1] == '{' ? '}' : ')';
            nameBegin = at + 2;
        } else {
            nameBegin = at + 1;
        }
        nameEnd = nameBegin;
        while (nameEnd < text.size() && isNameChar(text[nameEnd]))
            ++nameEnd;
        if (close) {
            // Given up even if earlier references were expanded: in "$HOME/50% done" the name
            // after '%' is empty and a space follows, so the whole text comes back as it was.
            if (nameEnd >= text.size() || text[nameEnd] != close)
                return text;
            after = nameEnd + 1;
        } else {
            after = nameEnd;
        }
        result.append(text, copy, at - copy);
        std::string value;
        std::string name = text.substr(nameBegin, nameEnd - nameBegin);
        if (!name.empty() && mn::readEnvironmentVariable(name, value))
            result += value;
        // The search goes on behind the reference in the source text, so a '$' or '%' inside a
        // value is not expanded again.
        copy = pos = after;
    }
}

int NaturalCompare(const char* a, const char* b, bool caseSensitive)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    while (*a && *b) {
        if (std::isdigit(static_cast<unsigned char>(*a))
            && std::isdigit(static_cast<unsigned char>(*b))) {
            int32_t x = digitRunValue(a);
            int32_t y = digitRunValue(b);
            // Equal values go on whatever their width: "a01" and "a1" compare equal.
            if (x != y)
                return x < y ? -1 : 1;
            continue;
        }
        signed char x = static_cast<signed char>(*a);
        signed char y = static_cast<signed char>(*b);
        if (!caseSensitive) {
            x = static_cast<signed char>(std::toupper(static_cast<unsigned char>(x)));
            y = static_cast<signed char>(std::toupper(static_cast<unsigned char>(y)));
        }
        if (x != y)
            return x < y ? -1 : 1;
        ++a;
        ++b;
    }
    // At least one text has ended here, so a longer text orders after its own beginning. Unsigned
    // bytes keep characters above 127 from ordering before the terminator.
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}
