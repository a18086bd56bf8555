#include "ZumoTools/Vistrel/GUI/core/bit_value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t byteCountFor(uint32_t width)
{
    size_t n = (static_cast<size_t>(width) + 7) / 8;
    return n ? n : 1;
}

// Up to three digits: a width or precision the text of a value could need, and no more.
bool skipNumber(const char*& p)
{
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        ++digits;
    return digits <= 3;
}

// A printf format holding exactly one floating conversion (flags, width and precision of at
// most three digits) and otherwise plain text or "%%": anything else could read arguments that
// are not there, or ask for gigabytes of digits.
bool isSafeFloatFormat(const char* f)
{
    int conversions = 0;
    for (const char* p = f; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        if (!skipNumber(p))
            return false;
        if (*p == '.') {
            ++p;
            if (!skipNumber(p))
                return false;
        }
        if (*p == 'l' || *p == 'L')
            ++p;
        if (!*p || !std::strchr("eEfFgGaA", *p))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

const char* chooseFloatFormat(const char* floatFormat)
{
    return floatFormat && std::strchr(floatFormat, '%') && isSafeFloatFormat(floatFormat)
               ? floatFormat
               : "%g";
}

std::string formatDouble(const char* floatFormat, double x)
{
    const char* f = chooseFloatFormat(floatFormat);
    bool longDouble = std::strstr(f, "L") != nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = longDouble ? std::snprintf(nullptr, 0, f, static_cast<long double>(x))
                       : std::snprintf(nullptr, 0, f, x);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    if (longDouble)
        std::snprintf(&s[0], s.size(), f, static_cast<long double>(x));
    else
        std::snprintf(&s[0], s.size(), f, x);
#pragma GCC diagnostic pop
    s.resize(static_cast<size_t>(n));
    return s;
}

int digitBitsOf(int code)
{
    return code == BitValue::Binary ? 1 : code == BitValue::Octal ? 3 : 4;
}

const char* prefixOf(int code)
{
    return code == BitValue::Binary ? "0b" : code == BitValue::Octal ? "0" : "0x";
}

int fractionShift(int fractionBits)
{
    return ((fractionBits % 64) + 64) % 64;
}

} // namespace

BitValue::BitValue(uint32_t w) : bytes(byteCountFor(w), 0), count(byteCountFor(w)), width(w) {}

BitValue::BitValue(const BitValue& other)
    : bytes(other.bytes.begin(), other.bytes.begin() + static_cast<std::ptrdiff_t>(other.count)),
      count(other.count), width(other.width)
{
}

BitValue& BitValue::operator=(const BitValue& other)
{
    if (this == &other)
        return *this;
    if (bytes.size() < other.count)
        bytes.resize(other.count);
    std::copy(other.bytes.begin(), other.bytes.begin() + static_cast<std::ptrdiff_t>(other.count),
              bytes.begin());
    count = other.count;
    width = other.width;
    return *this;
}

void BitValue::Resize(uint32_t w)
{
    width = w;
    count = byteCountFor(w);
    if (bytes.size() < count)
        bytes.resize(count);
    std::fill(bytes.begin(), bytes.end(), 0);
}

void BitValue::MaskTop()
{
    if (width == 0)
        bytes[0] = 0;
    else if (width % 8)
        bytes[count - 1] &= static_cast<uint8_t>((1u << (width % 8)) - 1);
}

uint64_t BitValue::ToU64() const
{
    uint64_t v = 0;
    for (size_t i = std::min<size_t>(8, count); i-- > 0;)
        v = (v << 8) | bytes[i];
    return v;
}

void BitValue::SetU64(uint64_t value)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
    MaskTop();
}

void BitValue::Negate()
{
    unsigned carry = 1;
    for (size_t i = 0; i < count; ++i) {
        unsigned v = static_cast<uint8_t>(~bytes[i]) + carry;
        bytes[i] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
    MaskTop();
}

int BitValue::Compare(const BitValue& other) const
{
    size_t n = std::max(count, other.count);
    for (size_t i = n; i-- > 0;) {
        uint8_t a = i < count ? bytes[i] : 0;
        uint8_t b = i < other.count ? other.bytes[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

void BitValue::GetBytes(uint8_t* destination, bool inOrder, uint32_t bitCount,
                        uint32_t chunk) const
{
    size_t k = (static_cast<size_t>(bitCount) + 7) / 8;
    size_t base = 16 * static_cast<size_t>(chunk);
    for (size_t i = 0; i < k; ++i) {
        uint8_t v = base + i < count ? bytes[base + i] : 0;
        destination[inOrder ? i : k - 1 - i] = v;
    }
}

void BitValue::SetBytes(const uint8_t* source, bool inOrder, uint32_t bitCount, uint32_t chunk)
{
    size_t k = (static_cast<size_t>(bitCount) + 7) / 8;
    size_t base = 16 * static_cast<size_t>(chunk);
    if (base >= count)
        return;
    size_t written = 0;
    for (; written < k && base + written < count; ++written)
        bytes[base + written] = inOrder ? source[written] : source[k - 1 - written];
    for (size_t i = base + written; i < count; ++i)
        bytes[i] = 0;
    if (bitCount < width && bitCount % 8)
        SetBitField(bitCount, 8 - bitCount % 8, 0);
    MaskTop();
}

void BitValue::SetBitField(uint32_t bitOffset, uint32_t bitCount, uint8_t value)
{
    size_t b = bitOffset / 8;
    if (b >= count || bitCount == 0)
        return;
    bitCount = std::min<uint32_t>(bitCount, 8);
    unsigned shift = bitOffset % 8;
    unsigned window = bytes[b] | (b + 1 < count ? bytes[b + 1] << 8 : 0);
    unsigned mask = (((1u << bitCount) - 1) << shift) & 0xFFFFu;
    window = (window & ~mask) | ((static_cast<unsigned>(value) << shift) & mask);
    bytes[b] = static_cast<uint8_t>(window);
    if (b + 1 < count)
        bytes[b + 1] = static_cast<uint8_t>(window >> 8);
    MaskTop();
}

std::string BitValue::Format(int code, bool isSigned, const char* floatFormat,
                             int fractionBitsOrOrder, bool prefix, bool group) const
{
    if (code == Chars) {
        std::string s(count, '.');
        for (size_t i = 0; i < count; ++i) {
            char c = std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
            s[fractionBitsOrOrder ? i : count - 1 - i] = c;
        }
        return s;
    }
    if (code == HexDecimal) {
        std::string d = Format(Decimal, isSigned, nullptr, 0, prefix, group);
        std::string h = Format(Hex, false, nullptr, 0, prefix, group);
        return d.find('(') != std::string::npos ? h : h + " (" + d + ")";
    }
    if (code == Float) {
        if (width == 32) {
            uint32_t bits = static_cast<uint32_t>(ToU64());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return formatDouble(floatFormat, f);
        }
        if (width == 64) {
            uint64_t bits = ToU64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return formatDouble(floatFormat, d);
        }
        return Format(Hex, false, nullptr, 0, true, true)
               + " (float format only supported for 32 or 64 bits)";
    }
    if (isSigned && width != 0 && (bytes[(width - 1) / 8] >> ((width - 1) % 8)) & 1) {
        BitValue copy(*this);
        copy.Negate();
        return "-" + copy.Format(code, false, floatFormat, fractionBitsOrOrder, prefix, group);
    }
    if (code == Fixed) {
        if (width > 52)
            return Format(Hex, false, nullptr, 0, true, true)
                   + " (fixed point format only supported for up to 52 bits)";
        double x = static_cast<double>(static_cast<int64_t>(ToU64()))
                   / std::ldexp(1.0, fractionShift(fractionBitsOrOrder));
        return formatDouble(floatFormat, x);
    }
    if (code == Decimal) {
        if (width > 64)
            for (size_t i = 8; i < count; ++i)
                if (bytes[i])
                    return Format(Hex, false, nullptr, 0, true, true)
                           + " (decimal format: 64 bit overflow)";
        char text[24];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(ToU64()));
        return text;
    }
    // Binary, octal, hexadecimal and any other code: digits placed by position in one pass.
    static const char digits[] = "0123456789ABCDEF";
    const unsigned b = static_cast<unsigned>(digitBitsOf(code));
    size_t m = std::max<size_t>(1, (static_cast<size_t>(width) + b - 1) / b);
    size_t spaces = group ? (m - 1) / 512 + (m - 1) / 64 + (m - 1) / 8 : 0;
    std::string p = prefix ? prefixOf(code) : "";
    std::string s(p.size() + m + spaces, ' ');
    std::copy(p.begin(), p.end(), s.begin());
    size_t pos = s.size();
    for (size_t j = 0; j < m; ++j) { // j counts digits from the least significant end
        unsigned v = 0;
        for (unsigned k = 0; k < b; ++k) {
            size_t bit = j * b + k;
            if (bit < width && (bytes[bit / 8] >> (bit % 8)) & 1)
                v |= 1u << k;
        }
        s[--pos] = digits[v];
        size_t fromEnd = j + 1;
        if (group && j + 1 < m && fromEnd % 8 == 0)
            pos -= 1 + (fromEnd % 64 == 0) + (fromEnd % 512 == 0);
    }
    return s;
}

size_t BitValue::FormattedWidth(int code, bool isSigned, const char* floatFormat, int,
                                bool prefix, bool group) const
{
    size_t s = isSigned ? 1 : 0;
    switch (code) {
    case Binary:
    case Octal:
    case Hex: {
        size_t b = static_cast<size_t>(digitBitsOf(code));
        size_t m = std::max<size_t>(1, (static_cast<size_t>(width) + b - 1) / b);
        size_t spaces = group ? (m - 1) / 512 + (m - 1) / 64 + (m - 1) / 8 : 0;
        return m + spaces + s + (prefix ? std::strlen(prefixOf(code)) : 0);
    }
    case Decimal:
        return s + (width <= 64 ? static_cast<size_t>(width) * 25 / 83 + 1 : 20);
    case Float:
    case Fixed:
        return formatDouble(floatFormat, -1.4285714285714285e-38).size() + 2;
    case Chars:
        return count;
    case HexDecimal:
        return FormattedWidth(Decimal, isSigned, floatFormat, 0, prefix, group)
               + FormattedWidth(Hex, false, floatFormat, 0, prefix, group) + 3;
    default:
        return 0;
    }
}

bool BitValue::ParseDigits(const std::string& text, int digitBits)
{
    if (text.empty())
        return false;
    for (char c : text) {
        int u = std::toupper(static_cast<unsigned char>(c));
        int v = std::isdigit(u) ? u - '0' : (u >= 'A' && u <= 'Z') ? u - 'A' + 10 : 64;
        if (v >= (1 << digitBits))
            return false;
    }
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), 0);
    size_t bit = 0;
    for (size_t i = text.size(); i-- > 0;) {
        int u = std::toupper(static_cast<unsigned char>(text[i]));
        unsigned v = static_cast<unsigned>(std::isdigit(u) ? u - '0' : u - 'A' + 10);
        for (int k = 0; k < digitBits; ++k, ++bit) {
            if (bit >= width)
                break;
            if ((v >> k) & 1)
                bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
        if (bit >= width)
            break;
    }
    MaskTop();
    return true;
}

bool BitValue::ParseFloat(const std::string& text)
{
    if (width != 32 && width != 64)
        return false;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return false;
    if (width == 32) {
        float f = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        SetU64(bits);
    } else {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        SetU64(bits);
    }
    return true;
}

bool BitValue::ParseFixed(const std::string& text, int fractionBits)
{
    char* end = nullptr;
    double x = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return false;
    double r = std::floor(x * std::ldexp(1.0, fractionShift(fractionBits)) + 0.5);
    // Only values that fit 64 bits (as unsigned, or as two's complement) are taken.
    if (std::isnan(r) || r < -9223372036854775808.0 || r >= 18446744073709551616.0)
        return false;
    uint64_t v = r < 0 ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
    SetU64(v);
    return true;
}

bool BitValue::ParseDecimal(const std::string& text)
{
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (i == 0 && !text.empty())
        return false;
    if (i < text.size()) {
        static const char suffixes[] = "kmgtp";
        const char* s = std::strchr(suffixes, std::tolower(static_cast<unsigned char>(text[i])));
        if (!s || !*s || i + 1 != text.size())
            return false;
        v <<= 10 * (s - suffixes + 1);
    }
    SetU64(v);
    return true;
}

bool BitValue::Parse(const std::string& text, int code, int fractionBitsOrOrder, bool autoDetect)
{
    if (code == Chars) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
            bytes[fractionBitsOrOrder ? i : count - 1 - i] = c;
        }
        MaskTop();
        return true;
    }
    std::string t;
    for (char c : text) {
        if (c == '(')
            break;
        if (!std::isspace(static_cast<unsigned char>(c)))
            t += c;
    }
    const std::string whole = t; // sign included, for floating point
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    int e = code == HexDecimal ? Hex : code;
    const bool hexLiteral = e == Hex && !autoDetect;

    BitValue saved(*this);
    bool ok;
    bool applySign = true;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        ok = ParseDigits(t.substr(2), 4);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B') && !hexLiteral) {
        ok = ParseDigits(t.substr(2), 1);
    } else if (t.find('.') != std::string::npos
               || (!hexLiteral && t.find_first_of("eE") != std::string::npos)) {
        if (e == Fixed) {
            ok = ParseFixed(t, fractionBitsOrOrder);
        } else {
            ok = ParseFloat(whole);
            applySign = false;
        }
    } else if (e == Float) {
        ok = ParseFloat(whole);
        applySign = false;
    } else if (e == Fixed) {
        ok = ParseFixed(t, fractionBitsOrOrder);
    } else {
        if (autoDetect)
            e = !t.empty() && t[0] == '0' ? Octal : Decimal;
        switch (e) {
        case Binary: ok = ParseDigits(t, 1); break;
        case Octal: ok = ParseDigits(t, 3); break;
        case Decimal: ok = ParseDecimal(t); break;
        case Hex: ok = ParseDigits(t, 4); break;
        default: return true;
        }
    }
    if (!ok) {
        *this = saved;
        return false;
    }
    if (negative && applySign)
        Negate();
    return true;
}
