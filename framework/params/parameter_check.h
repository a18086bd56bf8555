// Checks that a new parameter value fits its description (type, text length, integer range)
// before a component takes it, and conversions between value texts and typed values.
#pragma once

#include "framework/records/zumo_types.h"

#include <cstdint>
#include <string>

namespace mn {

// Error codes written to ZumoFactoryErrorMessage_t::errorCode by the checks.
enum ParameterCheckError : int32_t {
    PARAMETER_TYPE_MISMATCH = 7,
    PARAMETER_OUT_OF_RANGE = 8,
    PARAMETER_INVALID_VALUE = 9,
    PARAMETER_UNKNOWN_ID = 10,
    PARAMETER_NOT_SETTABLE = 11
};

// Replaces the whole record: code, parameter id, the message zero-padded to the end, kind.
void fillParameterError(rezoza::ZumoFactoryErrorMessage_t& error, int32_t code, uint32_t parameterId,
                        const char* message, int32_t kind);

// true when the text is acceptable for the description; otherwise false and the error record
// filled (kind 1). The record is untouched on success.
bool checkParameterText(const rezoza::ZumoParameterInfo_t& info, const std::string& text,
                        rezoza::ZumoFactoryErrorMessage_t& error);
// The same for a typed value; its text must end within its 1024 bytes.
bool checkParameterValue(const rezoza::ZumoParameterInfo_t& info, const rezoza::ZumoParameterValue_t& value,
                         rezoza::ZumoFactoryErrorMessage_t& error);

// min 0 with max -1 is the full unsigned range; max below min (as signed numbers) compares
// unsigned; INT64_MIN and INT64_MAX leave only their own end open.
bool isInParameterRange(int64_t value, int64_t minimum, int64_t maximum);
// Every later range check passes, for the rest of the process.
void disableParameterRangeChecks();

// Reads text into value by value.dataType: 0, or 3 when the text does not fit the type.
uint32_t parseParameterText(rezoza::ZumoParameterValue_t& value, const std::string& text);
// Writes value as text ("true"/"false" for booleans, signed decimal for integers): 0, or 3.
uint32_t formatParameterValue(const rezoza::ZumoParameterValue_t& value, std::string& text);

} // namespace mn
