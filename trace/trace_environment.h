// The few process services the trace core needs, gathered in one place.
#pragma once

#include <string>

namespace mn {
namespace trace_env {

// Reads an environment variable under the process-wide environment lock; false when absent.
bool read(const char* name, std::string& value);
// strtol with base 0 of the variable's text; `fallback` when absent, 0 when not a number.
long readNumber(const char* name, long fallback);
// printf-style message to the user (standard output).
int messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Removes every occurrence of pattern; returns how many were removed.
size_t eraseAll(std::string& text, const std::string& pattern);

} // namespace trace_env
} // namespace mn
