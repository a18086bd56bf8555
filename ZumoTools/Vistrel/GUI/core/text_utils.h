// Number and truth-value conversions of the debugger's text fields and files, and the
// version banner.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

// Reads an integer with base prefixes (base 0: 0x, 0b, leading 0 for octal) and, in base 10,
// one size suffix k, m, g, t or p (powers of 1024). Wraps modulo 2^64; *overflow, when given,
// tells whether the magnitude (digits and suffix, before the sign) did not fit in 64 bits.
int64_t QoStrToS64(const char* text, char** end = nullptr, int base = 0, bool* overflow = nullptr);

// text without white space (isspace) at either end.
std::string StringTrim(const std::string& text);

// "1", t, y, yes, on, true / "0", f, n, no, off, false (any case, untrimmed); other texts
// answer false and set *error.
bool QoStrToBool(const std::string& text, bool* error = nullptr);

// Formats value with a printf format; a width other than INT_MAX is passed before the value
// (for "%*d"-style formats). The text is never cut.
std::string QoIntToString(int32_t value, const char* format, int width = INT_MAX);
std::string QoInt64ToString(int64_t value, const char* format, int width = INT_MAX);

// "Keltra\n\n" name version [patch level] [" - Win32"] [build date or "  (tag)"].
std::string QoBuildVersionText(const std::string& name, const std::string& version, bool win32,
                               const std::string& tag);
