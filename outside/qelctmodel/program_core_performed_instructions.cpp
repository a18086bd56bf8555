// The instructions the program core performs itself (machine_instructions.h) rather than its
// emulator: the machine's returns and atomics, and the single-precision operands and results that
// the emulator leaves unboxed.
#include "outside/qelctmodel/program_core_parts.h"

#include <cstring>

namespace qelct {

// From the code hook, after the instruction was counted: the emulator goes on at the pc written
// here, so the instruction itself does not run.
void ProgramCore::perform(uint64_t address)
{
    // The floating-point words performed last, by their address: a loop over a few of them reads
    // and decodes each once (code the program changes without fence.i keeps its first reading,
    // as its marks do). Other words are read each time.
    PerformedWord& seen = performedWords_[(address / 4) % kPerformedWords];
    if (seen.address != address) {
        uint32_t length = 0;
        const uint32_t read = instructionAt(address, length);
        if (length == 0)
            return;
        seen = PerformedWord{address, read,
                             length == 4 ? classifyInstruction(read) : classifyCompressed(read), floatEffects(read)};
        if (seen.kind != MachineInstruction::SingleFloat && seen.kind != MachineInstruction::FloatMinMax &&
            seen.kind != MachineInstruction::FloatUnchecked)
            seen.address = ~uint64_t(0);
    }
    const uint32_t word = seen.word;
    switch (seen.kind) {
    case MachineInstruction::Csr:
        performCsr(address, word);
        return;
    case MachineInstruction::Mret:
        returnFromTrap();
        return;
    case MachineInstruction::Supervisor:
    case MachineInstruction::Reserved:
        takeTrap(kIllegalInstruction, word, address);
        return;
    case MachineInstruction::FloatUnchecked:
        if (!floatEnabled())
            takeTrap(kIllegalInstruction, word, address);
        return;
    case MachineInstruction::AmoMinMax:
        performAmo(address, word);
        return;
    case MachineInstruction::FenceI:
        // Each emulator sees only its own stores to code, not another core's or a device's.
        // This one drops its translations, and the core what it read of the code, at once: the
        // pc written here restarts the emulator past the stop asked for, which takes effect only
        // where it next stops (the end of its stint, a trap), and it would meanwhile run what it
        // translated before the stores (a function it called before another core wrote it anew,
        // called right after this fence.i) and perform instructions as first read. The
        // block-counting emulator drops its own once this one stops (a single hart needs nothing
        // else of fence.i).
        dropTranslations(uc_, corePages_);
        forgetScans(0, ~uint64_t(0));
        writeRegister(kRegPc, address + 4);
        codeWritten_ = true;
        lib_->emuStop(uc_);
        return;
    case MachineInstruction::FloatMinMax:
        performFloatMinMax(address, word);
        return;
    case MachineInstruction::SingleFloat:
        unboxOperands(address, word, seen.floats);
        return;
    case MachineInstruction::None:
        return;
    }
}

uint64_t ProgramCore::floatRegister(uint32_t reg)
{
    uint64_t v = 0;
    lib_->regRead(home_, UC_RISCV_REG_F0 + static_cast<int>(reg), &v);
    return v;
}

void ProgramCore::setFloatRegister(uint32_t reg, uint64_t value)
{
    lib_->regWrite(home_, UC_RISCV_REG_F0 + static_cast<int>(reg), &value);
}

void ProgramCore::performFloatMinMax(uint64_t address, uint32_t word)
{
    if (!floatEnabled())
        return;
    const FloatMinMaxAccess a = decodeFloatMinMax(word);
    bool invalid = false;
    setFloatRegister(a.rd, floatMinMaxResult(a, floatRegister(a.rs1), floatRegister(a.rs2), invalid));
    if (invalid)
        raiseInvalid();
    writeRegister(kRegMstatus, readRegister(kRegMstatus) | kMstatusFs);
    writeRegister(kRegPc, address + 4);
}

void ProgramCore::unboxOperands(uint64_t address, uint32_t word, const FloatEffects& e)
{
    if (!floatEnabled())
        return;
    // Filled in place: the fix is read field by field once the instruction has run.
    SingleFix& fix = singleFix_;
    fix.count = 0;
    fix.boxes = e.written == FloatEffects::Written::Single;
    fix.writes = e.writes;
    fix.raisesInvalid = false;
    if (e.fused) {
        const bool isDouble = e.wideReads != 0;
        uint64_t in[3];
        const uint32_t regs[3] = {(word >> 15) & 31, (word >> 20) & 31, word >> 27};
        for (int i = 0; i < 3; ++i)
            in[i] = isDouble ? floatRegister(regs[i]) : unboxSingle(floatRegister(regs[i]));
        fix.raisesInvalid = fusedInvalidWithQuietNan(isDouble, in[0], in[1], in[2]);
    }
    for (uint32_t regs = e.singleReads; regs; regs &= regs - 1) {
        const uint32_t r = static_cast<uint32_t>(__builtin_ctz(regs));
        const uint64_t v = floatRegister(r);
        if ((v & kNanBox) == kNanBox)
            continue;
        fix.regs[fix.count] = r;
        fix.values[fix.count++] = v;
        setFloatRegister(r, kNanBox | kCanonicalSingleNan);
    }
    if (fix.count == 0 && !fix.boxes && !fix.raisesInvalid)
        return;
    fix.pc = address;
    watch();
}

// ran: the instruction completed (false: it trapped, and every register is as before it).
void ProgramCore::finishSingle(bool ran)
{
    SingleFix& fix = singleFix_;
    fix.pc = ~uint64_t(0);
    watch();
    for (uint32_t i = 0; i < fix.count; ++i)
        if (!ran || !(fix.writes >> fix.regs[i] & 1))
            setFloatRegister(fix.regs[i], fix.values[i]);
    if (ran && fix.boxes)
        boxRegisters(home_, fix.writes);
    if (ran && fix.raisesInvalid)
        raiseInvalid();
}

void ProgramCore::raiseInvalid()
{
    uint64_t flags = 0;
    lib_->regRead(home_, UC_RISCV_REG_FFLAGS, &flags);
    flags |= kInvalidFlag;
    lib_->regWrite(home_, UC_RISCV_REG_FFLAGS, &flags);
}

void ProgramCore::boxRegisters(uc_struct* uc, uint32_t regs)
{
    for (uint32_t r = 0; regs; ++r, regs >>= 1) {
        if (!(regs & 1))
            continue;
        const int id = UC_RISCV_REG_F0 + static_cast<int>(r);
        uint64_t v = 0;
        lib_->regRead(uc, id, &v);
        v |= kNanBox;
        lib_->regWrite(uc, id, &v);
    }
}

// An atomic memory operation the interpreter makes: load-reserved and store-conditional too
// where their reservation can be handed between it and the core's emulator.
bool ProgramCore::interpretedAtomic(uint32_t word) const
{
    if ((word & 0x7F) != kAmoOpcode || ((word >> 12) & 7) < 2 || ((word >> 12) & 7) > 3)
        return false;
    const uint32_t funct5 = word >> 27;
    if (isAmoOperation(funct5))
        return true;
    if (funct5 == amo::kLoadReserved)
        return ((word >> 20) & 31) == 0 && handsReservations();
    return funct5 == amo::kStoreConditional && handsReservations();
}

void ProgramCore::performAmo(uint64_t address, uint32_t word)
{
    const AmoAccess a = decodeAmo(word);
    const uint64_t target = readRegister(a.rs1);
    const uint64_t operand = readRegister(a.rs2);
    if (target & 3) {
        takeTrap(kStoreMisaligned, target, address);
        return;
    }
    uint32_t old = 0;
    if (!guestWord(target, false, old)) {
        takeTrap(kStoreFault, target, address);
        return;
    }
    uint32_t next = amoMinMaxResult(a.funct5, old, operand);
    if (!guestWord(target, true, next)) {
        takeTrap(kStoreFault, target, address);
        return;
    }
    if (a.rd)
        writeRegister(a.rd, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(old))));
    writeRegister(kRegPc, address + 4);
}

} // namespace qelct
