/*
 * Sets the verbosity level once, during static initialisation, from an environment variable, with
 * 0 for missing or non-numeric text.
 */
#include "cache/verbosity.h"

#include "framework/host/environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cache {

int parse_verbosity(const std::string& text)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int.
    if (text.empty() || text.size() > 9)
        return 0;
    for (char c : text)
        if (c < '0' || c > '9')
            return 0;
    return std::atoi(text.c_str());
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
