#include "framework/params/parameter_check.h"

#include "framework/params/string_to_bool.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mn {

namespace {

std::atomic<bool> rangeChecksDisabled{false};

// The whole text as a number in C notation (0x, leading 0, a leading minus negates); false
// when characters remain or the number does not fit 64 bits.
bool readInteger(const std::string& text, int64_t& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(begin, &end, 0);
    if (errno == ERANGE || end != begin + text.size())
        return false;
    value = static_cast<int64_t>(v);
    return true;
}

// The text value's length when it ends within its field, else the field size.
size_t textLength(const rezoza::ZumoParameterValue_t& value)
{
    return strnlen(value.stringValue, sizeof value.stringValue);
}

} // namespace

void fillParameterError(rezoza::ZumoFactoryErrorMessage_t& error, int32_t code, uint32_t parameterId,
                        const char* message, int32_t kind)
{
    error.errorCode = code;
    error.erroneousParameterId = parameterId;
    rezoza::copyZumoText(error.message, sizeof error.message, message);
    error.severity = kind;
}

bool checkParameterText(const rezoza::ZumoParameterInfo_t& info, const std::string& text,
                        rezoza::ZumoFactoryErrorMessage_t& error)
{
    switch (info.dataType) {
    case rezoza::ZUMO_PARAM_STRING:
        if (text.size() < rezoza::ZUMO_TEXT_LENGTH)
            return true;
        fillParameterError(error, PARAMETER_INVALID_VALUE, info.id, "string value length exceeds maximum", 1);
        return false;
    case rezoza::ZUMO_PARAM_BOOL: {
        bool invalid = false;
        stringToBool(text, &invalid);
        if (!invalid)
            return true;
        fillParameterError(error, PARAMETER_INVALID_VALUE, info.id, "invalid boolean value", 1);
        return false;
    }
    case rezoza::ZUMO_PARAM_INT: {
        int64_t v = 0;
        if (!readInteger(text, v)) {
            fillParameterError(error, PARAMETER_INVALID_VALUE, info.id, "invalid integer value", 1);
            return false;
        }
        if (isInParameterRange(v, info.minValue, info.maxValue))
            return true;
        fillParameterError(error, PARAMETER_OUT_OF_RANGE, info.id, "value is out of range", 1);
        return false;
    }
    default:
        fillParameterError(error, PARAMETER_NOT_SETTABLE, info.id, "unknown parameter type", 1);
        return false;
    }
}

bool checkParameterValue(const rezoza::ZumoParameterInfo_t& info, const rezoza::ZumoParameterValue_t& value,
                         rezoza::ZumoFactoryErrorMessage_t& error)
{
    if (value.dataType != info.dataType) {
        fillParameterError(error, PARAMETER_TYPE_MISMATCH, info.id, "type mispatch", 1);
        return false;
    }
    switch (info.dataType) {
    case rezoza::ZUMO_PARAM_STRING:
        // The text comes from the debug interface: it must end inside its field.
        if (textLength(value) < rezoza::ZUMO_TEXT_LENGTH)
            return true;
        fillParameterError(error, PARAMETER_INVALID_VALUE, info.id, "string value length exceeds maximum", 1);
        return false;
    case rezoza::ZUMO_PARAM_BOOL:
        return true;
    case rezoza::ZUMO_PARAM_INT:
        if (isInParameterRange(value.intValue, info.minValue, info.maxValue))
            return true;
        fillParameterError(error, PARAMETER_OUT_OF_RANGE, info.id, "value is out of range", 1);
        return false;
    default:
        fillParameterError(error, PARAMETER_NOT_SETTABLE, info.id, "unknown parameter type", 1);
        return false;
    }
}

bool isInParameterRange(int64_t value, int64_t minimum, int64_t maximum)
{
    if (rangeChecksDisabled.load(std::memory_order_relaxed))
        return true;
    if (minimum == 0 && maximum == -1)
        return true;
    // An open end (INT64_MIN or INT64_MAX) needs no rule of its own: the signed comparison
    // below never fails on it, and still checks the other end.
    if (maximum >= minimum)
        return minimum <= value && value <= maximum;
    uint64_t v = static_cast<uint64_t>(value);
    return static_cast<uint64_t>(minimum) <= v && v <= static_cast<uint64_t>(maximum);
}

void disableParameterRangeChecks()
{
    rangeChecksDisabled.store(true, std::memory_order_relaxed);
}

uint32_t parseParameterText(rezoza::ZumoParameterValue_t& value, const std::string& text)
{
    switch (value.dataType) {
    case rezoza::ZUMO_PARAM_STRING:
        if (text.size() >= rezoza::ZUMO_TEXT_LENGTH || std::memchr(text.data(), 0, text.size()) != nullptr)
            return 3;
        rezoza::copyZumoText(value.stringValue, sizeof value.stringValue, text.c_str());
        return 0;
    case rezoza::ZUMO_PARAM_BOOL: {
        bool invalid = false;
        bool b = stringToBool(text, &invalid);
        if (invalid)
            return 3;
        value.intValue = b ? 1 : 0;
        return 0;
    }
    case rezoza::ZUMO_PARAM_INT: {
        int64_t v = 0;
        if (!readInteger(text, v))
            return 3;
        value.intValue = v;
        return 0;
    }
    default:
        return 3;
    }
}

uint32_t formatParameterValue(const rezoza::ZumoParameterValue_t& value, std::string& text)
{
    switch (value.dataType) {
    case rezoza::ZUMO_PARAM_STRING: {
        size_t n = textLength(value);
        if (n >= rezoza::ZUMO_TEXT_LENGTH)
            return 3;
        text.assign(value.stringValue, n);
        return 0;
    }
    case rezoza::ZUMO_PARAM_BOOL:
        text = value.intValue != 0 ? "true" : "false";
        return 0;
    case rezoza::ZUMO_PARAM_INT:
        text = std::to_string(static_cast<long long>(value.intValue));
        return 0;
    default:
        return 3;
    }
}

} // namespace mn
