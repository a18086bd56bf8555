// In-memory JSON document: one value of nine kinds owning its contents.
#ifndef FRAMEWORK_TEXT_JSON_VALUE_H
#define FRAMEWORK_TEXT_JSON_VALUE_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mn {

// Visible so that its exceptions are caught by type across shared-library boundaries.
class __attribute__((visibility("default"))) JSONValue {
public:
    // The numbers are part of the contract: they are carried by WrongType and select type names.
    enum Kind : int32_t {
        String = 0,
        Unsigned = 1,
        Negative = 2,
        Float = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    using ObjectMap = std::map<std::string, JSONValue>;
    using ArrayVector = std::vector<JSONValue>;

    // Misuse of a value is reported through this family.
    class SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }
        const std::string& message() const { return message_; }

    private:
        std::string message_;
    };
    class WrongType : public SerializationException {
    public:
        WrongType(int32_t expected, int32_t actual);
        int32_t expected;
        int32_t actual;
    };
    class OutOfRange : public SerializationException {
    public:
        explicit OutOfRange(const std::string& key);
        OutOfRange(uint64_t index, uint64_t size);
    };
    class Overflow : public SerializationException {
    public:
        Overflow(uint64_t value, bool isSigned, unsigned bytes);
    };
    class Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool isSigned, unsigned bytes);
    };

    JSONValue() noexcept : kind_(Null) { u_.bits = 0; }
    JSONValue(const std::string& s);
    JSONValue(std::string&& s);
    JSONValue(const char* s);
    JSONValue(bool b) noexcept : kind_(b ? True : False) { u_.bits = 0; }
    JSONValue(int32_t v) noexcept : JSONValue(static_cast<int64_t>(v)) {}
    JSONValue(int64_t v) noexcept;
    JSONValue(long long v) noexcept : JSONValue(static_cast<int64_t>(v)) {}
    JSONValue(uint32_t v) noexcept : JSONValue(static_cast<uint64_t>(v)) {}
    JSONValue(uint64_t v) noexcept : kind_(Unsigned) { u_.u = v; }
    JSONValue(unsigned long long v) noexcept : JSONValue(static_cast<uint64_t>(v)) {}
    JSONValue(double d) noexcept;
    JSONValue(const ObjectMap& members);
    JSONValue(ObjectMap&& members);
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : kind_(other.kind_), u_(other.u_) {
        other.kind_ = Null;
        other.u_.bits = 0;
    }
    ~JSONValue() { release(); }

    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;

    static JSONValue makeObject();
    static JSONValue makeArray(size_t count = 0);

    Kind kind() const { return kind_; }
    static const char* typeName(int32_t kind);

    bool isString() const { return kind_ == String; }
    bool isFloatingPoint() const { return kind_ == Float; }
    bool isTrue() const { return kind_ == True; }
    bool isFalse() const { return kind_ == False; }
    bool isNull() const { return kind_ == Null; }
    bool isObject() const { return kind_ == Object; }
    bool isArray() const { return kind_ == Array; }
    bool isInteger() const { return kind_ == Unsigned || kind_ == Negative; }
    bool isUnsigned() const;  // throws WrongType for a non-integer

    int8_t asI8() const;
    int16_t asI16() const;
    int32_t asI32() const;
    int64_t asI64() const;
    uint8_t asU8() const;
    uint16_t asU16() const;
    uint32_t asU32() const;
    uint64_t asU64() const;
    double asDouble() const;
    bool asBool() const;
    const std::string& asString() const;
    std::string& asString();

    // Objects.
    const JSONValue& at(const std::string& key) const;
    JSONValue& at(const std::string& key);
    JSONValue& operator[](const std::string& key);
    JSONValue& operator[](const char* key);
    bool hasKey(const std::string& key) const;
    bool hasKey(const char* key) const;
    std::pair<ObjectMap::iterator, bool> insert(const std::string& key, const JSONValue& value);
    ObjectMap::const_iterator objectBegin() const;
    ObjectMap::const_iterator objectEnd() const;
    ObjectMap::iterator objectBegin();
    ObjectMap::iterator objectEnd();
    size_t objectSize() const;
    const ObjectMap& asObject() const;
    ObjectMap& asObject();

    // Arrays.
    const JSONValue& at(size_t index) const;
    JSONValue& at(size_t index);
    const JSONValue& at(int index) const { return at(static_cast<size_t>(index)); }
    JSONValue& at(int index) { return at(static_cast<size_t>(index)); }
    void append(const JSONValue& value);
    void append(JSONValue&& value);
    ArrayVector::const_iterator arrayBegin() const;
    ArrayVector::const_iterator arrayEnd() const;
    ArrayVector::iterator arrayBegin();
    ArrayVector::iterator arrayEnd();
    size_t arraySize() const;
    const ArrayVector& asArray() const;
    ArrayVector& asArray();

    bool operator==(const JSONValue& other) const;
    bool operator==(double d) const;
    bool operator==(const char* s) const;
    bool operator==(int64_t v) const;
    bool operator==(uint64_t v) const;
    bool operator==(int v) const { return *this == static_cast<int64_t>(v); }
    bool operator==(unsigned v) const { return *this == static_cast<uint64_t>(v); }
    template <typename T>
    bool operator!=(const T& other) const { return !(*this == other); }

private:
    // Copy, release and comparison walk nested containers without one call frame per level,
    // so a value of any depth built through this interface can be copied, compared and freed.
    friend struct JSONValueWalk;
    void release() noexcept;
    bool scalarEquals(const JSONValue& other) const;
    void check(Kind expected) const;
    void checkInteger() const;
    int64_t signedIn(int64_t lo, int64_t hi, unsigned bytes) const;
    uint64_t unsignedUpTo(uint64_t hi, unsigned bytes) const;

    Kind kind_;
    union Payload {
        uint64_t bits;
        uint64_t u;
        int64_t i;
        double d;
        std::string* s;
        ObjectMap* o;
        ArrayVector* a;
    } u_;
};

}  // namespace mn

#endif
