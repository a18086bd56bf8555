// The instructions a program core performs itself instead of leaving them to the emulator: the
// control registers whose emulator values would be wrong for a machine-mode-only core counting
// instructions (counters, mip, misa, mstatus, mhartid), the returns that could leave machine mode,
// the 32-bit minimum/maximum atomics the emulator gets wrong, and fence.i, after which code the
// program wrote must run as written.
#pragma once

#include <cstdint>

namespace qelct {

enum class MachineInstruction : uint8_t {
    None,
    Csr,      // a csrr* of one of the registers below
    Mret,
    Supervisor, // sret, sfence.vma and the supervisor and hypervisor registers: no such modes here, illegal
    AmoMinMax, // amomin.w, amomax.w, amominu.w, amomaxu.w
    FenceI
};

namespace csr {
constexpr uint32_t kMstatus = 0x300, kMisa = 0x301, kMie = 0x304, kMip = 0x344, kMcycle = 0xB00, kMinstret = 0xB02,
                   kCycle = 0xC00, kInstret = 0xC02, kMhartid = 0xF14;
}

// misa without the supervisor and user extensions, which the core does not offer.
constexpr uint64_t kMisaOffered = ~((uint64_t(1) << ('S' - 'A')) | (uint64_t(1) << ('U' - 'A')));

// Which of these a 32-bit instruction word is (None for every other word).
MachineInstruction classifyInstruction(uint32_t word);

struct CsrAccess
{
    uint32_t csr = 0;
    uint32_t rd = 0;
    uint32_t operation = 0; // 1 write, 2 set bits, 3 clear bits
    bool immediate = false;
    uint32_t source = 0;    // rs1, or the immediate
    // csrrs and csrrc with x0 (or a zero immediate) read without writing.
    bool writes() const { return operation == 1 || source != 0; }
    uint64_t written(uint64_t old, uint64_t operand) const
    {
        return operation == 1 ? operand : operation == 2 ? old | operand : old & ~operand;
    }
};
CsrAccess decodeCsr(uint32_t word);

struct AmoAccess
{
    uint32_t rd = 0, rs1 = 0, rs2 = 0;
    uint32_t funct5 = 0;
};
AmoAccess decodeAmo(uint32_t word);

// The value an amomin/max[u].w stores: the 32-bit memory word against the low 32 bits of rs2.
uint32_t amoMinMaxResult(uint32_t funct5, uint32_t memory, uint64_t rs2);

} // namespace qelct
