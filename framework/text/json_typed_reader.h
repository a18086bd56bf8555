// Member-by-member checking of a configuration object or array read from JSON. Every problem
// is written to the caller's error stream as it is met; finish()/finishArray() give the verdict.
#ifndef FRAMEWORK_TEXT_JSON_TYPED_READER_H
#define FRAMEWORK_TEXT_JSON_TYPED_READER_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "framework/text/json_value.h"

namespace mn {

// "0x" and the value in lower-case hexadecimal, zero-padded to `digits`; the stream's format
// state is left as it was.
void printHexPadded(std::ostream& os, uint32_t value, int digits);
void printHexPadded(std::ostream& os, uint64_t value, int digits);

// Digits needed for a field of `bits` bits.
constexpr int hexDigitsForBits(int bits) { return (bits + 3) / 4; }

// A validator refuses a value by returning false; what it wrote is the reason.
template <typename T>
using JSONValidator = bool (*)(const T* value, std::ostream& message);

template <uint64_t N, typename T>
bool alignedTo(const T* value, std::ostream& message) {
    static_assert(N != 0 && (N & (N - 1)) == 0, "alignment must be a power of two");
    uint64_t v = static_cast<uint64_t>(*value);
    if ((v & (N - 1)) == 0) return true;
    message << "value  ";
    printHexPadded(message, v, 1);
    message << " must be aligned to ";
    printHexPadded(message, N, 1);
    return false;
}

template <int64_t Low, int64_t High, typename T>
bool inRange(const T* value, std::ostream& message) {
    bool ok;
    if constexpr (std::is_signed<T>::value) {
        ok = static_cast<int64_t>(*value) >= Low && static_cast<int64_t>(*value) <= High;
    } else {
        uint64_t v = static_cast<uint64_t>(*value);
        ok = (Low <= 0 || v >= static_cast<uint64_t>(Low)) && High >= 0 && v <= static_cast<uint64_t>(High);
    }
    if (ok) return true;
    message << "value  ";
    printHexPadded(message, static_cast<uint64_t>(*value), 1);
    message << " outside of expected range " << Low << ".." << High;
    return false;
}

class JSONTypedReader {
public:
    enum Form { ObjectForm, ArrayForm };

    JSONTypedReader(const std::string& key, const JSONValue& value, std::ostream& errorStream,
                    Form form = ObjectForm);

    template <typename... Parts>
    void reportKeyError(const std::string& key, const std::string& description, const Parts&... parts) {
        errorStream_ << "error related to key \"" << key << "\"";
        if (!description.empty()) errorStream_ << " (" << description << ")";
        errorStream_ << ": ";
        ((errorStream_ << parts), ...);
        errorStream_ << "\n";
    }

    void readRequiredKey(const std::string& key, const std::string& description, int32_t& out,
                         JSONValidator<int32_t> validator = nullptr);
    void readRequiredKey(const std::string& key, const std::string& description, uint64_t& out,
                         JSONValidator<uint64_t> validator = nullptr);
    void readRequiredKey(const std::string& key, const std::string& description, JSONValue& out,
                         JSONValidator<JSONValue> validator = nullptr);
    void readOptionalKey(const std::string& key, const std::string& description, uint64_t& out, uint64_t defaultValue,
                         JSONValidator<uint64_t> validator = nullptr);
    // The member as it stands, or the default (target untouched after a type mismatch).
    void readOptionalKey(const std::string& key, const std::string& description, JSONValue& out,
                         const JSONValue& defaultValue);

    // False, with the type-mismatch line written, when the value was not of the expected type.
    bool checkType();

    // Object form: the verdict, reporting the checked value's kind and unexpected members.
    bool finish();

    // Array form.
    bool expectArray();
    void forEachElement(const std::function<bool(const JSONValue&, void*, size_t)>& handler, void* context,
                        bool& success);
    void forEachElement(const std::function<bool(const JSONValue&, void*, size_t, std::ostream&)>& handler,
                        void* context, bool& success);
    bool finishArray();

    void setAcceptUnknownKeys(bool accept) { acceptUnknownKeys_ = accept; }
    bool finished() const { return finished_; }

private:
    enum class Lookup { Found, Missing, Mismatch };
    Lookup lookup(const std::string& key, const std::string& description, const JSONValue*& member, bool required);
    template <typename T, typename Convert>
    void readConverted(const std::string& key, const std::string& description, T& out, JSONValidator<T> validator,
                       const JSONValue& member, Convert convert, const char* range);
    void reportTypeMismatch();

    std::string key_;
    const JSONValue& value_;
    std::ostream& errorStream_;
    bool finished_ = false;
    bool valueError_ = false;
    bool typeMismatch_ = false;
    std::string actualType_;
    std::string expectedType_;
    bool requiredKeyMissing_ = false;
    bool validationFailed_ = false;
    bool acceptUnknownKeys_ = false;
    std::set<std::string> keysRead_;
};

}  // namespace mn

#endif
