// The caches' text settings: the reentrancy mode (parameter or environment), the verbosity level
// and the memory-type bitmap. Any text gives a mode and at most one error that quotes it, a level
// of 0 or more, and a bitmap exactly when it is all binary digits.
#include "cache/engine/simple_hazard_checker.h"
#include "cache/engine/upstream_routing.h"
#include "cache/engine/verbosity.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (cache::parse_verbosity(text) < 0)
        std::abort();
    uint64_t words[4] = {};
    std::string bitmapError;
    const bool digits = text.find_first_not_of("01") == std::string::npos;
    if (cache::parse_squash_memory_type_bitmap(text, words, bitmapError) != digits)
        std::abort();
    if (!digits && bitmapError.find(text) == std::string::npos)
        std::abort();
    for (bool fromEnvironment : {false, true}) {
        cache::simple_hazard_checker checker;
        checker.configure_reentrancy(text, fromEnvironment);
        const bool known = text == "on" || text == "off" || text == "cacheglobal" ||
                           (!fromEnvironment && (text == "env" || text.empty()));
        const std::string error = checker.pending_configuration_error();
        if (known != error.empty() && !(!fromEnvironment && (text == "env" || text.empty())))
            std::abort();
        if (!error.empty() && error.find("'" + text + "'") == std::string::npos)
            std::abort();
        int sent = 0;
        checker.on_configure([&](int32_t severity, const std::string&) {
            if (severity != cache::simple_hazard_checker::kSeverityFatal)
                std::abort();
            ++sent;
        });
        if (sent != (error.empty() ? 0 : 1))
            std::abort();
    }
    return 0;
}
