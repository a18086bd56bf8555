/*
 * Recognises short one-block loops from their decoded instructions and does many rounds of them in
 * one call. isCopyLoop and fillLoop match the fixed shapes whose rounds copyBytes and fill carry
 * out. countedLoopIn takes a freer body of register operations and loads closed by a bne;
 * countedLoopOf decodes raw code bytes and hands it the result. No state is kept between calls.
 */
#include "outside/qelctmodel/loop_shapes.h"

#include "outside/qelctmodel/instruction_decoder.h"
#include "outside/qelctmodel/program_interpreter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qelct {

bool isCopyLoop(const InterpretedInstruction* ds, uint32_t n)
{
    if (n != 6 || (ds[0].kind != kLb && ds[0].kind != kLbu) || ds[0].imm != 0 || ds[1].kind != kSb ||
        ds[1].imm != 0 || ds[5].kind != kBne || ds[5].rs2 != 0)
        return false;
    // The four registers must differ: were t also s, the load would change its own address. The
    // branch's displacement is not tested, so the caller must know that it returns to the load.
    const uint32_t t = ds[0].rd, s = ds[0].rs1, d = ds[1].rs1, c = ds[5].rs1;
    if (ds[1].rs2 != t || t == kSink || !s || !d || !c || t == s || t == d || t == c || s == d || s == c || d == c)
        return false;
    uint32_t stepped = 0;
    for (uint32_t i = 2; i < 5; ++i) {
        const InterpretedInstruction& e = ds[i];
        if (e.kind != kAddi || e.rd != e.rs1)
            return false;
        // Each expected step has its own bit and anything else sets 8, so only one of each gives 1
        // | 2 | 4 = 7. Two steps of s and one of c give 5 and are refused.
        stepped |= e.rd == s && e.imm == 1 ? 1u : e.rd == d && e.imm == 1 ? 2u : e.rd == c && e.imm == -1 ? 4u : 8u;
    }
    return stepped == 7;
}

FillLoop fillLoop(const InterpretedInstruction* ds, uint32_t n)
{
    if ((n != 3 && n != 4) || ds[0].kind < kSb || ds[0].kind > kSd)
        return FillLoop();
    const InterpretedInstruction& store = ds[0];
    const int32_t size = 1 << (store.kind - kSb);
    const uint32_t p = store.rs1, v = store.rs2;
    const InterpretedInstruction& close = ds[n - 1];
    // If the value register were also the address, every round would store something different,
    // which fill can't reproduce.
    if (!p || v == p || close.kind != kBne)
        return FillLoop();
    if (n == 3) {
        const InterpretedInstruction& step = ds[1];
        // The register p is compared with, on either side; p itself means no match and is refused
        // below.
        const uint32_t e = close.rs1 == p ? close.rs2 : close.rs2 == p ? close.rs1 : p;
        if (step.kind != kAddi || step.rd != p || step.rs1 != p || step.imm != size || e == p)
            return FillLoop();
        return FillLoop{kBoundedFill, static_cast<uint8_t>(e)};
    }
    const uint32_t c = close.rs1;
    if (close.rs2 != 0 || !c || c == p || c == v)
        return FillLoop();
    uint32_t stepped = 0;
    for (uint32_t i = 1; i < 3; ++i) {
        const InterpretedInstruction& e = ds[i];
        if (e.kind != kAddi || e.rd != e.rs1)
            return FillLoop();
        stepped |= e.rd == p && e.imm == size ? 1u : e.rd == c && e.imm == -1 ? 2u : 4u;
    }
    return stepped == 3 ? FillLoop{kCountedFill, static_cast<uint8_t>(c)} : FillLoop();
}

[[gnu::noinline]] void fill(uint8_t* target, uint64_t value, uint32_t size, uint64_t rounds)
{
    if (size == 1) {
        std::memset(target, static_cast<int>(value & 0xFF), rounds);
        return;
    }
    // The first value, then what is written so far copied on after itself.
    const uint64_t bytes = rounds * size;
    // Written unconditionally, so rounds must be at least 1. With size 4 and rounds 5 the copies
    // below add 4, 8 and 4 bytes to reach 20; more never exceeds done, so the two ranges don't
    // overlap.
    std::memcpy(target, &value, size);
    for (uint64_t done = size; done < bytes;) {
        const uint64_t more = std::min(done, bytes - done);
        std::memcpy(target + done, target, more);
        done += more;
    }
}

uint8_t copyBytes(uint8_t* target, const uint8_t* source, uint64_t rounds)
{
    // Unsigned, so a target below the source wraps to a huge distance and takes the memmove path.
    // With a target one byte ahead, the byte loop spreads source[0] over the whole range.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(source);
    if (ahead != 0 && ahead < rounds) {
        // The target starts inside what is still to be read: byte by byte, as the loop does.
        uint8_t last = 0;
        for (uint64_t i = 0; i < rounds; ++i)
            target[i] = last = source[i];
        return last;
    }
    const uint8_t last = source[rounds - 1];
    std::memmove(target, source, rounds);
    return last;
}

bool countedLoopIn(const InterpretedInstruction* ds, uint32_t n, uint32_t last, CountedLoop& out)
{
    if (n < 2)
        return false;
    const InterpretedInstruction branch = ds[n - 1];
    if (branch.kind != kBne || branch.imm != -static_cast<int32_t>(last))
        return false;
    const InterpretedInstruction* const begin = ds;
    const InterpretedInstruction* const end = ds + n - 1;
    uint32_t writes[33] = {}, reads[33] = {};
    for (const InterpretedInstruction* p = begin; p != end; ++p) {
        const InterpretedInstruction& d = *p;
        // Register operations and loads: each reads rs1 and rs2 (x0 where it has none).
        if (!(d.kind <= kLwu || d.kind == kNop || d.kind == kMv || d.kind == kSextw))
            return false;
        ++writes[d.rd];
        ++reads[d.rs1];
        ++reads[d.rs2];
    }
    for (int side = 0; side < 2; ++side) {
        const uint8_t counter = side ? branch.rs2 : branch.rs1, bound = side ? branch.rs1 : branch.rs2;
        // The counter must be written exactly once a round, which also guarantees that the search
        // below finds a step, and the bound not at all.
        if (counter == 0 || counter == bound || writes[counter] != 1 || writes[bound] != 0)
            continue;
        const InterpretedInstruction* step = nullptr;
        for (const InterpretedInstruction* p = begin; p != end; ++p)
            if (p->rd == counter)
                step = p;
        if (step->kind != kAddi || step->rs1 != counter || step->imm == 0)
            continue;
        const uint32_t magnitude = static_cast<uint32_t>(step->imm < 0 ? -step->imm : step->imm);
        if (magnitude & (magnitude - 1))
            continue;
        CountedLoop l;
        l.counter = counter;
        l.bound = bound;
        l.down = step->imm < 0;
        l.stepLog2 = static_cast<uint8_t>(__builtin_ctz(magnitude));
        // Prefers a bound the body never reads. x0 can't serve, so for addi c, c, -4 closed by bne
        // c, x0 the counter is chosen, provided only its own addi reads it.
        if (bound != 0 && reads[bound] == 0)
            l.moveCounter = false;
        else if (reads[counter] == 1) // its addi's
            l.moveCounter = true;
        else
            continue;
        out = l;
        return true;
    }
    return false;
}


bool countedLoopOf(const uint8_t* code, uint32_t size, CountedLoop& out)
{
    std::vector<InterpretedInstruction> ops;
    uint32_t last = 0;
    for (uint32_t o = 0; o < size;) {
        if (size - o < 2)
            return false;
        uint32_t word = code[o] | uint32_t(code[o + 1]) << 8;
        const uint32_t length = (word & 3) == 3 ? 4 : 2;
        if (o + length > size)
            return false;
        if (length == 4)
            word |= uint32_t(code[o + 2]) << 16 | uint32_t(code[o + 3]) << 24;
        // Ends as the branch's offset: after one 4-byte and one 2-byte instruction it is 6, and
        // the branch must then jump by -6.
        last = o;
        ops.push_back(length == 4 ? decodeFull(word) : decodeCompressed(word));
        o += length;
    }
    return countedLoopIn(ops.data(), static_cast<uint32_t>(ops.size()), last, out);
}

} // namespace qelct
