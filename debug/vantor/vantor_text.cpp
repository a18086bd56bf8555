#include "debug/vantor/vantor_text.h"

#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "debug/vantor/vantor_error.h"

namespace vantor {
namespace r0main {

void appendJsonStringLiteral(std::string& out, const char* text, std::size_t length, bool quote) {
    static const char hex[] = "0123456789abcdef";
    if (quote) out += '"';
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') continue;
        out.append(text + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default: {
            char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, 6);
        }
        }
    }
    out.append(text + runStart, length - runStart);
    if (quote) out += '"';
}

std::string toJsonStringLiteral(const std::string& text, bool quote) {
    std::string out;
    out.reserve(text.size() + 2);
    appendJsonStringLiteral(out, text.data(), text.size(), quote);
    return out;
}

void printJsonStringLiteral(std::ostream& os, const char* text, std::size_t length, bool quote) {
    std::string out;
    appendJsonStringLiteral(out, text, length, quote);
    os << out;
}

std::string stringArrayToJson(const std::vector<std::string>& strings) {
    std::string out = "[";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i) out += ", ";
        out += toJsonStringLiteral(strings[i], true);
    }
    return out + "]";
}

std::string formatU64(uint64_t value, const char* format) {
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(value));
    if (n < 0) return std::string();
    return std::string(buf);
}

std::string stringvprintf(const char* format, va_list args) {
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) throw VantorInternalError("stringvprintf() return error code");
    if (std::size_t(n) < sizeof buf) return std::string(buf, std::size_t(n));
    std::string out(std::size_t(n) + 1, '\0');
    va_copy(copy, args);
    int m = std::vsnprintf(&out[0], out.size(), format, copy);
    va_end(copy);
    if (m < 0) throw VantorInternalError("stringvprintf() return error code");
    out.resize(std::size_t(m));
    return out;
}

std::string stringprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string s = stringvprintf(format, args);
        va_end(args);
        return s;
    } catch (...) {
        va_end(args);
        throw;
    }
}

static bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimSpace(text[b])) ++b;
    while (e > b && isTrimSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::vector<std::string> splitString(const std::string& text, char separator, int maxSplits, bool trimParts,
                                     bool skipEmpty) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    auto add = [&](std::string part) {
        if (trimParts) part = trim(part);
        if (skipEmpty && part.empty()) return;
        parts.push_back(std::move(part));
    };
    std::size_t start = 0;
    int splits = 0;
    for (;;) {
        std::size_t pos = text.find(separator, start);
        if (pos == std::string::npos || (maxSplits > 0 && splits >= maxSplits)) {
            add(text.substr(start));
            break;
        }
        add(text.substr(start, pos - start));
        ++splits;
        start = pos + 1;
    }
    return parts;
}

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool parseBool(const std::string& text, bool& error) {
    error = false;
    std::string t = toLower(trim(text));
    for (const char* s : {"true", "t", "yes", "y", "enable", "enabled"})
        if (t == s) return true;
    for (const char* s : {"false", "f", "no", "n", "disable", "disabled"})
        if (t == s) return false;
    if (!t.empty()) {
        char* endp = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(t.c_str(), &endp, 0);
        if (endp != t.c_str() && *endp == 0) return v != 0;
        double d = std::strtod(t.c_str(), &endp);
        if (endp != t.c_str() && *endp == 0) return !std::isnan(d) && d != 0;
    }
    error = true;
    return false;
}

uint64_t parseU64WithSuffix(const std::string& text, bool& error) {
    error = true;
    const char* s = text.c_str();
    const char* p = s;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return 0;
    if (text.empty()) return 0;
    char* endp = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &endp, 0);
    if (endp == s || errno == ERANGE) return 0;
    unsigned shift = 0;
    switch (*endp) {
    case 0: break;
    case 'k': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    case 'P': shift = 50; break;
    case 'E': shift = 60; break;
    default: return 0;
    }
    if (shift) {
        ++endp;
        if (*endp != 0) return 0;
    }
    error = false;
    return uint64_t(v) << shift;
}

bool looksLikeFloat(const std::string& text) {
    if (text.find_first_of(".pP") != std::string::npos) return true;
    if ((text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) || (text.size() > 2 && (text[2] == 'x' || text[2] == 'X')))
        return false;
    return text.find_first_of("eE") != std::string::npos;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }
bool startsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    return startsWith(toLower(text), toLower(prefix));
}
bool startsWith(const std::string& text, const std::string& other) {
    return text.size() >= other.size() && text.compare(0, other.size(), other) == 0;
}
bool endsWith(const std::string& text, const std::string& other) {
    return text.size() >= other.size() && text.compare(text.size() - other.size(), other.size(), other) == 0;
}
bool contains(const std::string& text, const std::string& other) { return text.find(other) != std::string::npos; }

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(from, start);
        if (pos == std::string::npos) break;
        out.append(text, start, pos - start);
        out += to;
        start = pos + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string makeIdentifier(const std::string& name) {
    std::string out;
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) out += '_';
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

bool isNameOrChildOf(const std::string& name, const std::string& prefix) {
    if (prefix.empty() || name == prefix) return true;
    return name.size() > prefix.size() && startsWith(name, prefix) && name[prefix.size()] == '.';
}

// Iterative glob with a single backtrack point for '*', which keeps it linear in practice.
static bool matchSet(const char*& p, unsigned char c, bool& ok) {
    // p points after '['; on return p points after the closing ']'.
    bool negate = false;
    if (*p == '!') {
        negate = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    for (;;) {
        if (*p == 0) {
            ok = false;
            return false;
        }
        if (*p == ']' && !first) {
            ++p;
            break;
        }
        first = false;
        unsigned char lo = static_cast<unsigned char>(*p);
        if (lo == '\\') {
            ++p;
            if (*p == 0) {
                ok = false;
                return false;
            }
            lo = static_cast<unsigned char>(*p);
        }
        ++p;
        unsigned char hi = lo;
        if (*p == '-' && p[1] != ']' && p[1] != 0) {
            ++p;
            hi = static_cast<unsigned char>(*p);
            if (hi == '\\' && p[1] != 0) {
                ++p;
                hi = static_cast<unsigned char>(*p);
            }
            ++p;
        }
        if (c >= lo && c <= hi) found = true;
    }
    ok = true;
    return found != negate;
}

bool matchWildcard(const std::string& pattern, const std::string& text) {
    const char* p = pattern.c_str();
    const char* pEnd = p + pattern.size();
    const char* t = text.c_str();
    const char* tEnd = t + text.size();
    const char* starP = nullptr;
    const char* starT = nullptr;
    while (true) {
        if (p < pEnd && *p == '*') {
            while (p < pEnd && *p == '*') ++p;
            starP = p;
            starT = t;
            continue;
        }
        bool matched = false;
        if (p < pEnd) {
            if (t < tEnd) {
                const char* np = p;
                if (*p == '?') {
                    matched = true;
                    np = p + 1;
                } else if (*p == '[') {
                    np = p + 1;
                    bool ok = true;
                    matched = matchSet(np, static_cast<unsigned char>(*t), ok);
                    if (!ok) return false;
                } else if (*p == '\\') {
                    if (p + 1 >= pEnd) return false;
                    matched = p[1] == *t;
                    np = p + 2;
                } else {
                    matched = *p == *t;
                    np = p + 1;
                }
                if (matched) {
                    p = np;
                    ++t;
                    continue;
                }
            }
        } else if (t == tEnd) {
            return true;
        }
        if (starP && starT < tEnd) {
            p = starP;
            t = ++starT;
            continue;
        }
        return false;
    }
}

bool isValidUtf8(const std::string& text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string toHexString(uint64_t value, unsigned width, bool prefix, bool lowerCase) {
    char buf[40];
    std::snprintf(buf, sizeof buf, lowerCase ? "%0*llx" : "%0*llX", int(width > 32 ? 32 : width),
                  static_cast<unsigned long long>(value));
    return (prefix ? std::string("0x") : std::string()) + buf;
}

std::string toBinaryString(uint64_t value, unsigned minDigits, bool prefix) {
    unsigned digits = value ? highestBitIndex(value) + 1 : 1;
    if (minDigits > digits) digits = minDigits > 64 ? 64 : minDigits;
    std::string out = prefix ? "0b" : "";
    for (unsigned i = digits; i-- > 0;) out += ((value >> i) & 1) ? '1' : '0';
    return out;
}

std::string bytesToHex(const uint8_t* bytes, std::size_t n, const std::string& separator, bool pad) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += separator;
        std::snprintf(buf, sizeof buf, pad ? "%02X" : "%X", bytes[i]);
        out += buf;
    }
    return out;
}

std::string bytesToHex(const std::vector<uint8_t>& bytes, const std::string& separator, bool pad) {
    return bytesToHex(bytes.data(), bytes.size(), separator, pad);
}

std::string u64ArrayToHex(const std::vector<uint64_t>& values, const std::string& separator, bool pad) {
    std::string out;
    char buf[20];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += separator;
        std::snprintf(buf, sizeof buf, pad ? "%016llX" : "%llX", static_cast<unsigned long long>(values[i]));
        out += buf;
    }
    return out;
}

std::string u64ArrayToText(const std::vector<uint64_t>& values) {
    if (values.empty()) return "[]";
    return "[0x" + u64ArrayToHex(values, ", 0x", false) + "]";
}

std::string humanReadable(double value, int decimals, bool binary, bool noDecimalsWithoutUnit) {
    static const char* const units[] = {"y", "z", "a", "f", "p", "n", "u", "m", "",
                                        "k", "M", "G", "T", "P", "E", "Z", "Y"};
    double step = binary ? 1024.0 : 1000.0;
    int index = 0;
    while (index < 8 && std::fabs(value) >= step) {
        value /= step;
        ++index;
    }
    if (!binary && index == 0) {
        while (index > -8 && value != 0 && std::fabs(value) < 0.999999) {
            value *= 1000.0;
            --index;
        }
    }
    int prec = (index == 0 && noDecimalsWithoutUnit) ? 0 : decimals;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%*.*f %.1s", decimals + 4, prec, value, units[index + 8]);
    return buf;
}

std::string shellQuoteArgs(const std::vector<std::string>& arguments) {
    static const char safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/.+-_@%:=";
    std::string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (i) out += ' ';
        if (!a.empty() && a.find_first_not_of(safe) == std::string::npos) {
            out += a;
            continue;
        }
        out += '\'';
        for (char c : a) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        out += '\'';
    }
    return out;
}

uint64_t getEnvU64(const char* name, uint64_t defaultValue) {
    const char* v = std::getenv(name);
    if (!v) return defaultValue;
    return std::strtoull(v, nullptr, 0);
}

uint64_t getProcessId() { return uint64_t(::getpid()); }

uint64_t getUsedVirtualMemory() {
    std::ifstream in("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(in >> pages)) return 0;
    long pageSize = ::sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? pages * uint64_t(pageSize) : 0;
}

void setCurrentThreadName(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

uint64_t nextPowerOfTwo(uint64_t value) {
    if (value <= 2) return value;
    if (value > (uint64_t(1) << 63)) return 1;
    uint64_t p = 1;
    while (p < value) p <<= 1;
    return p;
}

unsigned highestBitIndex(uint64_t value) { return value ? 63u - unsigned(__builtin_clzll(value)) : 0u; }

uint64_t bitMask(unsigned width, unsigned shift) {
    if (shift >= 64) return 0;
    uint64_t ones = width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << width) - 1);
    return ones << shift;
}

}  // namespace r0main
}  // namespace vantor
