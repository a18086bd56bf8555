#include "framework/text/json_typed_reader.h"

#include <iomanip>

namespace mn {

namespace {

template <typename T>
void printHex(std::ostream& os, T value, int digits) {
    std::ios::fmtflags flags = os.flags();
    std::streamsize width = os.width();
    char fill = os.fill();
    os.width(0);
    os << "0x";
    os.setf(std::ios::right, std::ios::adjustfield);
    os.setf(std::ios::hex, std::ios::basefield);
    os.unsetf(std::ios::showbase | std::ios::uppercase);
    os.width(digits);
    os.fill('0');
    os << value;
    os.fill(fill);
    os.width(width);
    os.flags(flags);
}

}  // namespace

void printHexPadded(std::ostream& os, uint32_t value, int digits) { printHex(os, value, digits); }
void printHexPadded(std::ostream& os, uint64_t value, int digits) { printHex(os, value, digits); }

JSONTypedReader::JSONTypedReader(const std::string& key, const JSONValue& value, std::ostream& errorStream, Form form)
    : key_(key), value_(value), errorStream_(errorStream), expectedType_(form == ObjectForm ? "object" : "array") {}

JSONTypedReader::Lookup JSONTypedReader::lookup(const std::string& key, const std::string& description,
                                                const JSONValue*& member, bool required) {
    if (typeMismatch_) return Lookup::Mismatch;
    try {
        member = &value_.at(key);
    } catch (const JSONValue::WrongType& e) {
        typeMismatch_ = true;
        actualType_ = JSONValue::typeName(e.actual);
        return Lookup::Mismatch;
    } catch (const JSONValue::OutOfRange&) {
        if (required) {
            reportKeyError(key, description, "required key missing");
            requiredKeyMissing_ = true;
        }
        return Lookup::Missing;
    }
    keysRead_.insert(key);
    return Lookup::Found;
}

template <typename T, typename Convert>
void JSONTypedReader::readConverted(const std::string& key, const std::string& description, T& out,
                                    JSONValidator<T> validator, const JSONValue& member, Convert convert,
                                    const char* range) {
    try {
        out = convert(member);
    } catch (const JSONValue::WrongType& e) {
        reportKeyError(key, description, "expected type ", JSONValue::typeName(e.expected), " but actual type is ",
                       JSONValue::typeName(e.actual));
        valueError_ = true;
        return;
    } catch (const JSONValue::Underflow&) {
        reportKeyError(key, description, "expected value in the range ", range);
        valueError_ = true;
        return;
    } catch (const JSONValue::Overflow&) {
        reportKeyError(key, description, "expected value in the range ", range);
        valueError_ = true;
        return;
    }
    if (!validator) return;
    std::ostringstream message;
    if (!validator(&out, message)) {
        std::string text = message.str();
        if (!text.empty()) reportKeyError(key, description, text);
        validationFailed_ = true;
    }
}

void JSONTypedReader::readRequiredKey(const std::string& key, const std::string& description, int32_t& out,
                                      JSONValidator<int32_t> validator) {
    const JSONValue* member = nullptr;
    if (lookup(key, description, member, true) != Lookup::Found) return;
    readConverted(key, description, out, validator, *member, [](const JSONValue& v) { return v.asI32(); },
                  "-2147483648..2147483647");
}

void JSONTypedReader::readRequiredKey(const std::string& key, const std::string& description, uint64_t& out,
                                      JSONValidator<uint64_t> validator) {
    const JSONValue* member = nullptr;
    if (lookup(key, description, member, true) != Lookup::Found) return;
    readConverted(key, description, out, validator, *member, [](const JSONValue& v) { return v.asU64(); },
                  "0..18446744073709551615");
}

void JSONTypedReader::readRequiredKey(const std::string& key, const std::string& description, JSONValue& out,
                                      JSONValidator<JSONValue> validator) {
    const JSONValue* member = nullptr;
    if (lookup(key, description, member, true) != Lookup::Found) return;
    readConverted(key, description, out, validator, *member, [](const JSONValue& v) { return v; }, "");
}

void JSONTypedReader::readOptionalKey(const std::string& key, const std::string& description, uint64_t& out,
                                      uint64_t defaultValue, JSONValidator<uint64_t> validator) {
    const JSONValue* member = nullptr;
    Lookup found = lookup(key, description, member, false);
    if (found == Lookup::Missing) out = defaultValue;
    if (found != Lookup::Found) return;
    readConverted(key, description, out, validator, *member, [](const JSONValue& v) { return v.asU64(); },
                  "0..18446744073709551615");
}

void JSONTypedReader::readOptionalKey(const std::string& key, const std::string& description, JSONValue& out,
                                      const JSONValue& defaultValue) {
    const JSONValue* member = nullptr;
    Lookup found = lookup(key, description, member, false);
    if (found == Lookup::Missing) out = defaultValue;
    if (found == Lookup::Found) out = *member;
}

bool JSONTypedReader::checkType() {
    if (!typeMismatch_) return true;
    reportTypeMismatch();
    return false;
}

void JSONTypedReader::reportTypeMismatch() {
    errorStream_ << "error: " << key_ << ": expected type " << expectedType_ << " but actual type is " << actualType_
                 << "\n";
}

bool JSONTypedReader::finish() {
    finished_ = true;
    if (typeMismatch_) {
        reportTypeMismatch();
        return false;
    }
    bool unexpected = false;
    if (!acceptUnknownKeys_ && value_.isObject()) {
        for (auto it = value_.objectBegin(); it != value_.objectEnd(); ++it) {
            if (keysRead_.count(it->first)) continue;
            reportKeyError(it->first, "unexpected key");
            unexpected = true;
        }
    }
    if (unexpected) return false;
    return !requiredKeyMissing_ && !valueError_ && !validationFailed_;
}

bool JSONTypedReader::expectArray() {
    if (typeMismatch_) return false;
    if (value_.isArray()) return true;
    errorStream_ << key_ << ": expected type " << JSONValue::typeName(JSONValue::Array) << " but actual type is "
                 << JSONValue::typeName(value_.kind()) << "\n";
    typeMismatch_ = true;
    actualType_ = JSONValue::typeName(value_.kind());
    return false;
}

void JSONTypedReader::forEachElement(const std::function<bool(const JSONValue&, void*, size_t)>& handler,
                                     void* context, bool& success) {
    if (!expectArray()) return;
    size_t index = 0;
    for (auto it = value_.arrayBegin(); it != value_.arrayEnd(); ++it, ++index) {
        if (!handler(*it, context, index)) success = false;
    }
}

void JSONTypedReader::forEachElement(
    const std::function<bool(const JSONValue&, void*, size_t, std::ostream&)>& handler, void* context,
    bool& success) {
    if (!expectArray()) return;
    size_t index = 0;
    for (auto it = value_.arrayBegin(); it != value_.arrayEnd(); ++it, ++index) {
        if (!handler(*it, context, index, errorStream_)) success = false;
    }
}

bool JSONTypedReader::finishArray() {
    finished_ = true;
    if (typeMismatch_) {
        reportTypeMismatch();
        return false;
    }
    return true;
}

}  // namespace mn
