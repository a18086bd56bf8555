// The program core's counted loops: the rounds a loop's registers tell are left, run at once on an
// emulator without the block hook and counted together.
#include "outside/qelctmodel/program_core_hooks.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstring>

namespace qelct {

// A loop's block at the loop's entry: counted, the rounds after it on the common path, and the
// block hook asked to look again after kLoopLook rounds. A loop whose entries keep ending before
// that, or whose rounds could not run on the loop emulator, is a block as any other from then on.
void ProgramCore::loopEntered(Block& block, uint64_t after)
{
    EmulatorHooks::counted(*this, block, after);
    repeat_ = {block.start, block.size, block.instructions};
    uint8_t& misses = loopMisses_[&block - blocks_.get()];
    const bool missed = loopWatch_.armed && loopWatch_.start == block.start;
    if (loopWatch_.armed) {
        loopWatch_.armed = false;
        limitBlocks();
    }
    if ((missed && ++misses >= kLoopMisses) || loopFailed_ || loopRefused_.count(block.start)) {
        block.loop = 0;
        block.seal();
        return;
    }
    const uint64_t look = after + (kLoopLook - 1) * block.instructions;
    if (look >= blockLimit_)
        return;
    loopWatch_.start = block.start;
    loopWatch_.armed = true;
    loopWatch_.looked = false;
    setLimit(blockLimit_, look);
}

// The loop looked at again is still running: its rounds run on the loop emulator when enough
// of them are left in the slice (not past the block limit, which also stands for the slice's end
// and the next look at stores).
bool ProgramCore::loopWanted(uc_struct* uc, const Block& block, uint64_t address)
{
    if (!context_ || loopFailed_ || hostWaiting_.load(std::memory_order_relaxed) || loopRefused_.count(address))
        return false;
    const CountedLoop l = CountedLoop::unpacked(block.loop);
    uint64_t counter = 0, bound = 0;
    if (lib_->regRead(uc, UC_RISCV_REG_X0 + l.counter, &counter) != UC_ERR_OK ||
        (l.bound && lib_->regRead(uc, UC_RISCV_REG_X0 + l.bound, &bound) != UC_ERR_OK))
        return false;
    const uint64_t all = l.roundsLeft(counter, bound);
    const uint64_t limit = std::min(budget_, blockLimit_);
    if (all == 0 || limit <= executed_)
        return false;
    const uint64_t rounds = std::min({all, (limit - executed_) / block.instructions,
                                      kMostLoopInstructions / block.instructions});
    if (rounds < kLeastLoopRounds)
        return false;
    loopRun_.pending = true;
    loopRun_.start = address;
    loopRun_.rounds = rounds;
    loopRun_.all = all;
    loopRun_.size = block.size;
    loopRun_.instructions = block.instructions;
    loopRun_.loop = block.loop;
    loopRun_.counter = counter;
    loopRun_.bound = bound;
    return true;
}

bool ProgramCore::openLoopEmulator()
{
    if (loop_)
        return true;
    if (loopFailed_)
        return false;
    uc_hook h;
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &loop_);
    if (e != UC_ERR_OK)
        loop_ = nullptr;
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::loopInterrupt), this, 1,
                          0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(&EmulatorHooks::loopUnmapped), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(loop_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        // Loops run counted: slower, not wrong.
        if (loop_)
            lib_->close(loop_);
        loop_ = nullptr;
        loopFailed_ = true;
        return false;
    }
    return true;
}

// Direct memory around address mapped in the loop emulator, read-only (the loops it runs make no
// store; one would end the run). With touched, true only where this maps it.
bool ProgramCore::mapLoop(uint64_t address, bool touched)
{
    auto it = loopMapped_.upper_bound(address);
    if (it != loopMapped_.begin() && std::prev(it)->second >= address)
        return !touched;
    uint64_t first = 0, last = 0;
    DirectMapping direct;
    if (!directMappingAt(address, first, last, direct))
        return false;
    it = loopMapped_.lower_bound(first);
    if ((it != loopMapped_.end() && it->first <= last) || (it != loopMapped_.begin() && std::prev(it)->second >= first))
        return false;
    if (lib_->memMapPtr(loop_, first, last - first + 1, UC_PROT_READ | UC_PROT_EXEC, direct.host) != UC_ERR_OK)
        return false;
    loopMapped_[first] = last;
    return true;
}

// The rounds loopWanted() chose, on the loop emulator: the machine state goes there, the bound
// (or the counter) is moved so that the branch falls through after them, and where it did, the
// state comes back with the register as the rounds leave it and the pc at the next round (or past
// the loop), and the rounds are counted. Anything else (an exception, memory it cannot map, the
// state that cannot move whole) gives the run up, the fast emulator's state untouched, and the
// loop runs counted from then on.
void ProgramCore::runCountedLoop()
{
    const LoopRun r = loopRun_;
    const CountedLoop l = CountedLoop::unpacked(r.loop);
    if (home_ != fast_ || !openLoopEmulator()) {
        loopRefused_.insert(r.start);
        return;
    }
    if (loopStale_) {
        loopStale_ = false;
        dropTranslations(loop_, loopPages_);
        for (const auto& m : loopMapped_)
            lib_->memUnmap(loop_, m.first, m.second - m.first + 1);
        loopMapped_.clear();
        loopRefused_.clear();
    }
    const int counterId = UC_RISCV_REG_X0 + l.counter, boundId = UC_RISCV_REG_X0 + l.bound;
    const uint64_t end = l.after(r.counter, r.rounds);
    uint64_t moved = l.moveCounter ? r.bound - (end - r.counter) : end;
    flushWhenFull(loop_, loopCode_, loopPages_);
    notePages(loopPages_, r.start, r.size);
    loopFault_ = false;
    // The page the loop leaves to, where it ends a page (the run stops before anything there).
    mapLoop(r.start + r.size, false);
    bool ran = moveWhole(fast_, loop_) && mapLoop(r.start, false) && mapLoop(r.start + r.size - 1, false) &&
               lib_->regWrite(loop_, l.moveCounter ? counterId : boundId, &moved) == UC_ERR_OK &&
               runningCode([&] { return lib_->emuStart(loop_, r.start, r.start + r.size, 0, 0); }) == UC_ERR_OK &&
               !loopFault_;
    uint64_t pc = 0, counter = 0;
    ran = ran && lib_->regRead(loop_, UC_RISCV_REG_PC, &pc) == UC_ERR_OK &&
          lib_->regRead(loop_, counterId, &counter) == UC_ERR_OK && pc == r.start + r.size &&
          counter == (l.moveCounter ? r.bound : end);
    if (!ran || !moveWhole(loop_, fast_)) {
        loopRefused_.insert(r.start);
        return;
    }
    uint64_t kept = l.moveCounter ? end : r.bound;
    lib_->regWrite(fast_, l.moveCounter ? counterId : boundId, &kept);
    writeRegister(kRegPc, r.rounds == r.all ? r.start + r.size : r.start);
    const uint64_t instructions = r.rounds * r.instructions;
    executed_ += instructions;
    countedInBlocks_ += instructions;
    loopRounds_ += r.rounds;
}

} // namespace qelct
