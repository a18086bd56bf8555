#include "outside/qelctmodel/machine_instructions.h"

namespace qelct {

namespace {

constexpr uint32_t kSystem = 0x73, kAmo = 0x2F;
constexpr uint32_t kMret = 0x30200073, kSret = 0x10200073;
// sfence.vma with any registers.
constexpr uint32_t kSfenceVmaMask = 0xFE007FFF, kSfenceVma = 0x12000073;
constexpr uint32_t kMedeleg = 0x302, kMideleg = 0x303;
constexpr uint32_t kAmoMin = 0x10, kAmoMax = 0x14, kAmoMinu = 0x18, kAmoMaxu = 0x1C;

bool emulatedCsr(uint32_t csr)
{
    switch (csr) {
    case csr::kMstatus:
    case csr::kMisa:
    case csr::kMie:
    case csr::kMip:
    case csr::kMcycle:
    case csr::kMinstret:
    case csr::kCycle:
    case csr::kInstret:
    case csr::kMhartid: return true;
    default: return false;
    }
}

// Registers of the modes the core does not have: the supervisor's and the hypervisor's (bits 9:8
// of the number 1 and 2), and the delegation registers, which only a core with them has.
bool absentCsr(uint32_t csr)
{
    const uint32_t mode = (csr >> 8) & 3;
    return mode == 1 || mode == 2 || csr == kMedeleg || csr == kMideleg;
}

} // namespace

MachineInstruction classifyInstruction(uint32_t word)
{
    const uint32_t opcode = word & 0x7F;
    const uint32_t funct3 = (word >> 12) & 7;
    if (opcode == kSystem) {
        if (word == kMret)
            return MachineInstruction::Mret;
        if (word == kSret || (word & kSfenceVmaMask) == kSfenceVma)
            return MachineInstruction::Supervisor;
        if (funct3 != 0 && funct3 != 4 && emulatedCsr(word >> 20))
            return MachineInstruction::Csr;
        if (funct3 != 0 && funct3 != 4 && absentCsr(word >> 20))
            return MachineInstruction::Supervisor;
        return MachineInstruction::None;
    }
    if (opcode == 0x0F && funct3 == 1)
        return MachineInstruction::FenceI;
    if (opcode == kAmo && funct3 == 2) {
        const uint32_t funct5 = word >> 27;
        if (funct5 == kAmoMin || funct5 == kAmoMax || funct5 == kAmoMinu || funct5 == kAmoMaxu)
            return MachineInstruction::AmoMinMax;
    }
    return MachineInstruction::None;
}

CsrAccess decodeCsr(uint32_t word)
{
    CsrAccess a;
    a.csr = word >> 20;
    a.rd = (word >> 7) & 31;
    const uint32_t funct3 = (word >> 12) & 7;
    a.operation = funct3 & 3;
    a.immediate = (funct3 & 4) != 0;
    a.source = (word >> 15) & 31;
    return a;
}

AmoAccess decodeAmo(uint32_t word)
{
    AmoAccess a;
    a.rd = (word >> 7) & 31;
    a.rs1 = (word >> 15) & 31;
    a.rs2 = (word >> 20) & 31;
    a.funct5 = word >> 27;
    return a;
}

uint32_t amoMinMaxResult(uint32_t funct5, uint32_t memory, uint64_t rs2)
{
    const uint32_t operand = static_cast<uint32_t>(rs2);
    const int32_t m = static_cast<int32_t>(memory), o = static_cast<int32_t>(operand);
    switch (funct5) {
    case kAmoMin: return static_cast<uint32_t>(m < o ? m : o);
    case kAmoMax: return static_cast<uint32_t>(m > o ? m : o);
    case kAmoMinu: return memory < operand ? memory : operand;
    case kAmoMaxu: return memory > operand ? memory : operand;
    default: return memory;
    }
}

} // namespace qelct
