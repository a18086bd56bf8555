// The few process services the trace core needs, gathered in one place.
#pragma once

#include <string>

namespace mn {
namespace trace_env {

// strtol with base 0 of the variable's text, read under the environment lock; `fallback`
// when the variable is absent, 0 when its text is not a number.
long readNumber(const char* name, long fallback);
// Removes every occurrence of pattern; returns how many were removed.
size_t eraseAll(std::string& text, const std::string& pattern);

} // namespace trace_env
} // namespace mn
