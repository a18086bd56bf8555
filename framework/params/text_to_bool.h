// Switches given as text, read into booleans and written back. One rule for the whole system:
// "1" and (any case) t, y, yes, on, true are true; "0" and f, n, no, off, false are false.
#pragma once

#include "framework/params/string_to_bool.h"

#include <string>

namespace mn {

// *unrecognised (when given) tells whether the text was none of the words; nothing is trimmed.
inline bool textToBool(const std::string& text, bool* unrecognised = nullptr)
{
    return stringToBool(text, unrecognised);
}

inline std::string boolToText(bool value)
{
    return value ? "true" : "false";
}

} // namespace mn
