// The settings the simulator takes from environment variables, each read through the code that
// reads it on a run: the first byte of the input picks the variable, the rest (up to its first
// NUL, as the environment holds it) is its value. Each reader answers and keeps its own limits:
// the fast-RAM file name fits its buffer or is marked too long (the store then refuses to
// start), the cache verbosity is never
// negative, an accepted placement's percentages add up to no more than 100, the trace
// plug-ins' numbers and the switches read as the readers read them.
#include "bus/fastram/fastram_config.h"
#include "bus/slave/slave_placement.h"
#include "cache/engine/verbosity.h"
#include "framework/host/environment.h"
#include "framework/params/params_logger.h"
#include "trace/trace_environment.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

// The SystemC library asks for sc_main; this target never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

const char* const kVariables[] = {"KELTRA_FASTRAM", "KELTRA_PVCACHE_VERBOSE", "KELTRA_BUS_SLAVE_UNALIGNED",
                                  "KY_TRACE_NUMBER", "KELTRA_LOGPARAMS"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* name = kVariables[data[0] % (sizeof kVariables / sizeof kVariables[0])];
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    value = value.substr(0, value.find('\0'));
    // setenv keeps a copy of every value it was ever given, which millions of inputs turn into
    // gigabytes; putenv takes this buffer instead, free again once the variable is unset.
    static std::string* entry = new std::string;
    *entry = std::string(name) + "=" + value;
    if (::putenv(entry->data()) != 0)
        std::abort();
    switch (data[0] % (sizeof kVariables / sizeof kVariables[0])) {
    case 0: {
        FastRAM::FastRAMConfig config;
        const size_t n = strnlen(config.fileName, sizeof config.fileName);
        if (n == sizeof config.fileName || (config.enabled && n == 0 && !config.nameTooLong))
            std::abort();
        break;
    }
    case 1:
        if (cache::read_verbosity_from_environment() < 0)
            std::abort();
        break;
    case 2: {
        // The reader refuses, naming the variable, exactly what the check finds wrong, and what it
        // takes never places more than all of the storage.
        pv::SlavePlacement placement;
        std::ostringstream out;
        bool refused = false;
        try {
            pv::readSlavePlacement(placement, out);
        } catch (const std::runtime_error& e) {
            refused = std::strstr(e.what(), "KELTRA_BUS_SLAVE_UNALIGNED") != nullptr;
            if (!refused)
                std::abort();
        }
        if (refused == pv::slavePlacementProblem(value).empty() || placement.alignedHostPageAnd1KiB > 100)
            std::abort();
        break;
    }
    case 3:
        if (mn::trace_env::readNumber(name, -7) != (value.empty() ? 0 : std::strtol(value.c_str(), nullptr, 0)))
            std::abort();
        break;
    default:
        if (mn::ParamsLogger::isEnabled() != (!value.empty() && value != "0"))
            std::abort();
        break;
    }
    mn::unsetEnvironmentVariable(name);
    return 0;
}
