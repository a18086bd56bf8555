#include "debug/vantor/vantor_value.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/vantor/u64json.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_text.h"

namespace vantor {
namespace r0main {

namespace {
double bitsToDouble(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
}

// Rounds half up; NaN, negatives and values from 2^64 up have no unsigned result.
bool roundDoubleToU64(double x, uint64_t& out) {
    if (std::isnan(x)) return false;
    double r = std::floor(x + 0.5);
    if (r < 0 || r >= 18446744073709551616.0) return false;
    out = uint64_t(r);
    return true;
}

[[noreturn]] void notConverting(const VantorValue& v, const char* to) {
    throw VantorErrorTypeMismatch(std::string("Not implicitly converting ") + v.typeName() + " to " + to + ".");
}
}  // namespace

const char* VantorValue::typeName(int32_t type) {
    static const char* const names[] = {"Null",   "Boolean",   "NumberU64", "NumberS64", "NumberDouble", "String",
                                        "ByteArray", "U64Array", "Array",   "Object",    "Message"};
    if (type < 0 || type > 10) return "(invalid type)";
    return names[type];
}

void VantorValue::setBytes(Type type, const void* p, std::size_t n) {
    type_ = type;
    scalar_ = 0;
    data_.assign(u64json::wordsForBytes(n), 0);
    if (n) std::memcpy(data_.data(), p, n);
    byteSize_ = n;
}

void VantorValue::setBool(bool b) {
    reset();
    type_ = Boolean;
    scalar_ = b ? 1 : 0;
}
void VantorValue::setU64(uint64_t v) {
    reset();
    type_ = NumberU64;
    scalar_ = v;
}
void VantorValue::setS64(int64_t v) {
    reset();
    type_ = NumberS64;
    scalar_ = uint64_t(v);
}
void VantorValue::setDouble(double x) {
    reset();
    type_ = NumberDouble;
    std::memcpy(&scalar_, &x, 8);
}
void VantorValue::setString(const std::string& s) { setBytes(String, s.data(), s.size()); }
void VantorValue::setString(const char* p, std::size_t n) { setBytes(String, p, n); }
void VantorValue::setByteArray(const uint8_t* p, const uint8_t* q) { setBytes(ByteArray, p, std::size_t(q - p)); }
void VantorValue::setByteArray(const std::vector<uint8_t>& bytes) { setBytes(ByteArray, bytes.data(), bytes.size()); }
void VantorValue::setU64Array(const std::vector<uint64_t>& words) {
    type_ = U64Array;
    scalar_ = 0;
    data_ = words;
    byteSize_ = words.size() * 8;
}
void VantorValue::reset() {
    type_ = Null;
    scalar_ = 0;
    data_.clear();
    byteSize_ = 0;
}

const uint64_t* VantorValue::getU64JsonDataForObjectOrArray(std::size_t& wordCount) const {
    if (type_ != Array && type_ != Object && type_ != Message)
        throw VantorErrorTypeMismatch("getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    wordCount = byteSize_ / 8;
    return data_.data();
}

void VantorValue::setU64JsonDataForObjectOrArray(const uint64_t* words, std::size_t wordCount) {
    if (wordCount == 0) return;
    Type t;
    if (u64json::topByte(words[0]) == 0xB0)
        t = Object;
    else if (u64json::topByte(words[0]) == 0xA0)
        t = Array;
    else if (u64json::topNibble(words[0]) == 0xE)
        t = Message;
    else
        throw VantorErrorTypeMismatch("setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    type_ = t;
    data_.assign(words, words + wordCount);
    byteSize_ = wordCount * 8;
}

static bool structuredTruth(const std::vector<uint64_t>& data, std::size_t byteSize) {
    if (byteSize < 8) return false;
    uint64_t w = data[0];
    unsigned n = u64json::topNibble(w), b = u64json::topByte(w);
    if (b == 0x80) return (w & u64json::kLow60) != 0;
    if (n == 0xA || n == 0xB) return (w & u64json::kLow60) != 2;
    if (b == 0xE0 || b == 0xE1) return (w & u64json::kLow48) != 3;
    if (b == 0xE2) return (w & u64json::kLow48) != 4;
    return true;
}

bool VantorValue::isTrue() const {
    switch (type_) {
    case Null: return false;
    case Boolean:
    case NumberU64:
    case NumberS64: return scalar_ != 0;
    case NumberDouble: return (scalar_ & 0x7FFFFFFFFFFFFFFFull) != 0;
    case String:
    case ByteArray:
    case U64Array: return byteSize_ != 0;
    case Array:
    case Object:
    case Message: return structuredTruth(data_, byteSize_);
    default: return true;
    }
}

bool VantorValue::getAsBool(bool defaultValue) const {
    if (type_ == String) {
        bool error = false;
        bool b = parseBool(getAsString(), error);
        return error ? defaultValue : b;
    }
    return isTrue();
}

uint64_t VantorValue::getAsU64(uint64_t defaultValue) const {
    switch (type_) {
    case Null: return 0;
    case Boolean:
    case NumberU64:
    case NumberS64: return scalar_;
    case NumberDouble: {
        uint64_t r;
        return roundDoubleToU64(bitsToDouble(scalar_), r) ? r : defaultValue;
    }
    case String: {
        std::string text = getAsString();
        const char* s = text.c_str();
        const char* p = s;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        char* endp = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(s, &endp, 0);
        if (endp != s && *endp && std::strchr(".eEpP", *endp)) {
            errno = 0;
            char* dend = nullptr;
            double x = std::strtod(s, &dend);
            if (dend != s && errno != ERANGE) {
                while (std::isspace(static_cast<unsigned char>(*dend))) ++dend;
                uint64_t r;
                if (*dend == 0 && roundDoubleToU64(x, r)) return r;
            }
            return defaultValue;
        }
        // A negative text has no unsigned value; it must not wrap to a huge number.
        if (endp == s || errno == ERANGE || *p == '-') return defaultValue;
        while (std::isspace(static_cast<unsigned char>(*endp))) ++endp;
        return *endp == 0 ? uint64_t(v) : defaultValue;
    }
    case ByteArray:
    case U64Array: {
        if (byteSize_ > 8) return defaultValue;
        uint64_t v = 0;
        if (byteSize_) std::memcpy(&v, data_.data(), byteSize_);
        return v;
    }
    default: return defaultValue;
    }
}

std::vector<uint64_t> VantorValue::toU64Words() const {
    switch (type_) {
    case Boolean:
    case NumberU64:
    case NumberS64:
    case NumberDouble: return {scalar_};
    case String:
    case ByteArray:
    case U64Array: return data_;
    default: return {};
    }
}

std::vector<uint8_t> VantorValue::toBytes(uint64_t maxBytes) const {
    std::vector<uint8_t> out;
    switch (type_) {
    case Boolean: out.push_back(scalar_ ? 1 : 0); break;
    case NumberU64:
    case NumberS64:
    case NumberDouble:
        out.resize(8);
        std::memcpy(out.data(), &scalar_, 8);
        break;
    case String:
    case ByteArray:
    case U64Array: out.assign(bytes(), bytes() + byteSize_); break;
    default: break;
    }
    if (out.size() > maxBytes) out.resize(std::size_t(maxBytes));
    return out;
}

std::string VantorValue::toString() const {
    switch (type_) {
    case Null: return "null";
    case Boolean: return scalar_ ? "true" : "false";
    case NumberU64: return formatU64(scalar_, "0x%llx");
    case NumberS64:
        if (int64_t(scalar_) < 0) return formatU64(0 - scalar_, "-0x%llx");
        return formatU64(scalar_, "0x%llx");
    case NumberDouble: {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%g", bitsToDouble(scalar_));
        return buf;
    }
    case String: return getAsString();
    case ByteArray: return bytesToHex(bytes(), byteSize_, " ", true);
    case U64Array: return u64ArrayToHex(data_, " ", true);
    case Array:
    case Object:
    case Message: return u64JsonToString(data_.data(), data_.size(), Annotated);
    default: return std::string();
    }
}

bool VantorValue::getAsBoolean() const {
    switch (type_) {
    case Boolean: return scalar_ != 0;
    case NumberU64:
    case NumberS64:
        if (scalar_ > 1) throw VantorErrorTypeMismatch("Not implicitly converting non-0/1 integer to bool.");
        return scalar_ != 0;
    default: notConverting(*this, "bool");
    }
}

uint64_t VantorValue::getAsNumberU64() const {
    switch (type_) {
    case Boolean:
    case NumberU64: return scalar_;
    case NumberS64:
        if (int64_t(scalar_) < 0) throw VantorErrorTypeMismatch("Not implicitly converting negative integer to NumberU64.");
        return scalar_;
    default: notConverting(*this, "NumberU64");
    }
}

int64_t VantorValue::getAsNumberS64() const {
    switch (type_) {
    case Boolean:
    case NumberS64: return int64_t(scalar_);
    case NumberU64:
        if (scalar_ >> 63) throw VantorErrorTypeMismatch("Not implicitly converting high positive integer to NumberS64.");
        return int64_t(scalar_);
    default: notConverting(*this, "NumberS64");
    }
}

double VantorValue::getAsNumberDouble() const {
    switch (type_) {
    case Boolean:
    case NumberS64: return double(int64_t(scalar_));
    case NumberU64: return double(scalar_);
    case NumberDouble: return bitsToDouble(scalar_);
    default: notConverting(*this, "NumberDouble");
    }
}

std::string VantorValue::getAsString() const {
    if (type_ != String) notConverting(*this, "String");
    return std::string(reinterpret_cast<const char*>(data_.data()), byteSize_);
}

std::vector<uint64_t> VantorValue::getAsU64Array() const {
    if (type_ == U64Array) return data_;
    if (type_ == ByteArray) {
        if (byteSize_ % 8)
            throw VantorErrorTypeMismatch("Not implicitly converting ByteArray which is not a multiple of 8 to U64Array.");
        return data_;
    }
    notConverting(*this, "U64Array");
}

std::vector<uint8_t> VantorValue::getAsByteArray(uint64_t maxBytes) const {
    if (type_ != ByteArray && type_ != U64Array) notConverting(*this, "ByteArray");
    return toBytes(maxBytes);
}

bool VantorValue::operator==(const VantorValue& other) const {
    if (type_ != other.type_) return false;
    switch (type_) {
    case Null: return true;
    case Boolean:
    case NumberU64:
    case NumberS64: return scalar_ == other.scalar_;
    case NumberDouble: return doublesEquivalent(bitsToDouble(scalar_), bitsToDouble(other.scalar_));
    default:
        return byteSize_ == other.byteSize_ && (byteSize_ == 0 || std::memcmp(data_.data(), other.data_.data(), byteSize_) == 0);
    }
}

}  // namespace r0main
}  // namespace vantor
