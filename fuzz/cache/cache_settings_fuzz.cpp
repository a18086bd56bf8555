// The caches' text settings: the reentrancy mode (parameter or environment) and the verbosity
// level. Any text gives a mode and at most one error that quotes it, or a level of 0 or more.
#include "cache/simple_hazard_checker.h"
#include "cache/verbosity.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (cache::parse_verbosity(text) < 0)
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
