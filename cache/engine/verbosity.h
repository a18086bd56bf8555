// How much the caches tell on standard error: 1 the requests refused in reset, 2 also the
// coherency diagnostics. Read once at start-up from KELTRA_PVCACHE_VERBOSE.
#pragma once

#include <string>

namespace cache {

extern int verbosity_level;

// The level a KELTRA_PVCACHE_VERBOSE text gives: a C integer literal (decimal, 0x hexadecimal,
// 0 octal), 0 for anything else (unset, empty, not a number, negative or out of range).
int parse_verbosity(const std::string& text);
// Reads the environment variable again (the start-up read calls it).
int read_verbosity_from_environment();

} // namespace cache
