// Text forms of bit masks: the set bits as descending runs ("63-60, 7, 3-0") and a value in
// binary grouped by eight digits ("0b10_01010101").
#pragma once

#include <cstdint>
#include <ostream>

namespace mn {

// Runs of set bits from bit 63 down, separated by ", "; nothing for an empty mask.
void printBitList(std::ostream& out, uint64_t mask);
// "0b" and the low `width` bits, "_" after every eighth digit counted from the right.
void printBinaryGrouped(std::ostream& out, uint64_t value, unsigned width);

} // namespace mn
