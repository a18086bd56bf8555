#ifndef FRAMEWORK_PARAMS_STRING_TO_BOOL_H
#define FRAMEWORK_PARAMS_STRING_TO_BOOL_H

#include <string>

namespace mn {

// Reads a switch given as text: "1" and (case-insensitively) t, y, yes, on, true are true;
// "0" and f, n, no, off, false are false. Any other text answers false and sets *invalid;
// a recognised word clears it. Nothing is trimmed.
bool stringToBool(const std::string& text, bool* invalid = nullptr);

} // namespace mn

#endif
