// Resource values as text: showing a value's words, reading a value from JSON text or from a
// number text of any size, and the text of a resource's read error.
#include "debug/vantor/vantor_resource.h"

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantor {
namespace r0main {

namespace {

std::string hexWord(uint64_t v) { return formatU64(v, "0x%llX"); }

double doubleOf(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string printG(double d) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// limbs = limbs * factor + add, little-endian 32-bit limbs.
void multiplyAdd(std::vector<uint32_t>& limbs, uint32_t factor, uint32_t add) {
    uint64_t carry = add;
    for (uint32_t& l : limbs) {
        uint64_t v = uint64_t(l) * factor + carry;
        l = uint32_t(v);
        carry = v >> 32;
    }
    if (carry) limbs.push_back(uint32_t(carry));
}

void shiftLeft(std::vector<uint32_t>& limbs, unsigned bits) {
    for (; bits >= 32; bits -= 32) limbs.insert(limbs.begin(), 0);
    if (bits) multiplyAdd(limbs, uint32_t(1) << bits, 0);
}

}  // namespace

// ---- ResourceInfo ----

bool ResourceInfo::isNumericType() const {
    return type.empty() || type == "numeric" || type == "numericSigned" || type == "numericFp";
}

uint64_t ResourceInfo::maskValue(uint64_t word) const {
    if (bitWidth >= 64) return word;
    if (bitWidth == 0) return 0;
    uint64_t v = word & ((uint64_t(1) << bitWidth) - 1);
    if (type == "numericSigned" && ((v >> (bitWidth - 1)) & 1)) v |= ~((uint64_t(1) << bitWidth) - 1);
    return v;
}

std::string ResourceInfo::valueToString(const std::vector<uint64_t>& words) const {
    if (type == "noValue") return "(noValue)";
    if (type == "string") return "(string)";
    if (words.empty()) return "(no data)";
    if (words.size() > 1) return u64ListToString(words);
    const uint64_t word = words[0];
    if (type == "numericFp" && bitWidth == 64) return printG(doubleOf(word));
    if (type == "numericFp" && bitWidth == 32) return printG(double(floatOf(uint32_t(word))));
    if (type == "numericSigned") {
        uint64_t v = maskValue(word);
        // Negated as unsigned: the most negative value has no positive counterpart.
        if (v >> 63) return "-" + hexWord(~v + 1);
        return hexWord(v);
    }
    std::string text = hexWord(maskValue(word));
    for (const EnumElementInfo& e : enums)
        if (e.value.getAsU64(0) == word) {
            text += " (" + e.symbol + ")";
            break;
        }
    return text;
}

void ResourceInfo::strToNumeric(const std::string& jsonText, std::vector<uint64_t>& words) const {
    VantorU64JsonWriter parsed;
    jsonTextToU64Json(jsonText, parsed);
    VantorValue value;
    {
        VantorU64JsonReader r(parsed.data(), parsed.size());
        r.readValue(value);
    }
    if (type == "numericFp") {
        if (bitWidth == 64) {
            double d = value.getAsNumberDouble();
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            words.push_back(bits);
        } else if (bitWidth == 32) {
            float f = float(value.getAsNumberDouble());
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            words.push_back(bits);
        } else {
            throw VantorErrorExceptionString(E_data_size_error,
                                             "floating point value with non 32/64-bit bitWidth not supported", "");
        }
        return;
    }
    if (type == "string") throw VantorInternalError("strToNumeric must not be called for string resources");
    if (type == "numericSigned") {
        words.push_back(maskValue(uint64_t(value.getAsNumberS64())));
        return;
    }
    if (bitWidth > 64) {
        VantorU64JsonWriter w;
        w.putValue(value);
        std::vector<uint64_t> array;
        VantorU64JsonReader r(w.data(), w.size());
        r.readU64Array(array);
        array.resize(std::size_t(valueWords()), 0);
        if (bitWidth % 64) array.back() &= (uint64_t(1) << (bitWidth % 64)) - 1;
        words.insert(words.end(), array.begin(), array.end());
        return;
    }
    words.push_back(maskValue(value.getAsNumberU64()));
}

std::string ResourceInfo::toJsonText(int format) const {
    VantorU64JsonWriter w;
    toU64Json(w, *this);
    return u64JsonToString(w.data(), w.size(), format);
}

std::string ResourceInfo::toString(bool detailed) const {
    std::string text = displayName() + " (" + (isNumericType() ? "bitWidth=" + std::to_string(bitWidth) : type);
    if (isHidden) text += ", hidden";
    if (detailed) text += ", " + toJsonText(Indented);
    return text + ")";
}

// ---- read errors ----

VantorErrorCode ResourceReadResult::errorCodeFor(const std::vector<uint64_t>& error, uint64_t rscId) {
    for (std::size_t i = 0; i + 1 < error.size(); i += 2)
        if (error[i] == rscId) return VantorErrorCode(int32_t(uint32_t(error[i + 1])));
    return E_ok;
}

std::string ResourceReadResult::errorTextFor(const std::vector<uint64_t>& error, uint64_t rscId) {
    VantorErrorCode code = errorCodeFor(error, rscId);
    return code == E_ok ? std::string() : errorCodeToString(code);
}

// ---- numbers of any size ----

VantorErrorCode parseNumericText(const std::string& text, std::vector<uint64_t>& words, bool unsignedOnly) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        if (negative && unsignedOnly) return E_invalid_numeric_value;
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B')) {
        base = 2;
        i += 2;
    } else if (i < n && text[i] == '0') {
        base = 8;
    }
    // Digits go in by chunks that fit a limb: value = value * base^k + chunk. The limbs live in
    // a buffer kept per thread, so a number costs no allocation once the buffer has grown.
    thread_local std::vector<uint32_t> limbs;
    limbs.clear();
    uint32_t chunk = 0, scale = 1;
    std::size_t digits = 0;
    for (; i < n; ++i) {
        int d = digitValue(text[i]);
        if (d >= int(base)) break;
        ++digits;
        chunk = chunk * base + uint32_t(d);
        scale *= base;
        if (uint64_t(scale) * base > 0xFFFFFFFFull) {
            multiplyAdd(limbs, scale, chunk);
            chunk = 0;
            scale = 1;
        }
    }
    if (scale > 1) multiplyAdd(limbs, scale, chunk);
    if (base == 10 && digits != 0 && i < n) {
        static const char kSuffixes[] = "kmgtp";
        const char* s = std::strchr(kSuffixes, text[i] | 0x20);
        if (s && *s) {
            shiftLeft(limbs, unsigned(10 * (s - kSuffixes + 1)));
            ++i;
        }
    }
    while (i < n && isSpace(text[i])) ++i;
    if (i != n) return E_invalid_numeric_value;
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    if (limbs.empty()) limbs.push_back(0);
    if (negative && !(limbs.size() == 1 && limbs[0] == 0)) {
        if (limbs.back() >> 31) limbs.push_back(0);
        uint64_t carry = 1;
        for (uint32_t& l : limbs) {
            uint64_t v = uint64_t(uint32_t(~l)) + carry;
            l = uint32_t(v);
            carry = v >> 32;
        }
        if (carry) limbs.push_back(uint32_t(carry));
    }
    words.resize((limbs.size() + 1) / 2);
    for (std::size_t k = 0; k < words.size(); ++k) {
        uint64_t low = limbs[2 * k];
        uint64_t high = 2 * k + 1 < limbs.size() ? limbs[2 * k + 1] : (negative && (low >> 31) ? 0xFFFFFFFFull : 0);
        words[k] = low | high << 32;
    }
    return E_ok;
}

// ---- values from text ----

VantorErrorCode NamedValue::setFromString(const std::string& text, const ResourceInfo& info) {
    name = info.name;
    for (const EnumElementInfo& e : info.enums)
        if (e.symbol == text) {
            if (e.value.type() == VantorValue::String)
                value = e.value;
            else
                value.setU64Array(e.value.toU64Words());
            return E_ok;
        }
    if (info.type == "string") {
        value.setString(text);
        return E_ok;
    }
    if (info.type == "numericFp") {
        if (text.empty()) return E_invalid_numeric_value;
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) return E_invalid_numeric_value;
        uint8_t bytes[8];
        std::memcpy(bytes, &d, 8);
        value.setByteArray(bytes, bytes + 8);
        return E_ok;
    }
    std::vector<uint64_t> words;
    VantorErrorCode rc = parseNumericText(text, words, info.type != "numericSigned");
    if (rc != E_ok) return rc;
    std::vector<uint8_t> bytes(words.size() * 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(words[i / 8] >> (8 * (i % 8)));
    value.setByteArray(bytes);
    return E_ok;
}

}  // namespace r0main
}  // namespace vantor
