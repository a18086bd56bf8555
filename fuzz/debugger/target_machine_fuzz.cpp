// ZUMO_TARGET_MACHINE's check (without name resolution) on arbitrary text: it answers and never
// crashes, and takes a text only with a host and, after a colon, a port from 1 to 65535.
#include "ZumoTools/Vistrel/GUI/core/target_machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string value = text.substr(0, text.find('\0'));
    if (!TargetMachineProblem(value, false).empty())
        return 0;
    const size_t colon = value.find(':');
    if (colon == 0 || value.empty())
        std::abort();
    if (colon != std::string::npos) {
        const std::string port = value.substr(colon + 1);
        const long n = std::atol(port.c_str());
        if (port.empty() || port.size() > 5 || n < 1 || n > 65535 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            std::abort();
    }
    return 0;
}
