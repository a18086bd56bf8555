// The configuration file of --config-file is a user's text.
#include "ZumoTools/Vistrel/GUI/core/config_file.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<std::string, std::string> map;
    std::string errors;
    ParseConfigText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.cfg", map, errors);
    // Names come out trimmed, never empty and without '=' or a comment; a value is empty only
    // when it was an empty pair of quotes.
    for (const auto& entry : map)
        if (entry.first.empty() || entry.first.find_first_of("=#") != std::string::npos
            || std::isspace(static_cast<unsigned char>(entry.first.front()))
            || std::isspace(static_cast<unsigned char>(entry.first.back())))
            std::abort();
    return 0;
}
