// The emulators' hooks: the core's on every instruction, the block-counting emulator's on every
// block, the loop emulator's, the device windows' and copied pages' accesses, and the
// interpreter's device and control-register accesses made through the core. Only the core's own
// files include it.
#pragma once

#include "outside/qelctmodel/program_core_parts.h"

namespace qelct {

struct EmulatorHooks
{
    // Runs before every instruction, so its common path is one comparison, a count and a look at
    // the marks of a recent page; what needs more (the slice's end, breakpoints, pages not at hand,
    // the instructions performed here) is called from its tail, so the common path saves nothing.
    static void code(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        // Noted first: an instruction the core stops before is translated all the same.
        if (__builtin_expect((address & ~(kPage - 1)) != c.lastCorePage_, 0))
            notedPage(c, address, size);
        if (__builtin_expect(c.executed_ >= c.watchLimit_, 0))
            return watched(uc, address, size, c);
        counted(c, address, size);
    }

    // The slice's count is reached, there are breakpoints to look for, or work from another
    // thread waits.
    [[gnu::noinline]] static void watched(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c)
    {
        if (c.singleFix_.pc != ~uint64_t(0))
            c.finishSingle(true);
        if (c.executed_ >= c.budget_ || c.executed_ >= c.firstPart_ || c.endForHostWork() || c.coreCode_.full) {
            c.lib_->emuStop(uc);
            return;
        }
        if (c.watching_ && c.stopsAt(address)) {
            c.lib_->emuStop(uc);
            return;
        }
        if (c.executed_ >= c.stintEnd_ && !c.watching_) {
            // The fast emulator goes on from here.
            c.lib_->emuStop(uc);
            return;
        }
        counted(c, address, size);
    }

    static inline void counted(ProgramCore& c, uint64_t address, uint32_t size)
    {
        ++c.executed_;
        ++c.countedOneByOne_;
        c.lastPc_ = address;
        // The marks of the pages the code last ran in are at hand; others are looked up.
        const ProgramCore::ScanSlot& slot = c.scanSlots_[(address / kPage) % ProgramCore::kScanSlots];
        if (slot.page != (address & ~(kPage - 1)))
            return lookedUp(c, address);
        if ((*slot.marks)[(address & (kPage - 1)) / 2])
            return performed(c, address);
    }

    // The emulator gives the size of an instruction it refuses as 0 (16 bits) or -4 (32 bits).
    [[gnu::noinline]] static void notedPage(ProgramCore& c, uint64_t address, uint32_t size)
    {
        c.lastCorePage_ = address & ~(kPage - 1);
        ProgramCore::notePages(c.corePages_, address, std::min<uint32_t>(size, 4));
    }

    [[gnu::noinline]] static void lookedUp(ProgramCore& c, uint64_t address)
    {
        if (c.performedHere(address))
            c.perform(address);
    }

    [[gnu::noinline]] static void performed(ProgramCore& c, uint64_t address) { c.perform(address); }

    // Each emulator's new translations, before they run: once their estimate is full, the
    // emulator stops before its next block (its next instruction) and is flushed.
    static void translated(uc_engine* uc, uc_tb* block, uc_tb*, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if (uc == c.fast_)
            c.generated_[ProgramCore::blockSet(block->pc)] =
                ProgramCore::GeneratedBlock{block->pc, block->size, block->icount};
        ProgramCore::TranslatedCode& t = uc == c.uc_ ? c.coreCode_ : uc == c.fast_ ? c.fastCode_ : c.loopCode_;
        t.bytes += kBytesPerTranslatedBlock + kBytesPerTranslatedInstruction * block->icount;
        if (!t.full && t.bytes >= kTranslationBudget) {
            t.full = true;
            c.watch();
        }
    }

    static void interrupt(uc_engine* uc, uint32_t number, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.pendingException_ = number;
        c.lib_->emuStop(uc);
    }

    // A store to a copied page: the copy keeps it and the bus gets it.
    static void copyWrite(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.reachingDevice();
        if (!c.memory_.deviceWrite(address, static_cast<uint32_t>(size), static_cast<uint64_t>(value)))
            c.deviceFault(uc, true, address);
    }

    // Device windows are the emulator's own I/O regions: memory hooks would send every access of
    // the program, not only these, through the emulator's slow path.
    static uint64_t deviceRead(uc_engine* uc, uint64_t offset, unsigned size, void* window)
    {
        ProgramCore::Shadow& w = *static_cast<ProgramCore::Shadow*>(window);
        return w.core->windowRead(uc, w.page + offset, size);
    }

    static void deviceWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* window)
    {
        ProgramCore::Shadow& w = *static_cast<ProgramCore::Shadow*>(window);
        w.core->windowWrite(uc, w.page + offset, size, value);
    }
    // The interpreter's control-register instructions on the core's registers, made at the count
    // of their instruction as the core makes them.
    static ProgramInterpreter::Device interpreterCsr(void* self, uint32_t word, uint64_t operand, uint64_t before,
                                                     uint64_t& budget, uint64_t& value)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        const uint64_t start = c.executed_;
        if (c.stopRequested_ || start + before >= c.firstPart_ || !ProgramCore::interpretedCsr(word))
            return ProgramInterpreter::Device::Refused;
        c.coreReached_ = true;
        c.executed_ = start + before + 1;
        const bool made = c.csrAccess(decodeCsr(word), operand, value);
        // A write may end the slice sooner (an interrupt it enables is taken next).
        budget = c.budget_ - start;
        c.executed_ = start;
        return made ? ProgramInterpreter::Device::Made : ProgramInterpreter::Device::Refused;
    }
    // The interpreter's device accesses, made as the core's emulator makes them: in the slice's
    // first part, at the count of their instruction, to pages the core holds as device windows.
    static ProgramInterpreter::Device interpreterDevice(void* self, uint64_t address, uint32_t size, bool write,
                                                        uint64_t& value, uint64_t before, uint64_t& budget,
                                                        InterpreterRegion& window)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        const uint64_t start = c.executed_;
        if (c.stopRequested_ || !c.pendingInvalidations_.empty() || start + before >= c.firstPart_ ||
            !c.deviceWindowAt(address))
            return ProgramInterpreter::Device::Refused;
        window.low = address & ~(kPage - 1);
        window.high = window.low + (kPage - 1);
        c.coreReached_ = true;
        c.executed_ = start + before + 1;
        c.half_.pending = false;
        c.reachingDevice();
        const bool made = write ? c.memory_.deviceWrite(address, size, value) : c.memory_.deviceRead(address, size, value);
        // The access may end the slice sooner (an interrupt raised, the run-on given up).
        budget = c.budget_ - start;
        c.executed_ = start;
        if (made)
            return ProgramInterpreter::Device::Made;
        c.faultIsWrite_ = write;
        c.faultAddress_ = address;
        return ProgramInterpreter::Device::Failed;
    }

    static bool unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        // A misaligned access goes on into its next page after a device refused its first part:
        // the trap names the part refused, and the store's bytes there are kept.
        if (c.accessFault_ && type != UC_MEM_FETCH_UNMAPPED) {
            const bool mapped = c.mapOnTouch(address, false);
            if (mapped)
                c.keepRefusedStoreRest(uc);
            return mapped;
        }
        c.faultAddress_ = address;
        // The emulator tries the access again once the page is there: a device window's
        // first load or store reaches the device through its region. A fetch is refused even
        // so and its block started again: the emulator would keep what it translated from the
        // page it found unmapped apart from the page, where no drop of the page's translations
        // (fence.i, a debugger's write, a device's) reaches it, and run it for ever after.
        if (type != UC_MEM_FETCH_UNMAPPED)
            return c.mapOnTouch(address, false);
        c.fetchMapped_ = c.mapOnTouch(address, true);
        return false;
    }

    // The fast emulator's hooks. The block hook runs before every block, so its common path (a
    // block described already that fits in the slice, not to be handed over) saves nothing and
    // calls nothing. It starts a cache line of its own: where code elsewhere in the file moved it
    // across one, two busy cores took 2 % longer.
    [[gnu::aligned(64)]] static void block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        // The block counted last running again at once (a loop of one block): its slot is the
        // last one already, and its figures are at hand.
        const uint64_t again = c.executed_ + c.repeat_.instructions;
        if (__builtin_expect(address == c.repeat_.start && size == c.repeat_.size && again <= c.blockLimit_, 1)) {
            c.executed_ = again;
            return;
        }
        ProgramCore::Block& b = c.blocks_[(address / 2) % ProgramCore::kBlockSlots * ProgramCore::kBlockWays];
        const uint64_t after = c.executed_ + b.instructions;
        if (__builtin_expect(b.start != address || b.shape != (size | c.blockShape_) || after > c.blockLimit_, 0))
            return otherWay(uc, address, size, c, b);
        counted(c, b, after);
        c.repeat_.start = address;
        c.repeat_.size = size;
        c.repeat_.instructions = b.instructions;
    }

    // The set's second way, as cheaply: two blocks of one set run in turn.
    [[gnu::noinline]] static void otherWay(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c,
                                           ProgramCore::Block& first)
    {
        // A block of the common path that would pass the slice's end, as the slice of a busy core
        // beside others ends: it stops before it without the search for its slot.
        if (first.start == address && first.shape == (size | c.blockShape_) && !c.loopWatch_.armed &&
            c.executed_ + first.instructions > c.budget_)
            return stopBefore(uc, c, address, true);
        // A counted loop's block, described and of the common path but for being one: the loop is
        // entered.
        if (first.loop && first.start == address && first.size == size && first.generation == c.blockGeneration_ &&
            !first.exact && !first.floats) {
            const uint64_t after = c.executed_ + first.instructions;
            if (after <= c.blockLimit_)
                return c.loopEntered(first, after);
        }
        const uint32_t set = static_cast<uint32_t>(&first - c.blocks_.get()) / ProgramCore::kBlockWays;
        ProgramCore::Block& b = (&first)[1];
        const uint64_t after = c.executed_ + b.instructions;
        c.repeat_.start = ~uint64_t(0);
        if (b.start != address || b.shape != (size | c.blockShape_) || after > c.blockLimit_)
            return unusualBlock(uc, address, size, c, set);
        counted(c, b, after);
    }

    // The block's slot stands for where it starts, its size and the count before it, read only
    // where the fast emulator stops inside it: one store here instead of three.
    static inline void counted(ProgramCore& c, ProgramCore::Block& b, uint64_t after)
    {
        c.lastBlock_ = &b;
        c.executed_ = after;
    }

    // Stopped here, the block does not run (the emulator's pc is not kept up to date here).
    static void stopBefore(uc_engine* uc, ProgramCore& c, uint64_t address, bool atBudget)
    {
        // The block was translated, whether or not it was described.
        c.noteFastPage(address);
        c.fastStop_ = address;
        c.fastAtBudget_ = atBudget;
        c.lib_->emuStop(uc);
    }

    // A block not described yet, one to stop before, one while stores are looked at or
    // frequent, one with floating-point instructions, or any while work from another thread waits.
    [[gnu::noinline]] static void unusualBlock(uc_engine* uc, uint64_t address, uint32_t size, ProgramCore& c,
                                               uint32_t set)
    {
        if (c.endForHostWork())
            return stopBefore(uc, c, address, true);
        if (c.fastCode_.full)
            return stopBefore(uc, c, address, false);
        // The limit set to look at a loop again is reached: the limits are as they were, and the
        // loop, where it still runs, is looked at below.
        if (c.loopWatch_.armed) {
            c.loopWatch_.armed = false;
            c.limitBlocks();
            c.loopWatch_.looked = address == c.loopWatch_.start;
        }
        ProgramCore::Block& b = c.slotFor(set, address, size);
        if (b.start != address || b.size != size || b.generation != c.blockGeneration_) {
            c.keepLastBlock(&b);
            ProgramCore::FloatBlock& floats = c.floatBlocks_[&b - c.blocks_.get()];
            if (const ProgramCore::Recalled* r = c.recall(address, size)) {
                b = r->block;
                floats = r->floats;
                c.loopMisses_[&b - c.blocks_.get()] = 0;
            } else {
                c.describeBlock(b, address, size);
                b.seal();
                c.recalled_.put(ProgramCore::Recalled{b, floats}, c.blockGeneration_);
            }
        }
        const uint64_t after = c.executed_ + b.instructions;
        // Device and control-register accesses only in the slice's first part, as the core makes them.
        const bool interpreted = b.exact == ProgramCore::Block::kAtomics || b.exact == ProgramCore::Block::kTangled ||
                                 (b.exact == ProgramCore::Block::kBrief && c.executed_ < c.firstPart_);
        if (interpreted && after <= c.budget_) {
            // Unless the interpreter gave it back at once (it starts with an instruction the
            // interpreter leaves to the emulators): then the core runs it.
            if (address != c.noHandOverAt_) {
                c.noteFastPage(address);
                return c.handOverBefore(uc, address, b.exact == ProgramCore::Block::kBrief);
            }
            c.noHandOverAt_ = ~uint64_t(0);
        }
        // A device or control-register block past the slice's first part waits for the next
        // slice, which starts fast again: only the first part's end stopped it.
        if (b.exact || after > c.budget_)
            return stopBefore(uc, c, address, !b.exact || (b.exact == ProgramCore::Block::kBrief && !interpreted));
        if (after > c.blockLimit_ && !c.watchStores(uc, b, address))
            return;
        if (b.floats && !c.enterFloatBlock(b, c.floatBlocks_[&b - c.blocks_.get()]))
            return stopBefore(uc, c, address, false);
        if (b.loop && after <= c.blockLimit_) {
            if (!c.loopWatch_.looked)
                return c.loopEntered(b, after);
            c.loopWatch_.looked = false;
            c.loopMisses_[&b - c.blocks_.get()] = 0;
            if (c.loopWanted(uc, b, address))
                return stopBefore(uc, c, address, false);
            // Too few rounds left here: the loop goes on on the common path.
            counted(c, b, after);
            c.repeat_ = {address, size, b.instructions};
            return;
        }
        counted(c, b, after);
    }

    // The loop emulator's exceptions and the memory it cannot map end its run, which is given up.
    static void loopInterrupt(uc_engine* uc, uint32_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.loopFault_ = true;
        c.lib_->emuStop(uc);
    }
    static bool loopUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if (type == UC_MEM_READ_UNMAPPED && c.mapLoop(address, true))
            return true;
        c.loopFault_ = true;
        return false;
    }

    static bool fastUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        if ((type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED) && c.mapFast(address))
            return true;
        // A fetch is refused once its page is mapped, as on the core's emulator, and the block
        // started again.
        if (type == UC_MEM_FETCH_UNMAPPED && c.mapFast(address)) {
            c.fastFetchMapped_ = true;
            return false;
        }
        c.fastFault_ = true;
        c.fastFaultWrite_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        c.fastFaultAddress_ = address;
        return false;
    }

    static void fastInterrupt(uc_engine* uc, uint32_t number, void* self)
    {
        ProgramCore& c = *static_cast<ProgramCore*>(self);
        c.pendingException_ = number;
        c.lib_->emuStop(uc);
    }
};

} // namespace qelct
