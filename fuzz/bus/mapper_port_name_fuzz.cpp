// Port names asked of a bus mapper whose outputs are made on first use: a name finds a port
// exactly when the mapper publishes one under it, an output's name makes that output and those
// below it and nothing above, and any other name makes nothing.
#include "bus/mapper/pv_bus_mapper.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    pv::PVBusMapper<1, 64> mapper("top:m", nullptr);
    // The names published under, written out independently of the mapper's own reading of them.
    int32_t output = -1;
    for (uint32_t j = 0; j < 64; ++j)
        if (name == "pvbus_m[" + std::to_string(j) + "]")
            output = static_cast<int32_t>(j);
    const bool other = name == "pvbus_s" || name == "control" || name == "reset" || name == "$control" ||
                       name == "$extra_control_port";
    mn::Port* port = mapper.lookupPort(name);
    if ((port != nullptr) != (output >= 0 || other))
        std::abort();
    if (output < 0) {
        if (mapper.madeDownstreamCount() != 0)
            std::abort();
        return 0;
    }
    if (mapper.madeDownstreamCount() != static_cast<uint32_t>(output) + 1 ||
        port != &mapper.downstreamPort(static_cast<uint32_t>(output)) || port->getName() != name)
        std::abort();
    return 0;
}
