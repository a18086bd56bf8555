#include "cache/engine/verbosity.h"

#include "framework/host/environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cache {

int parse_verbosity(const std::string& text)
{
    // A C integer literal: decimal, 0x hexadecimal or 0 octal; anything else (or out of range) is 0.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > unsigned(INT_MAX))
        return 0;
    return int(v);
}

int read_verbosity_from_environment()
{
    std::string value;
    if (!mn::readEnvironmentVariable("KELTRA_PVCACHE_VERBOSE", value, false))
        return 0;
    return parse_verbosity(value);
}

int verbosity_level = read_verbosity_from_environment();

} // namespace cache
