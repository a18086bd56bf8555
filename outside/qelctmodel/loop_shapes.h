// Loops of one block the program interpreter runs many rounds of at once (byte copies, fills),
// or hands back before (counted loops without stores), as their decoded instructions show them.
#pragma once

#include "outside/qelctmodel/interpreter_operations.h"

namespace qelct {

struct CountedLoop;

// A byte copy counted down to zero, as a C library's smallest memcpy is: lb or lbu t, 0(s); sb t,
// 0(d); s and d stepped by 1 and c by -1 (addi, in any order); bnez c back to the load.
bool isCopyLoop(const InterpretedInstruction* ds, uint32_t n);

// A fill loop: a store of one register's value, its address register stepped by the store's
// size, on until a count stepped by -1 reaches zero (as a C library's smallest memset: sb v, 0(d);
// addi d, d, 1 and addi c, c, -1 in either order; bnez c back) or until the address register
// reaches another register's value (s{b,h,w,d} v, o(p); addi p, p, size; bne p, e back, either
// way round). Zero where the block is no such loop, else kCountedFill or kBoundedFill; count is
// the register counted down or compared with.
struct FillLoop
{
    uint8_t kind = 0, count = 0;
};

FillLoop fillLoop(const InterpretedInstruction* ds, uint32_t n);

// Rounds of a byte copy loop at once: rounds bytes from source to target as the loop copies them
// (where the target starts inside what is still to be read, each byte copied again); the last.
uint8_t copyBytes(uint8_t* target, const uint8_t* source, uint64_t rounds);

// Rounds of a fill loop's store at once: value's low size bytes at target, rounds times.
void fill(uint8_t* target, uint64_t value, uint32_t size, uint64_t rounds);

// The loop of n decoded instructions, the last (a branch) `last` bytes after the first.
bool countedLoopIn(const InterpretedInstruction* ds, uint32_t n, uint32_t last, CountedLoop& out);

} // namespace qelct
