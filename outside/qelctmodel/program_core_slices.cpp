// A slice of the program core's run: its budget and limits, work from other threads that ends it
// early, the run-on to the end of an atomic sequence, and the loop that runs it on the core's
// emulator and the block-counting one in turn.
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>

namespace qelct {

void ProgramCore::watch()
{
    watching_ = !breakpoints_.empty() || !ranges_.empty() || resumeAt_ != ~uint64_t(0);
    setLimit(watchLimit_, watching_ || singleFix_.pc != ~uint64_t(0) || coreCode_.full
                              ? 0
                              : std::min(std::min(budget_, firstPart_), stintEnd_));
    limitBlocks();
}

// Stored, then the mark read, as hostWorkWaiting() stores the mark, then the limits (all
// sequentially consistent): one of the two sides leaves the limit at 0 while work waits. A limit
// that holds the value already is left alone (a store is a full fence here, several a slice):
// not storing never puts back a limit the other side lowered.
void ProgramCore::setLimit(uint64_t& limit, uint64_t value)
{
    if (__atomic_load_n(&limit, __ATOMIC_RELAXED) == value)
        return;
    if (!codeRunning_) {
        __atomic_store_n(&limit, value, __ATOMIC_RELAXED);
        return;
    }
    __atomic_store_n(&limit, value, __ATOMIC_SEQ_CST);
    if (value != 0 && hostWaiting_.load())
        __atomic_store_n(&limit, 0, __ATOMIC_SEQ_CST);
}

ProgramCore::CodeRun::CodeRun(ProgramCore& core) : core_(core), was_(core.codeRunning_)
{
    if (was_)
        return;
    core.codeRunning_ = true;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (core.hostWaiting_.load(std::memory_order_relaxed)) {
        __atomic_store_n(&core.watchLimit_, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&core.blockLimit_, 0, __ATOMIC_SEQ_CST);
    }
}

void ProgramCore::hostWorkWaiting()
{
    hostWaiting_.store(true);
    __atomic_store_n(&watchLimit_, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&blockLimit_, 0, __ATOMIC_SEQ_CST);
}

// The next slice works its limits out as it starts. A mark already clear is not stored again:
// a mark set meanwhile stays set, for the next slice to see.
void ProgramCore::hostWorkDone()
{
    if (hostWaiting_.load(std::memory_order_relaxed))
        hostWaiting_.store(false);
}

bool ProgramCore::endForHostWork()
{
    if (!inSlice_ || executed_ == 0 || !hostWaiting_.load(std::memory_order_relaxed))
        return false;
    budget_ = executed_;
    watch();
    return true;
}

void ProgramCore::reachingDevice()
{
    if (inSlice_ && budget_ > firstPart_) {
        budget_ = std::max(firstPart_, executed_);
        watch();
    }
}

void ProgramCore::requestStop()
{
    stopRequested_ = true;
    // The code hook ends the slice before the next instruction. Stopping the emulator from
    // inside an access would abandon the instruction after its device access was made: the
    // next slice would run it, and the access, again.
    if (inSlice_) {
        budget_ = executed_;
        watch();
    }
}

void ProgramCore::endSliceWithin(uint64_t instructions)
{
    if (!inSlice_ || budget_ <= executed_ || budget_ - executed_ <= instructions)
        return;
    budget_ = executed_ + instructions;
    watch();
}

// The slice's budget is spent while the core holds a reservation: it runs one more instruction,
// as long as each makes progress and the run-on allows. Another core's store to the reserved
// word, made between the two, would go unseen: the emulator's store-conditional only compares
// the word with the value the load-reserved found. A reservation the run-on did not see end
// (a wait between the two, or one a compare left behind that no store-conditional ends) is not
// run on again while it stands.
bool ProgramCore::goOnInSequence()
{
    if (!wholeSequences_ || executed_ == sequenceAt_)
        return false;
    uint64_t address = 0, value = 0;
    if (!mayHoldReservation_ || !reservation(address, value)) {
        longReservation_.held = false;
        mayHoldReservation_ = false;
        return false;
    }
    if (longReservation_.held && longReservation_.address == address && longReservation_.value == value)
        return false;
    if (!sequenceLeft_) {
        longReservation_ = {true, address, value};
        return false;
    }
    --sequenceLeft_;
    sequenceAt_ = executed_;
    budget_ = firstPart_ = executed_ + 1;
    stintEnd_ = ~uint64_t(0);
    watch();
    return true;
}

SliceResult ProgramCore::run(uint64_t budget, uint64_t firstPart, bool wholeSequences, uint64_t slack)
{
    SliceResult result;
    if (!uc_) {
        result.end = SliceEnd::Failed;
        if (error_.empty())
            error_ = "the core has not been reset";
        return result;
    }
    dropMappings();
    takeInterrupt();
    // Passing a breakpoint holds only where the core stopped at it.
    if (resumeAt_ != ~uint64_t(0) && readRegister(kRegPc) != resumeAt_)
        resumeAt_ = ~uint64_t(0);
    executed_ = 0;
    budget_ = givenBudget_ = budget;
    slack_ = slack;
    slackEnd_ = false;
    firstPart_ = std::min(firstPart, budget);
    stintEnd_ = ~uint64_t(0);
    watch();
    inSlice_ = true;
    stopRequested_ = false;
    hookFailed_ = false;
    codeWritten_ = false;
    fetchMapped_ = false;
    uint32_t fetchFaults = 0;
    uint64_t executedAtFault = 0;
    wholeSequences_ = wholeSequences;
    sequenceLeft_ = kSequenceRunOn;
    sequenceAt_ = ~uint64_t(0);
    for (;;) {
        joinMappings();
        if (executed_ >= budget_) {
            if (!stopRequested_ && goOnInSequence())
                continue;
            result.end = stopRequested_ ? SliceEnd::Stopped : SliceEnd::Budget;
            break;
        }
        if (executed_ >= firstPart_) {
            // Past the first part only the block-counting emulator goes on, and the slice ends
            // wherever it stops.
            if (fastUsable() && openFast() && runFastFloats() == Fast::Failed) {
                result.end = SliceEnd::Failed;
                break;
            }
            // Stopped before a block that would pass the budget: as far as the slice would have
            // gone with the core going on after the first part.
            if (fastAtBudget_ && executed_ != 0 && executed_ < budget_ && budget_ == givenBudget_ &&
                budget_ - executed_ <= slack_)
                slackEnd_ = true;
            if (!stopRequested_ && goOnInSequence())
                continue;
            result.end = stopRequested_ ? SliceEnd::Stopped : SliceEnd::Budget;
            break;
        }
        if (fastUsable() && retired() >= fastAgainAt_ && openFast()) {
            const uint64_t before = executed_;
            if (runFastFloats() == Fast::Failed) {
                result.end = SliceEnd::Failed;
                break;
            }
            const uint64_t ran = executed_ - before;
            if (fastAtBudget_) {
                // Fewer instructions than a block are left (none after the interpreter): the core
                // runs them and the next slice starts fast again. A run that went far is no
                // give-back at once: the stint one would lengthen is made shorter.
                fastAgainAt_ = retired();
                if (ran >= kGaveBackAtOnce)
                    stint_ = interpreting_ ? kInterpreterStint : std::max(stint_ / 4, kShortestStint);
                if (executed_ != 0 && budget_ == givenBudget_ && budget_ - executed_ <= slack_) {
                    slackEnd_ = true;
                    budget_ = executed_;
                    watch();
                }
                if (executed_ >= budget_)
                    continue;
                stintEnd_ = ~uint64_t(0);
            } else {
                // The core goes on for a stint (across slices), then hands back: a short one
                // after the interpreter, which costs little to go back to; else longer while the
                // fast emulator gives back at once (code that keeps needing the core), shorter
                // while it runs far between (an interrupt's handler now and then).
                stint_ = ran < kGaveBackAtOnce ? std::min(2 * stint_, kLongestStint)
                         : interpreting_       ? kInterpreterStint
                         : ran < kStint        ? kStint
                                               : std::max(stint_ / 4, kShortestStint);
                fastAgainAt_ = retired() + stint_;
                if (executed_ >= budget_)
                    continue;
                stintEnd_ = executed_ + stint_;
            }
        } else if (fastUsable()) {
            stintEnd_ = executed_ + (fastAgainAt_ - retired());
        } else {
            stintEnd_ = ~uint64_t(0);
        }
        watch();
        pendingException_ = -1;
        accessFault_ = false;
        refusedFloatLoad_.pending = false;
        refusedStoreRest_.length = 0;
        lastPc_ = ~uint64_t(0);
        stateOnCore();
        const uint64_t start = readRegister(kRegPc);
        breakpointHit_ = false;
        flushWhenFull(uc_, coreCode_, corePages_);
        // A block the emulator translated and left before its first instruction is where it
        // started or stopped.
        notePages(corePages_, start, 4);
        mayHoldReservation_ = true;
        uc_err e = runningCode([&] { return lib_->emuStart(uc_, start, ~uint64_t(0), 0, 0); });
        // A later part of an access a device refused found nothing either: the first part's trap.
        if (accessFault_ && (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_READ_PROT ||
                             e == UC_ERR_WRITE_PROT))
            e = UC_ERR_OK;
        notePages(corePages_, readRegister(kRegPc), 4);
        // A single-precision instruction the emulator stopped right after, or at (its trap).
        if (singleFix_.pc != ~uint64_t(0))
            finishSingle(!(pendingException_ >= 0 && lastPc_ == singleFix_.pc));
        if (codeWritten_) {
            codeWritten_ = false;
            dropTranslations(uc_, corePages_);
            dropTranslations(fast_, fastPages_);
            forgetScans(0, ~uint64_t(0));
        }
        if (hookFailed_) {
            result.end = SliceEnd::Failed;
            break;
        }
        if (e == UC_ERR_OK && breakpointHit_) {
            writeRegister(kRegPc, resumeAt_);
            result.end = SliceEnd::Breakpoint;
            break;
        }
        if (e == UC_ERR_OK) {
            if (accessFault_) {
                if (refusedFloatLoad_.pending)
                    setFloatRegister(refusedFloatLoad_.reg, refusedFloatLoad_.value);
                if (refusedStoreRest_.saved)
                    lib_->memWrite(uc_, refusedStoreRest_.address, refusedStoreRest_.bytes, refusedStoreRest_.length);
                takeDataTrap(faultIsWrite_ ? kStoreFault : kLoadFault, faultAddress_, faultPc_);
            } else if (pendingException_ >= 0) {
                const uint32_t number = static_cast<uint32_t>(pendingException_);
                uint32_t length = 0;
                const uint64_t tval = number == kIllegalInstruction ? instructionAt(lastPc_, length) : 0;
                if (number >= kLoadMisaligned && number <= kStoreFault)
                    takeDataTrap(number, tval, lastPc_);
                else
                    takeTrap(number == kEmulatorUserEcall ? kMachineEcall : number, tval, lastPc_);
            } else {
                // The pc first: it costs the emulator less than the instruction's bytes.
                uint32_t length = 0;
                const bool wfi = lastPc_ != ~uint64_t(0) && readRegister(kRegPc) == lastPc_ + 4 &&
                                 instructionAt(lastPc_, length) == kWfi;
                if (wfi) {
                    result.end = SliceEnd::Wfi;
                    break;
                }
            }
            if (stopRequested_) {
                result.end = SliceEnd::Stopped;
                break;
            }
            continue;
        }
        if (e == UC_ERR_INSN_INVALID) {
            // ebreak: a semihosting call or a breakpoint.
            const uint64_t pc = lastPc_ != ~uint64_t(0) ? lastPc_ : start;
            if (semihostingCall(pc, result)) {
                // An exit, a call that goes on in the next slice, or one the program cannot go on
                // after.
                if (result.end == SliceEnd::Exit || result.end == SliceEnd::Stopped || result.end == SliceEnd::Failed)
                    break;
                continue;
            }
            takeTrap(kBreakpoint, pc, pc);
            continue;
        }
        if (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_READ_PROT) {
            takeDataTrap(kLoadFault, faultAddress_, lastPc_);
            continue;
        }
        if (e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_WRITE_PROT) {
            takeTrap(kStoreFault, faultAddress_, lastPc_);
            continue;
        }
        if (e == UC_ERR_FETCH_UNMAPPED && fetchMapped_) {
            // The page is mapped now: the block starts again (nothing of it ran).
            fetchMapped_ = false;
            continue;
        }
        if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
            const uint64_t pc = readRegister(kRegPc);
            // A page the program read or wrote as a device window runs as any page the bus grants
            // nothing for, also when it has become memory since (the block starts again). An
            // instruction may reach into the next page.
            if (remapDeviceForFetch(pc) || ((pc & (kPage - 1)) == kPage - 2 && remapDeviceForFetch(pc + 2)))
                continue;
            // A trap vector that cannot be fetched either would fault for ever.
            if (fetchFaults++ && executed_ == executedAtFault) {
                error_ = "no instructions at " + hexText(pc) + " (nothing grants direct access there)";
                result.end = SliceEnd::Failed;
                break;
            }
            executedAtFault = executed_;
            takeTrap(kFetchFault, pc, pc);
            continue;
        }
        error_ = std::string("the emulator stopped: ") + lib_->strerror(e);
        result.end = SliceEnd::Failed;
        break;
    }
    inSlice_ = false;
    stintEnd_ = ~uint64_t(0);
    firstPart_ = ~uint64_t(0);
    watch();
    result.executed = executed_;
    result.withinSlack = slackEnd_;
    retired_ += executed_;
    executed_ = 0;
    dropMappings();
    return result;
}

} // namespace qelct
