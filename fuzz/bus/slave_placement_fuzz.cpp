// The placement variable's parser and its check on arbitrary text: they answer, never crash,
// and a failed parse leaves the placement as it was.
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
    const bool parsed = pv::parseSlavePlacement(text, placement);
    if (!parsed && (placement.alignedHostPage != 7 || placement.alignedHostPageAnd1KiB != 9))
        std::abort();
    // The check refuses every text the parser refuses, and every sum over 100 it parses.
    const bool refused = !pv::slavePlacementProblem(text).empty();
    const bool over = parsed && (placement.alignedHostPageAnd1KiB > 100 ||
                                 placement.alignedHostPageAnd1KiB < placement.alignedHostPage);
    if (refused != (!parsed || over))
        std::abort();
    return 0;
}
