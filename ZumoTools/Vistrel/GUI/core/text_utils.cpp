#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include "framework/params/string_to_bool.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Overwritten after the build by a patch tool; while it starts with MARKER there is no patch
// level. volatile keeps the compiler from folding the test below.
#define KT_PATCH_MARKER "MARKER_____VEREXT_____PATCH_TOOL__DO_NOT_CHANGE!" \
                        "_____________________________________________________"
static_assert(sizeof KT_PATCH_MARKER == 102, "the patch tool looks for a 102-byte field");
volatile char patchLevelField[102] = KT_PATCH_MARKER;

// snprintf into a string that grows to the length the text needs.
template <typename... Args>
std::string formatWhole(const char* format, Args... args)
{
    char small[80];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int n = std::snprintf(small, sizeof small, format, args...);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), format, args...);
#pragma GCC diagnostic pop
    return std::string(big.data(), static_cast<size_t>(n));
}

} // namespace

int64_t QoStrToS64(const char* text, char** end, int base, bool* overflow)
{
    bool wrapped = false;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    auto prefixed = [&p](char lower) {
        return p[0] == '0' && std::tolower(static_cast<unsigned char>(p[1])) == lower;
    };
    if (base == 0) {
        if (prefixed('x')) {
            base = 16;
            p += 2;
        } else if (prefixed('b')) {
            base = 2;
            p += 2;
        } else {
            base = *p == '0' ? 8 : 10;
        }
    } else if ((base == 16 && prefixed('x')) || (base == 2 && prefixed('b'))) {
        p += 2;
    }
    uint64_t value = 0;
    bool anyDigit = false;
    for (;; ++p) {
        int c = std::tolower(static_cast<unsigned char>(*p));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else
            break;
        if (digit >= base)
            break;
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            wrapped = true;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        anyDigit = true;
    }
    if (base == 10 && anyDigit) {
        static const char suffixes[] = "kmgtp";
        const char* s = *p ? std::strchr(suffixes, std::tolower(static_cast<unsigned char>(*p)))
                           : nullptr;
        if (s) {
            const int shift = 10 * static_cast<int>(s - suffixes + 1);
            if (value >> (64 - shift))
                wrapped = true;
            value <<= shift;
            ++p;
        }
    }
    if (end)
        *end = const_cast<char*>(p);
    if (overflow)
        *overflow = wrapped;
    return static_cast<int64_t>(negative ? 0 - value : value);
}

bool QoStrToBool(const std::string& text, bool* error)
{
    return mn::stringToBool(text, error);
}

std::string QoIntToString(int32_t value, const char* format, int width)
{
    return width == INT_MAX ? formatWhole(format, value) : formatWhole(format, width, value);
}

std::string QoInt64ToString(int64_t value, const char* format, int width)
{
    long long v = value;
    return width == INT_MAX ? formatWhole(format, v) : formatWhole(format, width, v);
}

std::string QoBuildVersionText(const std::string& name, const std::string& version, bool win32,
                               const std::string& tag)
{
    std::string text = "Keltra\n\n";
    char patch[sizeof patchLevelField + 1];
    for (size_t i = 0; i < sizeof patchLevelField; ++i)
        patch[i] = patchLevelField[i];
    patch[sizeof patchLevelField] = 0;
    text += name + " " + version;
    if (std::strncmp(patch, "MARKER", 6) != 0)
        text += std::string(" ") + patch;
    if (win32)
        text += " - Win32";
    if (!tag.empty())
        text += tag == "default" ? std::string("  (") + __DATE__ + ")" : "  (" + tag + ")";
    return text;
}

std::string StringTrim(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && std::isspace(static_cast<unsigned char>(s[from])))
        ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1])))
        --to;
    return s.substr(from, to - from);
}
