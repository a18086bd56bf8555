// The placement variable's parser on arbitrary text: it answers, never crashes, and a failed
// parse leaves the placement as it was.
#include "bus/slave/slave_placement.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    pv::SlavePlacement placement;
    placement.alignedHostPage = 7;
    placement.alignedHostPageAnd1KiB = 9;
    if (!pv::parseSlavePlacement(text, placement) &&
        (placement.alignedHostPage != 7 || placement.alignedHostPageAnd1KiB != 9))
        std::abort();
    return 0;
}
