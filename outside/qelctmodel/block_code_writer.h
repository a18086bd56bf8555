// The host code of one decoded block, as the block translator places it: guest registers taken
// into host registers as the block reads them and put back where it leaves, loads and stores
// within the direct memory, double-precision arithmetic, exits to the interpreter at everything
// else, and its ends through two slots (the branch taken, the next address) that hold the next
// block's code once known.
#pragma once

#include "outside/qelctmodel/interpreter_operations.h"

#include <cstdint>
#include <vector>

namespace qelct {

struct BlockCodePlace
{
    uint64_t origin = 0;      // where the code's first byte goes
    uint64_t exit = 0;        // the code every exit ends in (the kind in eax)
    uint64_t slots[2] = {};   // the slots of the taken branch or jump, and of the next address
    uint32_t translation = 0; // the translation's number, for the interpreter
};

struct BlockCode
{
    std::vector<uint8_t> bytes;
    // Where each slot's code leaves for the interpreter: what the slot holds until chained.
    uint64_t unchained[2] = {};
};

// Whether host code performs the F or D instruction of this word itself (double-precision add,
// subtract, multiply, divide and the fused multiply-adds in a rounding mode that may be held, sign
// injections, moves between x and f registers, conversions from 32-bit integers).
bool hostCodePerformsFloat(uint32_t word);

// False where the block is one only the interpreter runs (no instructions, or a loop it runs
// many rounds of at once).
bool writeBlockCode(const DecodedBlock& block, const BlockCodePlace& place, BlockCode& out);

} // namespace qelct
