// The control registers the program core keeps itself: the cycle and instruction counters and
// their inhibit, and the accesses of control-register instructions to them.
#include "outside/qelctmodel/program_core_parts.h"

namespace qelct {

// The two counters count the instructions before the reading one, one cycle each; a write sets
// what the next instruction reads. One that mcountinhibit stops reads what it held when stopped.
uint64_t ProgramCore::counter(uint32_t which)
{
    if (countInhibit_ & kInhibitBit[which])
        return heldCount_[which];
    return retired() - 1 + counterOffset_[which];
}

// The count the instruction after the running one reads, whether the counter is stopped or not.
void ProgramCore::setCounter(uint32_t which, uint64_t value)
{
    heldCount_[which] = value;
    counterOffset_[which] = value - retired();
}

void ProgramCore::inhibitCounters(uint64_t bits)
{
    for (uint32_t which = 0; which < 2; ++which) {
        const uint64_t bit = kInhibitBit[which];
        if ((bits & bit) != (countInhibit_ & bit))
            setCounter(which, (countInhibit_ & bit) ? heldCount_[which] : retired() + counterOffset_[which]);
    }
    countInhibit_ = bits & (kInhibitBit[0] | kInhibitBit[1]);
}

bool ProgramCore::performCsr(uint64_t address, uint32_t word)
{
    const CsrAccess a = decodeCsr(word);
    const uint64_t operand = a.immediate ? a.source : readRegister(a.source);
    // Read-only registers (the user counters, mhartid) refuse writes.
    if (a.writes() && (a.csr >> 10) == 3) {
        takeTrap(kIllegalInstruction, word, address);
        return false;
    }
    uint64_t old = 0;
    if (!csrAccess(a, operand, old))
        return false;
    if (a.rd)
        writeRegister(a.rd, old);
    writeRegister(kRegPc, address + 4);
    return true;
}

// The control registers the core keeps itself (the others are the emulator's own).
bool ProgramCore::coreCsr(uint32_t number) { return coreKeptCsr(number); }

// A control-register instruction the interpreter runs, the core making its access: one of the
// core's registers, and no write to a read-only one (whose trap the core takes).
bool ProgramCore::interpretedCsr(uint32_t word)
{
    if ((word & 0x7F) != 0x73 || !(((word >> 12) & 7) & 3))
        return false;
    const CsrAccess a = decodeCsr(word);
    return coreCsr(a.csr) && !(a.writes() && (a.csr >> 10) == 3);
}

// The access to one of the core's control registers at the count of the instruction (counted):
// old is the value before; false for a register of the emulator's own.
bool ProgramCore::csrAccess(const CsrAccess& a, uint64_t operand, uint64_t& old)
{
    switch (a.csr) {
    case csr::kMstatus: old = readRegister(kRegMstatus); break;
    case csr::kMisa: old = readRegister(kRegMisa); break;
    case csr::kMip: old = readRegister(kRegMip); break;
    case csr::kMcycle:
    case csr::kCycle: old = counter(0); break;
    case csr::kMinstret:
    case csr::kInstret: old = counter(1); break;
    case csr::kMhartid: old = hartId_; break;
    case csr::kMie: old = readRegister(kRegMie); break;
    case csr::kMcountinhibit: old = countInhibit_; break;
    case csr::kMconfigptr: old = 0; break; // no configuration structure
    case csr::kTime:
        // Without a machine clock the emulator takes it, as an illegal instruction.
        if (!machineClock_)
            return false;
        old = machineClock_();
        break;
    default: return false;
    }
    if (a.writes()) {
        const uint64_t value = a.written(old, operand);
        switch (a.csr) {
        case csr::kMstatus:
            writeRegister(kRegMstatus, value);
            // An interrupt waiting for MIE is taken before the next instruction.
            if ((value & kMstatusMie) && !(old & kMstatusMie) && wakeable())
                requestStop();
            break;
        case csr::kMie:
            writeRegister(kRegMie, value);
            // An interrupt the write enables is taken before the next instruction, as one that
            // MIE enables.
            if ((readRegister(kRegMstatus) & kMstatusMie) && lines_)
                requestStop();
            break;
        case csr::kMcycle: setCounter(0, value); break;
        case csr::kMinstret: setCounter(1, value); break;
        case csr::kMcountinhibit: inhibitCounters(value); break;
        default: break; // misa and mip: nothing there to change
        }
    }
    return true;
}

} // namespace qelct
