// The host-placement percentages of bus-slave storage, read from KELTRA_BUS_SLAVE_UNALIGNED
// ("percent_aligned_host_page=N, percent_aligned_1KiB=M").
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace pv {

struct SlavePlacement
{
    uint32_t alignedHostPage = 100;
    uint32_t alignedHostPageAnd1KiB = 0; // the host-page percentage plus the 1 KiB one
};

// Parses the variable's value. False for an item without a key or "=", an unknown key or a
// value that is not a number; placement is then unchanged.
bool parseSlavePlacement(const std::string& text, SlavePlacement& placement);

// What is wrong with a value of the variable (it does not parse, or the percentages add up to
// more than 100), or empty when nothing is.
std::string slavePlacementProblem(const std::string& text);

// What a slave does at construction: nothing when the variable is unset; otherwise parses it and
// prints the summary on out. A value that does not parse or adds up to more than 100 throws
// std::runtime_error naming the variable and the value: the slave is not made.
void readSlavePlacement(SlavePlacement& placement, std::ostream& out);

} // namespace pv
