// Configuration text and -C settings: any bytes must give settings or messages, never a crash.
#include "outside/hobframework/hob_options.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    hob::parsed_options out;
    hob::parse_config_text(text, "fuzz", &out);
    hob::parameter_setting s;
    std::string err;
    hob::parse_setting(text, "-C", &s, &err);
    return 0;
}
