// Parameter files come from simulators the debugger starts, and from users.
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    QoParameterRoot root("model", "model", "fuzz");
    std::vector<std::string> errors;
    root.ReadParameterStream(in, errors, "fuzz.params");
    // Everything read can be written and every value checked.
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (!sink)
        std::abort();
    if (!root.WriteParameterFile(sink, "  "))
        std::abort();
    std::fclose(sink);
    for (const auto& entry : root.registry) {
        (void)entry.second->GetValidationError();
        (void)entry.second->FormatValue(entry.second->value, 10);
        if (entry.second->FindRoot() != &root)
            std::abort();
    }
    return 0;
}
