// The loader parameters of the environment on arbitrary text, as OBJECT_LOADER_PARAMETERS_ELF:
// the check answers, never crashes, and refuses the variable at most once, naming it.
#include "fuzz_support.h"
#include "loaders/object_loader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string value = text.substr(0, text.find('\0'));
    loaders_fuzz::setVariable("OBJECT_LOADER_PARAMETERS_ELF", value);
    const std::vector<std::string> errors = ObjectLoader::environmentParameterErrors();
    ::unsetenv("OBJECT_LOADER_PARAMETERS_ELF");
    if (errors.size() > 1)
        std::abort();
    const std::string named = "environment variable OBJECT_LOADER_PARAMETERS_ELF='";
    if (!errors.empty() && errors[0].compare(0, named.size(), named) != 0)
        std::abort();
    return 0;
}
