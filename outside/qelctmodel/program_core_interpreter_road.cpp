// The program core's road through its interpreter: code where stores are frequent, atomics and a
// block's device accesses run there, with the core's registers, memory and reservation handed
// over and back.
#include "outside/qelctmodel/program_core_hooks.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstring>

namespace qelct {

bool ProgramCore::handsReservations() const { return reservationAt_ && lib_->contextRestore; }

bool ProgramCore::interpreterReservation(void* self, uint64_t& address, uint64_t& value)
{
    return static_cast<ProgramCore*>(self)->reservation(address, value);
}

bool ProgramCore::interpreterFloats(void* self, FloatRegisters* load)
{
    ProgramCore& c = *static_cast<ProgramCore*>(self);
    uint64_t status = 0;
    c.lib_->regRead(c.home_, UC_RISCV_REG_MSTATUS, &status);
    if ((status & kMstatusFs) != kMstatusFs)
        return false;
    if (load) {
        // Singles the block-counting emulator left unboxed are boxed first, as the core keeps them.
        if (c.fastUnboxed_) {
            c.coreReached_ = true; // the state the run started from is the core's no longer
            c.boxRegisters(c.home_, c.fastUnboxed_);
            c.fastBoxed_ |= c.fastUnboxed_;
            c.fastUnboxed_ = 0;
        }
        int ids[33];
        void* pointers[33];
        uint64_t fcsr = 0;
        for (int i = 0; i < 32; ++i) {
            ids[i] = UC_RISCV_REG_F0 + i;
            pointers[i] = &load->f[i];
        }
        ids[32] = UC_RISCV_REG_FCSR;
        pointers[32] = &fcsr;
        c.lib_->regReadBatch(c.home_, ids, pointers, 33);
        load->setFcsr(fcsr);
    }
    return true;
}

// The emulator takes a write of the floating-point status only with FS on, and marks FS dirty
// then: FS is put back as the run left it (a write of mstatus may have turned it off).
void ProgramCore::takeInterpreterFloats(const FloatRegisters& floats)
{
    int ids[32];
    void* pointers[32];
    uint64_t f[32];
    for (int i = 0; i < 32; ++i) {
        ids[i] = UC_RISCV_REG_F0 + i;
        f[i] = floats.f[i];
        pointers[i] = &f[i];
    }
    lib_->regWriteBatch(home_, ids, pointers, 32);
    // Any register may hold any value now: the block-counting emulator looks at each again.
    fastBoxed_ = 0;
    uint64_t status = 0;
    lib_->regRead(home_, UC_RISCV_REG_MSTATUS, &status);
    uint64_t fcsr = floats.fcsr();
    putFloatStatus(home_, fcsr);
    if ((status & kMstatusFs) != kMstatusFs)
        lib_->regWrite(home_, UC_RISCV_REG_MSTATUS, &status);
}

// The reservation an interpreter run left, made the core's emulator's.
void ProgramCore::takeInterpreterReservation()
{
    uint64_t address = ~uint64_t(0), value = 0;
    if (!interpreter_->reservationLeft(address, value))
        address = ~uint64_t(0);
    mayHoldReservation_ = true;
    if (lib_->contextSave(home_, reservationState_) != UC_ERR_OK)
        return;
    auto* bytes = reinterpret_cast<unsigned char*>(reservationState_) + reservationAt_;
    std::memcpy(bytes, &address, 8);
    std::memcpy(bytes + 8, &value, 8);
    lib_->contextRestore(home_, reservationState_);
}

// The fast emulator stops before a block, and the interpreter runs on from there: for frequent
// stores, atomics or accesses it cannot place, or briefly, for a block's device or control-register
// accesses.
void ProgramCore::handOverBefore(uc_engine* uc, uint64_t address, bool briefly)
{
    handOver_ = true;
    handedBriefly_ = briefly;
    fastStop_ = address;
    fastAtBudget_ = false;
    lib_->emuStop(uc);
}

uint64_t ProgramCore::interpreterBlocksDecoded() const { return interpreter_ ? interpreter_->decoded() : 0; }

bool ProgramCore::interpreterRegion(void* self, uint64_t address, InterpreterRegion& out)
{
    ProgramCore& c = *static_cast<ProgramCore*>(self);
    // Memory the bus takes back, or a stop asked for, while it runs: the interpreter stops at the
    // access and the core ends the slice before the next instruction.
    if (c.stopRequested_ || !c.pendingInvalidations_.empty())
        return false;
    DirectMapping direct;
    if (!c.directMappingAt(address, out.low, out.high, direct))
        return false;
    out.host = direct.host;
    out.writable = direct.writable;
    return true;
}

void ProgramCore::limitBlocks()
{
    // While stores are looked at or frequent every block leaves the common path.
    setLimit(blockLimit_, stores_ != Stores::Rare || fastCode_.full ? 0
                          : lookAt_ > retired_                    ? std::min(budget_, lookAt_ - retired_)
                                                                  : 0);
}

void ProgramCore::storesAre(Stores share)
{
    stores_ = share;
    lookFrom_ = executed_;
    lookCount_ = lookStores_ = 0;
    if (share == Stores::Rare)
        lookAt_ = retired() + kLookEvery;
    limitBlocks();
}

bool ProgramCore::watchStores(uc_engine* uc, const Block& block, uint64_t address)
{
    if (stores_ == Stores::Rare) {
        if (retired() + block.instructions <= lookAt_)
            return true;
        storesAre(Stores::Looking);
    }
    const uint64_t window = lookCount_ + (executed_ - lookFrom_) + block.instructions;
    if (stores_ == Stores::Looking && interpreterTranslates()) {
        // Handed over below, stores or none.
    } else if (stores_ == Stores::Looking) {
        lookStores_ += block.stores;
        if (window < kLookWindow)
            return true;
        storesAre(lookStores_ * kManyStores >= window ? Stores::Frequent : Stores::Rare);
        if (stores_ == Stores::Rare)
            return true;
    } else if (!block.stores) {
        // Frequent, yet a window's worth without a store.
        if (window >= kLookWindow)
            storesAre(Stores::Rare);
        return true;
    }
    if (!block.stores && stores_ != Stores::Looking)
        return true;
    if (address == noHandOverAt_) {
        noHandOverAt_ = ~uint64_t(0);
        return true;
    }
    handOverBefore(uc, address, false);
    return false;
}

// Made when first wanted: by the first look at the fast emulator's stores, or the first handover.
ProgramInterpreter& ProgramCore::makeInterpreter()
{
    interpreter_.reset(new ProgramInterpreter(&ProgramCore::interpreterRegion, this, &EmulatorHooks::interpreterDevice,
                                              &EmulatorHooks::interpreterCsr));
    interpreter_->leaveWhen(&hostWaiting_);
    interpreter_->takeFloats(&ProgramCore::interpreterFloats);
    return *interpreter_;
}

bool ProgramCore::interpreterTranslates()
{
    if (interpreterTranslates_ < 0)
        interpreterTranslates_ = interpreter().translates();
    return interpreterTranslates_ != 0;
}

void ProgramCore::unpark(bool stateSaved)
{
    if (!parked_)
        return;
    parked_ = false;
    auto* state = reinterpret_cast<unsigned char*>(reservationState_);
    if (stateSaved || lib_->contextSave(home_, reservationState_) == UC_ERR_OK) {
        std::memcpy(state + registersAt_ + 8, &parkedX_[1], 31 * 8);
        std::memcpy(state + pcAt_, &parkedPc_, 8);
        if (lib_->contextRestore(home_, reservationState_) == UC_ERR_OK)
            return;
    }
    for (uint32_t i = 1; i < 32; ++i)
        writeRegister(i, parkedX_[i]);
    writeRegister(kRegPc, parkedPc_);
}

// Runs the interpreter from the core's pc, the registers taken from the emulator holding the
// core's state (or from where the last run parked them), and parked again or put back there:
// true when the fast emulator is to go on from where it stopped.
bool ProgramCore::runInterpreter()
{
    interpreter();
    // The registers from the core's saved state where their places in it are known: one copy,
    // where each costs the emulator library a call. They stay here after the run.
    auto* state = reinterpret_cast<unsigned char*>(reservationState_);
    bool saved = false;
    if (!parked_ && registersAt_ != kNowhere && lib_->contextSave(home_, reservationState_) == UC_ERR_OK) {
        std::memcpy(&parkedX_[1], state + registersAt_ + 8, 31 * 8);
        std::memcpy(&parkedPc_, state + pcAt_, 8);
        parked_ = saved = true;
    }
    // Else x1 to x31 and the pc come from the core below, and go back there after the run. The
    // lists for the library's calls are made only here: filling them at every run cost more
    // than the copy.
    uint64_t held[32], heldPc = 0;
    int ids[32];
    void* pointers[32];
    const bool batch = !parked_;
    if (batch) {
        for (int i = 0; i < 31; ++i) {
            ids[i] = UC_RISCV_REG_X1 + i;
            pointers[i] = &held[i + 1];
        }
        ids[31] = UC_RISCV_REG_PC;
        pointers[31] = &heldPc;
        lib_->regReadBatch(home_, ids, pointers, 32);
    }
    uint64_t(&x)[32] = parked_ ? parkedX_ : held;
    uint64_t& pc = parked_ ? parkedPc_ : heldPc;
    x[0] = 0;
    // The regions found before hold while the mappings are as they were (asking for them again
    // took every slice out of its host code once per region); none is found while a stop or a
    // dropped mapping waits.
    if (interpreterSawMappings_ != mappingChanges_ || stopRequested_ || !pendingInvalidations_.empty()) {
        interpreter_->forgetMemory();
        interpreterSawMappings_ = mappingChanges_;
    }
    interpreter_->takeReservations(handsReservations() ? &ProgramCore::interpreterReservation : nullptr);
    // A slice that may end short of its budget (another busy core waits) ends at a block's start.
    const uint64_t slack = budget_ == givenBudget_ ? slack_ : 0;
    coreReached_ = false;
    const ProgramInterpreter::Result r = runningCode(
        [&] { return interpreter_->run(x, pc, budget_ - executed_, !interpreterTranslates(), handedBriefly_, slack); });
    // They stay parked for the next slice where the run ended at this one's budget. Else the fast
    // emulator or the core goes on next, and they go back at once: into the state saved above
    // where the run's control-register or device accesses changed nothing of it through the
    // core, one copy.
    if (batch) {
        lib_->regWriteBatch(home_, ids, pointers, 32);
    } else if (r.stop != ProgramInterpreter::Stop::Budget) {
        unpark(saved && !coreReached_);
    }
    if (const FloatRegisters* floats = interpreter_->floatsLeft())
        takeInterpreterFloats(*floats);
    if (interpreter_->reservationTouched())
        takeInterpreterReservation();
    // A write of mstatus may have turned floating point off or on for the blocks that follow.
    fastFloatOn_ = floatEnabled();
    executed_ += r.executed;
    interpreted_ += r.executed;
    handedRun_ += r.executed;
    switch (r.stop) {
    case ProgramInterpreter::Stop::Left: endForHostWork(); return false;
    case ProgramInterpreter::Stop::Budget:
        if (r.withinSlack) {
            slackEnd_ = true;
            budget_ = executed_;
            watch();
        }
        return false;
    case ProgramInterpreter::Stop::Access: return false; // the core makes the access
    case ProgramInterpreter::Stop::Fault:
        takeDataTrap(faultIsWrite_ ? kStoreFault : kLoadFault, faultAddress_, pc);
        return false;
    case ProgramInterpreter::Stop::FewStores:
        interpreting_ = false;
        storesAre(Stores::Rare);
        return true;
    case ProgramInterpreter::Stop::Instruction: break;
    }
    uint32_t length = 0;
    const uint32_t word = instructionAt(pc, length);
    // A handler's mret, counted and made here: the fast emulator goes on where it returns to,
    // where the core would run it and a stint after it with its hook on every instruction.
    if (length == 4 && classifyInstruction(word) == MachineInstruction::Mret && executed_ < budget_ &&
        !stopRequested_) {
        ++executed_;
        ++handedRun_;
        returnFromTrap();
        interpreting_ = false;
        return !stopRequested_;
    }
    if (length == 0 || decodeForBlocks(word).exact)
        return false;
    // Floating point and the like: the fast emulator runs the block from here, and runs on
    // alone for a while when the interpreter gave back at once.
    interpreting_ = false;
    noHandOverAt_ = pc;
    if (handedRun_ < kShortRun) {
        // A look already due stays due: a short stretch handed over for its placing of faults,
        // not its stores, would otherwise put off for good the look at the stores around it.
        if (stores_ != Stores::Rare)
            storesAre(Stores::Rare);
    } else {
        storesAre(Stores::Frequent); // a window from here without a store gives them back
    }
    return true;
}

} // namespace qelct
