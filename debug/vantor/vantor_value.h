// The dynamically typed value of the instance debug interface: a scalar, a text, a byte or word
// array, or a complete U64JSON datum for arrays, objects and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantor {
namespace r0main {

class VantorValue {
public:
    enum Type : int32_t {
        Null = 0,
        Boolean = 1,
        NumberU64 = 2,
        NumberS64 = 3,
        NumberDouble = 4,
        String = 5,
        ByteArray = 6,
        U64Array = 7,
        Array = 8,
        Object = 9,
        Message = 10,
    };

    VantorValue() = default;
    VantorValue(bool b) { setBool(b); }
    VantorValue(int v) { setS64(v); }
    VantorValue(long v) { setS64(v); }
    VantorValue(long long v) { setS64(v); }
    VantorValue(unsigned v) { setU64(v); }
    VantorValue(unsigned long v) { setU64(v); }
    VantorValue(unsigned long long v) { setU64(v); }
    VantorValue(double x) { setDouble(x); }
    VantorValue(const char* s) { setString(s); }
    VantorValue(const std::string& s) { setString(s); }
    VantorValue(const std::vector<uint8_t>& bytes) { setByteArray(bytes); }
    VantorValue(const std::vector<uint64_t>& words) { setU64Array(words); }

    // Setters: each sets the kind and the content named.
    void setBool(bool b);
    void setU64(uint64_t v);
    void setS64(int64_t v);
    void setDouble(double x);
    void setString(const std::string& s);
    void setString(const char* p, std::size_t n);
    void setByteArray(const uint8_t* p, const uint8_t* q);
    void setByteArray(const std::vector<uint8_t>& bytes);
    void setU64Array(const std::vector<uint64_t>& words);
    void reset();

    Type type() const { return type_; }
    const char* typeName() const { return typeName(type_); }
    static const char* typeName(int32_t type);

    // Raw U64JSON access for Array, Object and Message; other kinds raise a type mismatch.
    const uint64_t* getU64JsonDataForObjectOrArray(std::size_t& wordCount) const;
    void setU64JsonDataForObjectOrArray(const uint64_t* words, std::size_t wordCount);

    // Lenient conversions: never fail.
    bool getAsBool(bool defaultValue = false) const;
    uint64_t getAsU64(uint64_t defaultValue = 0) const;
    std::vector<uint64_t> toU64Words() const;
    std::vector<uint8_t> toBytes(uint64_t maxBytes = ~uint64_t(0)) const;
    std::string toString() const;
    bool isTrue() const;
    bool isFalse() const { return !isTrue(); }

    // Strict getters: raise VantorErrorTypeMismatch unless the kind fits.
    bool getAsBoolean() const;
    uint64_t getAsNumberU64() const;
    int64_t getAsNumberS64() const;
    double getAsNumberDouble() const;
    std::string getAsString() const;
    std::vector<uint64_t> getAsU64Array() const;
    std::vector<uint8_t> getAsByteArray(uint64_t maxBytes = ~uint64_t(0)) const;

    bool operator==(const VantorValue& other) const;
    bool operator!=(const VantorValue& other) const { return !(*this == other); }

    uint64_t scalar() const { return scalar_; }
    // The owned bytes: text, byte or word array, or U64JSON words (always whole words).
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
    std::size_t byteSize() const { return byteSize_; }

private:
    void setBytes(Type type, const void* p, std::size_t n);

    Type type_ = Null;
    uint64_t scalar_ = 0;
    // Bytes kept in whole, zero-padded words so U64JSON data can be walked in place.
    std::vector<uint64_t> data_;
    std::size_t byteSize_ = 0;
};

using VantorValueMap = std::map<std::string, VantorValue>;

// Publishes a component debug target's description as instance properties.
template <std::size_t N>
std::string fixedFieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::string(field, n);
}

template <class TargetInfo>
void setPropertiesFromTargetInfo(VantorValueMap& properties, const TargetInfo& info) {
    properties["componentName"].setString(fixedFieldText(info.targetName));
    properties["version"].setString(fixedFieldText(info.version));
    properties["componentType"].setString(fixedFieldText(info.componentType));
    properties["description"].setString(fixedFieldText(info.description));
    properties["executesSoftware"].setU64(info.executesSoftware ? 1 : 0);
}

}  // namespace r0main
}  // namespace vantor
