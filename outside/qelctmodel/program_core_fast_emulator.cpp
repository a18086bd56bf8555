// The program core's block-counting emulator: made at the first slice long enough for it, the
// machine state moved to it and back, its runs between the instructions that need an exact count,
// and where it stopped inside a block.
#include "outside/qelctmodel/program_core_hooks.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstring>

namespace qelct {

bool ProgramCore::makeFast()
{
    uc_hook h;
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &fast_);
    if (e != UC_ERR_OK)
        fast_ = nullptr;
    else
        lib_->useExits(fast_);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatorHooks::block), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::fastInterrupt), this, 1,
                        0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                        reinterpret_cast<void*>(&EmulatorHooks::fastUnmapped), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(fast_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        // The core runs on alone, counting every instruction: slower, not wrong.
        if (fast_)
            lib_->close(fast_);
        fast_ = nullptr;
        fastFailed_ = true;
        return false;
    }
    blocks_.reset(new Block[kBlockWays * kBlockSlots]);
    loopMisses_.reset(new uint8_t[kBlockWays * kBlockSlots]());
    generated_.reset(new GeneratedBlock[kBlockSlots]);
    if (lib_->contextAlloc(fast_, &context_) != UC_ERR_OK)
        context_ = nullptr;
    floatBlocks_.reset(new FloatBlock[kBlockWays * kBlockSlots]);
    return true;
}

bool ProgramCore::fastUsable() const
{
    return (fast_ || !fastFailed_) && !watching_ && !stopRequested_ && budget_ - executed_ >= kFastLeast &&
           pendingInvalidations_.empty();
}

// An emulator's floating-point status, whatever mstatus.FS says: the emulator reads it as 0 and
// takes no write of it while FS is off, and marks FS dirty with a write while FS is on.
uint64_t ProgramCore::floatStatus(uc_engine* uc)
{
    uint64_t status = 0, fcsr = 0;
    lib_->regRead(uc, UC_RISCV_REG_MSTATUS, &status);
    if (status & kMstatusFs) {
        lib_->regRead(uc, UC_RISCV_REG_FCSR, &fcsr);
        return fcsr;
    }
    uint64_t on = status | kMstatusFsInitial;
    lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &on);
    lib_->regRead(uc, UC_RISCV_REG_FCSR, &fcsr);
    lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &status);
    return fcsr;
}

// Written with FS on: mstatus is the caller's to put back (its FS dirty now).
void ProgramCore::putFloatStatus(uc_engine* uc, uint64_t fcsr)
{
    uint64_t status = 0;
    lib_->regRead(uc, UC_RISCV_REG_MSTATUS, &status);
    if (!(status & kMstatusFs)) {
        status |= kMstatusFsInitial;
        lib_->regWrite(uc, UC_RISCV_REG_MSTATUS, &status);
    }
    lib_->regWrite(uc, UC_RISCV_REG_FCSR, &fcsr);
}

bool ProgramCore::moveRegisters(uc_engine* from, uc_engine* to)
{
    unpark();
    // The whole machine state at once (a copy, where register by register costs a call each),
    // and the floating-point status apart, first: its exception flags are not part of that
    // state, and the state's mstatus then holds FS as it was.
    const uint64_t fcsr = floatStatus(from);
    if (context_ && lib_->contextSave(from, context_) == UC_ERR_OK) {
        putFloatStatus(to, fcsr);
        if (lib_->contextRestore(to, context_) == UC_ERR_OK)
            return true;
    }
    // The x and f registers, the floating-point status, mstatus (its FS field) and the pc: what
    // the fast emulator runs with. It takes no traps, reads no CSRs and leaves reservations alone.
    static constexpr int kCount = 31 + 32 + 2;
    int ids[kCount];
    uint64_t values[kCount];
    void* pointers[kCount];
    int n = 0;
    for (int i = 0; i < 31; ++i)
        ids[n++] = UC_RISCV_REG_X1 + i;
    for (int i = 0; i < 32; ++i)
        ids[n++] = UC_RISCV_REG_F0 + i;
    ids[n++] = UC_RISCV_REG_PC;
    ids[n++] = UC_RISCV_REG_MSTATUS;
    for (int i = 0; i < kCount; ++i)
        pointers[i] = &values[i];
    lib_->regReadBatch(from, ids, pointers, kCount);
    putFloatStatus(to, fcsr);
    lib_->regWriteBatch(to, ids, pointers, kCount);
    return false;
}

bool ProgramCore::moveWhole(uc_engine* from, uc_engine* to)
{
    unpark();
    // The copy is made from a saved state: a failure to save leaves the other side untouched.
    if (!context_ || lib_->contextSave(from, context_) != UC_ERR_OK)
        return false;
    uint64_t status = 0;
    lib_->regRead(to, UC_RISCV_REG_MSTATUS, &status);
    putFloatStatus(to, floatStatus(from));
    if (lib_->contextRestore(to, context_) == UC_ERR_OK)
        return true;
    lib_->regWrite(to, UC_RISCV_REG_MSTATUS, &status);
    return false;
}

void ProgramCore::stateOnCore()
{
    unpark();
    if (home_ == uc_)
        return;
    moveRegisters(fast_, uc_);
    home_ = uc_;
}

// Before a block with floating-point instructions runs on the fast emulator: false (it runs on
// the core) while mstatus.FS is off, where they trap, or where a single it reads is not boxed.
bool ProgramCore::enterFloatBlock(const Block& block, const FloatBlock& floats)
{
    if (!fastFloatOn_)
        return false;
    countInFloats();
    const uint32_t unknown = floats.singleIn & ~(fastBoxed_ | fastUnboxed_);
    for (uint32_t regs = unknown, r = 0; regs; ++r, regs >>= 1) {
        uint64_t v = 0;
        if (regs & 1)
            lib_->regRead(fast_, UC_RISCV_REG_F0 + static_cast<int>(r), &v);
        if ((regs & 1) && (v & kNanBox) != kNanBox)
            return false;
    }
    fastBoxed_ |= unknown;
    const uint32_t box = floats.wideIn & fastUnboxed_;
    if (box) {
        boxRegisters(fast_, box);
        fastBoxed_ |= box;
        fastUnboxed_ &= ~box;
    }
    // Field by field: a whole temporary would be written and read again through the stack.
    ranFloats_.pending = true;
    ranFloats_.start = block.start;
    ranFloats_.base = executed_;
    ranFloats_.size = block.size;
    ranFloats_.instructions = block.instructions;
    ranFloats_.effects = floats;
    return true;
}

// The last block with floating-point instructions stopped inside (countInFloats): the effects of
// the instructions that ran.
void ProgramCore::countInPartFloats()
{
    const uint64_t ran = executed_ - ranFloats_.base;
    std::vector<uint8_t> bytes(ranFloats_.size, 0);
    lib_->memRead(fast_, ranFloats_.start, bytes.data(), ranFloats_.size);
    bool floats = false;
    FloatBlock part;
    floatEffectsOf(bytes.data(), ranFloats_.size, static_cast<uint32_t>(ran), floats, part);
    fastBoxed_ = (fastBoxed_ & ~part.written) | part.boxedOut;
    fastUnboxed_ = (fastUnboxed_ & ~part.written) | part.singleOut;
}

// The fast emulator, the core's f registers afterwards as the core keeps them: every single
// boxed.
ProgramCore::Fast ProgramCore::runFastFloats()
{
    fastBoxed_ = fastUnboxed_ = 0;
    ranFloats_ = RanFloats();
    fastFloatOn_ = floatEnabled();
    const Fast result = runFast();
    countInFloats();
    if (fastUnboxed_)
        boxRegisters(home_, fastUnboxed_);
    fastUnboxed_ = 0;
    return result;
}

// The fast emulator stopped at an access it could not make, in the block it was running: the
// instructions before that access have run, the access has not, and the registers are those it
// saw. The access is the first of the block that matches (an earlier one that matched would
// have stopped it first: its base register did not change in between).
bool ProgramCore::placeFault(uint64_t& index, uint64_t& pc)
{
    if (blockStart_ == ~uint64_t(0) || blockSize_ > kLongestBlock)
        return false;
    std::vector<uint8_t> bytes(blockSize_ + 4, 0);
    if (lib_->memRead(fast_, blockStart_, bytes.data(), blockSize_) != UC_ERR_OK)
        return false;
    uint64_t n = 0;
    for (uint32_t o = 0; o < blockSize_; ++n) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + o, 4);
        const Decoded d = decodeForBlocks(word);
        if (d.access && d.write == fastFaultWrite_) {
            uint64_t base = 0;
            if (d.base)
                lib_->regRead(fast_, UC_RISCV_REG_X0 + static_cast<int>(d.base), &base);
            const uint64_t address = base + static_cast<uint64_t>(d.offset);
            if (fastFaultAddress_ - address < d.width) {
                index = n;
                pc = blockStart_ + o;
                return true;
            }
        }
        o += d.length;
    }
    return false;
}

// The index in the block the fast emulator was running of the instruction at pc.
bool ProgramCore::placeInstruction(uint64_t pc, uint64_t& index)
{
    if (blockStart_ == ~uint64_t(0) || blockSize_ > kLongestBlock)
        return false;
    // The block's size falls short of an instruction the emulator refused.
    uint64_t at = blockStart_;
    for (index = 0; at <= pc && at - blockStart_ < kLongestBlock; ++index) {
        if (at == pc)
            return true;
        uint32_t length = 0;
        instructionAt(at, length);
        if (length == 0)
            return false;
        at += length;
    }
    return false;
}

// Runs the fast emulator from the core's pc, and the interpreter where it hands over; the core
// takes over again with its registers at the instruction where they stopped and the count of the
// instructions before it. fastAtBudget_: only the slice's end stopped them.
ProgramCore::Fast ProgramCore::runFast()
{
    for (;;) {
        if (executed_ >= budget_) {
            fastAtBudget_ = true;
            return Fast::Continue;
        }
        if (interpreting_) {
            fastAtBudget_ = false;
            if (!runInterpreter()) {
                fastAtBudget_ = executed_ >= budget_;
                return Fast::Continue;
            }
            continue;
        }
        const Fast f = runFastEmulator();
        // It stopped to have its translations flushed: it goes on from there.
        if (fastCode_.full && f == Fast::Continue && !handOver_ && !loopRun_.pending && fastStop_ != ~uint64_t(0))
            continue;
        if (loopRun_.pending) {
            // It stopped before a counted loop's round: the rounds run at once, then it goes on.
            loopRun_.pending = false;
            if (f == Fast::Continue && !handOver_ && readRegister(kRegPc) == loopRun_.start) {
                runCountedLoop();
                continue;
            }
        }
        if (!handOver_)
            return f;
        // The blocks before it ran whole.
        countInFloats();
        interpreting_ = true;
        handedRun_ = 0;
        if (interpreter_)
            interpreter_->handedOver();
    }
}

ProgramCore::Fast ProgramCore::runFastEmulator()
{
    unpark();
    const uint64_t start = readRegister(kRegPc);
    // A block described as the core's where the fast emulator would start (one that ends in wfi
    // or an environment call): its hook would stop before it at once, so nothing is moved to the
    // fast emulator and back.
    if (coreBlockAt(start) && !endForHostWork()) {
        fastStop_ = start;
        fastAtBudget_ = handOver_ = fastFault_ = false;
        pendingException_ = -1;
        blockStart_ = ~uint64_t(0);
        blockSize_ = 0;
        blockBase_ = 0;
        return Fast::Continue;
    }
    // The state stays in the fast emulator after its run when all of it went there: the traps,
    // returns and control-register accesses made between its runs are made there, and it moves
    // only when the core's emulator runs.
    flushWhenFull(fast_, fastCode_, fastPages_);
    const bool whole = home_ == fast_ || moveRegisters(uc_, fast_);
    lookFrom_ = executed_;
    limitBlocks();
    loopWatch_.armed = loopWatch_.looked = false;
    loopRun_.pending = false;
    fastStop_ = ~uint64_t(0);
    fastAtBudget_ = false;
    handOver_ = false;
    fastFault_ = false;
    pendingException_ = -1;
    lastBlock_ = nullptr;
    repeat_.start = ~uint64_t(0);
    fastFetchMapped_ = false;
    noteFastPage(start);
    const uint64_t before = executed_;
    uc_err e = runningCode([&] { return lib_->emuStart(fast_, start, ~uint64_t(0), 0, 0); });
    uint64_t stoppedAt = 0;
    lib_->regRead(fast_, UC_RISCV_REG_PC, &stoppedAt);
    noteFastPage(stoppedAt);
    // A fetch refused once its page was mapped: nothing of the block ran, and it goes on there.
    while (e == UC_ERR_FETCH_UNMAPPED && fastFetchMapped_ && !fastFault_ && pendingException_ < 0 &&
           fastStop_ == ~uint64_t(0)) {
        fastFetchMapped_ = false;
        uint64_t pc = 0;
        lib_->regRead(fast_, UC_RISCV_REG_PC, &pc);
        e = runningCode([&] { return lib_->emuStart(fast_, pc, ~uint64_t(0), 0, 0); });
        lib_->regRead(fast_, UC_RISCV_REG_PC, &stoppedAt);
        noteFastPage(stoppedAt);
    }
    blockStart_ = lastBlock_ ? lastBlock_->start : ~uint64_t(0);
    blockSize_ = lastBlock_ ? lastBlock_->size : 0;
    blockBase_ = lastBlock_ ? executed_ - lastBlock_->instructions : 0;
    lastBlock_ = nullptr; // a slot only while the fast emulator runs
    countedInBlocks_ += executed_ - std::min(before, executed_);
    if (whole)
        home_ = fast_;
    else
        moveRegisters(fast_, uc_);
    // A window goes on in the next run.
    lookCount_ += executed_ - std::min(lookFrom_, executed_);
    if (e == UC_ERR_OK && fastStop_ != ~uint64_t(0) && pendingException_ < 0) {
        writeRegister(kRegPc, fastStop_);
        return Fast::Continue;
    }
    handOver_ = false;
    uint64_t index = 0, pc = 0;
    const bool accessFault = fastFault_ && (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED ||
                                            e == UC_ERR_READ_PROT || e == UC_ERR_WRITE_PROT);
    // An instruction it refused (a reserved or custom encoding no block description marks)
    // stopped it as an access it could not make does: the core runs it and takes the trap. The
    // emulator leaves its pc 4 past such an instruction, whatever its length, and gives the
    // block's size short of it.
    const bool refused = e == UC_ERR_OK && pendingException_ >= 0;
    if (refused)
        pc = readRegister(kRegPc) - 4;
    if ((accessFault && placeFault(index, pc)) || (refused && placeInstruction(pc, index))) {
        executed_ = blockBase_ + index;
        writeRegister(kRegPc, pc);
        // The block runs on the core from now on; one that reached a device, on the interpreter
        // where it can (the core's emulator makes a device access through its hook on every
        // instruction and its own slow path).
        if (Block* b = describedBlock(blockStart_, blockSize_)) {
            b->exact = accessFault && !b->floats ? Block::kBrief : Block::kOnCore;
            b->seal();
            recalled_.put(Recalled{*b, floatBlocks_[b - blocks_.get()]}, blockGeneration_);
        }
        return Fast::Continue;
    }
    if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
        // Between blocks, at the pc the last one went to: the core fetches there itself.
        return Fast::Continue;
    }
    error_ = "the block-counting emulator stopped where the core cannot take over (" +
             std::string(lib_->strerror(e)) + " near " + hexText(blockStart_) + ")";
    return Fast::Failed;
}

} // namespace qelct
