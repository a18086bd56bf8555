// RISC-V instruction encodings for the tests that write programs word by word.
#pragma once

#include <cstdint>

namespace riscv {

// Packs register numbers, function codes and immediates into RISC-V instruction words, 32 bits
// wide except for the 16-bit forms from cJump and cBranch. Immediates are masked to their fields,
// but the other arguments are shifted in unchecked and must already fit, or they spill into
// neighbouring fields. Jump and branch offsets count bytes and must be even, since bit 0 is
// dropped.
inline uint32_t rType(uint32_t f7, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op)
{
    return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
inline uint32_t iType(int32_t imm, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op)
{
    return (static_cast<uint32_t>(imm) & 0xFFF) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
inline uint32_t sType(int32_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3)
{
    const uint32_t u = static_cast<uint32_t>(imm);
    return ((u >> 5) & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u & 31) << 7 | 0x23;
}
inline uint32_t bType(int32_t offset, uint32_t rs2, uint32_t rs1, uint32_t f3)
{
    const uint32_t o = static_cast<uint32_t>(offset);
    // An offset of 8 sets only the field at bit 8, to 4, which adds 0x400.
    return ((o >> 12) & 1) << 31 | ((o >> 5) & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | ((o >> 1) & 15) << 8 |
           ((o >> 11) & 1) << 7 | 0x63;
}
inline uint32_t jType(int32_t offset, uint32_t rd)
{
    const uint32_t o = static_cast<uint32_t>(offset);
    return ((o >> 20) & 1) << 31 | ((o >> 1) & 0x3FF) << 21 | ((o >> 11) & 1) << 20 | ((o >> 12) & 0xFF) << 12 |
           rd << 7 | 0x6F;
}
inline uint32_t cJump(int32_t offset)
{
    const uint32_t o = static_cast<uint32_t>(offset);
    return 0xA001 | ((o >> 11) & 1) << 12 | ((o >> 4) & 1) << 11 | ((o >> 8) & 3) << 9 | ((o >> 10) & 1) << 8 |
           ((o >> 6) & 1) << 7 | ((o >> 7) & 1) << 6 | ((o >> 1) & 7) << 3 | ((o >> 5) & 1) << 2;
}
inline uint32_t cBranch(bool notZero, uint32_t rs1Short, int32_t offset)
{
    const uint32_t o = static_cast<uint32_t>(offset);
    // The register field has three bits, so rs1Short must be 8 to 15; register 10 is stored as 2.
    return (notZero ? 0xE001 : 0xC001) | ((o >> 8) & 1) << 12 | ((o >> 3) & 3) << 10 | (rs1Short - 8) << 7 |
           ((o >> 6) & 3) << 5 | ((o >> 1) & 3) << 3 | ((o >> 5) & 1) << 2;
}

} // namespace riscv
