// The program core: its making and reset, its registers as the debugger and the platform see them,
// its breakpoints, interrupts and traps.
#include "outside/qelctmodel/program_core_hooks.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qelct {

namespace {

int unicornRegister(uint32_t reg)
{
    if (reg < 32)
        return UC_RISCV_REG_X0 + static_cast<int>(reg);
    switch (reg) {
    case kRegPc: return UC_RISCV_REG_PC;
    case kRegMstatus: return UC_RISCV_REG_MSTATUS;
    case kRegMisa: return UC_RISCV_REG_MISA;
    case kRegMie: return UC_RISCV_REG_MIE;
    case kRegMtvec: return UC_RISCV_REG_MTVEC;
    case kRegMscratch: return UC_RISCV_REG_MSCRATCH;
    case kRegMepc: return UC_RISCV_REG_MEPC;
    case kRegMcause: return UC_RISCV_REG_MCAUSE;
    case kRegMtval: return UC_RISCV_REG_MTVAL;
    case kRegMip: return UC_RISCV_REG_MIP;
    case kRegMhartid: return UC_RISCV_REG_MHARTID;
    default: return UC_RISCV_REG_INVALID;
    }
}

} // namespace

std::string hexText(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

const char* coreRegisterName(uint32_t reg)
{
    static const char* const names[kRegisterCount] = {
        "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",      "x10",      "x11",
        "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",     "x22",      "x23",
        "x24", "x25", "x26", "x27", "x28", "x29", "x30", "x31", "pc",  "mstatus", "misa",     "mie",
        "mtvec", "mscratch", "mepc", "mcause", "mtval", "mip", "mhartid"};
    return reg < kRegisterCount ? names[reg] : "";
}

std::string exitReport(ProgramCore& core, int32_t code, uint64_t low, uint64_t high,
                       uint8_t (*readByte)(void* context, uint64_t address), void* context)
{
    std::string text = "exit " + std::to_string(code) + "\n";
    char line[64];
    for (uint32_t r = 1; r <= kRegPc; ++r) {
        std::snprintf(line, sizeof line, "%s %llx\n", coreRegisterName(r),
                      static_cast<unsigned long long>(core.readRegister(r)));
        text += line;
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t a = low;; ++a) {
        hash = (hash ^ readByte(context, a)) * 0x100000001b3ull;
        if (a == high)
            break;
    }
    std::snprintf(line, sizeof line, "memory %llx %llx %llx\n", static_cast<unsigned long long>(low),
                  static_cast<unsigned long long>(high), static_cast<unsigned long long>(hash));
    return text + line;
}

ProgramCore::ProgramCore(CoreMemory& memory, uint32_t hartId, bool semihosting)
    : memory_(memory), hartId_(hartId), semihosting_(semihosting)
{
}

ProgramCore::~ProgramCore() { close(); }

void ProgramCore::close()
{
    if (uc_)
        lib_->close(uc_);
    uc_ = home_ = nullptr;
    parked_ = false;
    if (fast_)
        lib_->close(fast_);
    fast_ = nullptr;
    if (loop_)
        lib_->close(loop_);
    loop_ = nullptr;
    loopMapped_.clear();
    loopPages_.clear();
    loopRefused_.clear();
    loopStale_ = false;
    loopMisses_.reset();
    loopWatch_ = LoopWatch();
    loopRun_ = LoopRun();
    coreCode_ = fastCode_ = loopCode_ = TranslatedCode();
    if (context_)
        lib_->contextFree(context_);
    context_ = nullptr;
    if (reservationState_)
        lib_->contextFree(reservationState_);
    reservationState_ = nullptr;
    reservationAt_ = 0;
    registersAt_ = kNowhere;
    fastMapped_.clear();
    blocks_.reset();
    generated_.reset();
    floatBlocks_.reset();
    interpreter_.reset();
    mapped_.clear();
    direct_.clear();
    ++mappingChanges_;
    joinDue_ = false;
    shadows_.clear();
    shedPages_ = false;
    devicePage_ = ~uint64_t(0);
    pendingInvalidations_.clear();
    openFeatureFiles_.clear();
    pendingWrites_.clear();
    scanned_.clear();
    forgetScanSlots();
}

bool ProgramCore::reset(uint64_t pc)
{
    close();
    error_.clear();
    lib_ = &emulatorLibrary();
    if (!lib_->error.empty()) {
        error_ = lib_->error;
        return false;
    }
    uc_err e = lib_->open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc_);
    if (e != UC_ERR_OK) {
        uc_ = nullptr;
        error_ = std::string("cannot start the emulator: ") + lib_->strerror(e);
        return false;
    }
    home_ = uc_;
    lib_->useExits(uc_);
    uc_hook h;
    // Every instruction counts, so that a slice ends at an exact count wherever it stops.
    e = lib_->hookAdd(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatorHooks::code), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::interrupt), this, 1, 0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&EmulatorHooks::unmapped), this, 1,
                        0);
    if (e == UC_ERR_OK)
        e = lib_->hookAdd(uc_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&EmulatorHooks::translated),
                          this, 1, 0);
    if (e != UC_ERR_OK) {
        error_ = std::string("cannot hook the emulator: ") + lib_->strerror(e);
        close();
        return false;
    }
    // The block-counting emulator is made when a slice first wants it: a core that only ever runs
    // short slices (or none) never pays for a second engine.
    fastFailed_ = false;
    loopFailed_ = false;
    findStatePlaces();
    longReservation_.held = false;
    for (const uint32_t reg : {uint32_t(kRegPc), uint32_t(kRegMstatus), uint32_t(kRegMhartid), 10u})
        writeRegister(reg, resetValue(reg, pc));
    lines_ = 0;
    nextHandle_ = kFirstFile;
    retired_ = 0;
    countedInBlocks_ = 0;
    loopRounds_ = 0;
    blocksDescribed_ = 0;
    countedOneByOne_ = 0;
    stint_ = kStint;
    fastAgainAt_ = kFirstStint;
    interpreting_ = handOver_ = false;
    storesAre(Stores::Rare);
    lookAt_ = 0; // the first fast run looks
    noHandOverAt_ = ~uint64_t(0);
    interpreted_ = handedRun_ = 0;
    counterOffset_[0] = counterOffset_[1] = 0;
    countInhibit_ = 0;
    semihostingErrno_ = 0;
    hookFailed_ = false;
    resumeAt_ = ~uint64_t(0);
    half_ = HalfAccess();
    watch();
    return true;
}

// The emulator keeps a core's reservation as the reserved address (all ones for none) right
// after the pc in its saved state, and says nothing of it otherwise. Where that is, is found once
// per engine: the pc set to a mark, the state saved, the mark looked for, and a fresh engine's
// "none" expected beside it. Anything else leaves the place unknown. The x registers' places are
// found the same way, each with a mark of its own.
void ProgramCore::findStatePlaces()
{
    reservationAt_ = 0;
    registersAt_ = kNowhere;
    if (!lib_->contextSize || lib_->contextAlloc(uc_, &reservationState_) != UC_ERR_OK) {
        reservationState_ = nullptr;
        return;
    }
    const size_t size = lib_->contextSize(uc_);
    constexpr uint64_t kMark = 0x7E5E7A7105C0DE00ull;
    uint64_t mark = kMark;
    // The x registers each with a mark of its own as well (x1's, x2's, ... from kMark + 1), so
    // that their places are found too.
    int ids[31];
    uint64_t values[31];
    void* pointers[31];
    for (int i = 0; i < 31; ++i) {
        ids[i] = UC_RISCV_REG_X1 + i;
        values[i] = kMark + 1 + static_cast<uint64_t>(i);
        pointers[i] = &values[i];
    }
    const bool marked = lib_->regWriteBatch(uc_, ids, pointers, 31) == UC_ERR_OK;
    if (lib_->regWrite(uc_, UC_RISCV_REG_PC, &mark) == UC_ERR_OK &&
        lib_->contextSave(uc_, reservationState_) == UC_ERR_OK)
        lookForPlaces(size, kMark, marked);
    // The marks go whether or not they were found: the program starts with its x registers 0.
    for (uint64_t& v : values)
        v = 0;
    lib_->regWriteBatch(uc_, ids, pointers, 31);
}

// The places of the marks findStatePlaces() wrote, in the state it saved: the pc's mark, x1's
// mark + 1 and the others' after it.
void ProgramCore::lookForPlaces(size_t size, uint64_t mark, bool marked)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(reservationState_);
    auto word = [bytes](size_t at) {
        uint64_t w = 0;
        std::memcpy(&w, bytes + at, 8);
        return w;
    };
    size_t found = 0, x1 = 0;
    unsigned marks = 0, firsts = 0;
    for (size_t at = 0; at + 16 <= size; at += 8) {
        if (word(at) == mark) {
            found = at;
            ++marks;
        }
        if (word(at) == mark + 1) {
            x1 = at;
            ++firsts;
        }
    }
    if (marks == 1 && word(found + 8) == ~uint64_t(0))
        reservationAt_ = found + 8;
    // x0, always 0, before x1, and x31 last; the pc's place is the mark's.
    bool inOrder = marked && marks == 1 && firsts == 1 && x1 >= 8 && x1 + 31 * 8 <= size && word(x1 - 8) == 0;
    for (int i = 1; inOrder && i < 31; ++i)
        inOrder = word(x1 + 8 * static_cast<size_t>(i)) == mark + 1 + static_cast<uint64_t>(i);
    if (inOrder) {
        registersAt_ = x1 - 8;
        pcAt_ = found;
    }
}

bool ProgramCore::reservation(uint64_t& address, uint64_t& value)
{
    if (!reservationAt_ || lib_->contextSave(home_, reservationState_) != UC_ERR_OK)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(reservationState_) + reservationAt_;
    std::memcpy(&address, bytes, 8);
    std::memcpy(&value, bytes + 8, 8);
    return address != ~uint64_t(0);
}

uint64_t ProgramCore::resetValue(uint32_t reg, uint64_t pc) const
{
    switch (reg) {
    case kRegPc: return pc;
    case kRegMstatus: return kMstatusMpp;
    // The hart number in a0 as well: the emulator's mhartid is fixed.
    case kRegMhartid:
    case 10: return hartId_;
    default: return 0;
    }
}

uint64_t ProgramCore::readRegister(uint32_t reg)
{
    if (reg == 0 || !home_)
        return 0;
    if (reg == kRegMhartid)
        return hartId_;
    if (parked_ && (reg < 32 || reg == kRegPc))
        return reg == kRegPc ? parkedPc_ : parkedX_[reg];
    const int id = unicornRegister(reg);
    uint64_t v = 0;
    if (id != UC_RISCV_REG_INVALID)
        lib_->regRead(home_, id, &v);
    if (reg == kRegMip)
        v |= lines_;
    // Machine mode only: misa offers no other mode and every trap returns to machine mode.
    if (reg == kRegMisa)
        v &= kMisaOffered;
    if (reg == kRegMstatus)
        v |= kMstatusMpp;
    return v;
}

void ProgramCore::writeRegister(uint32_t reg, uint64_t value)
{
    if (reg == 0 || !home_)
        return;
    if (reg == kRegMstatus) {
        value |= kMstatusMpp;
        floatOn_ = (value & kMstatusFs) != 0;
    }
    // Only the machine-mode enables exist, for the program's writes and a debugger's alike: the
    // supervisor's and the hypervisor's read 0.
    if (reg == kRegMie)
        value &= kMieMachine;
    if (parked_ && (reg < 32 || reg == kRegPc)) {
        (reg == kRegPc ? parkedPc_ : parkedX_[reg]) = value;
        return;
    }
    const int id = unicornRegister(reg);
    if (id != UC_RISCV_REG_INVALID)
        lib_->regWrite(home_, id, &value);
}

void ProgramCore::setBreakpoints(std::vector<uint64_t> addresses, std::vector<AddressRange> ranges)
{
    std::sort(addresses.begin(), addresses.end());
    breakpoints_ = std::move(addresses);
    // Empty ranges never stop the core.
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const AddressRange& r) { return r.size == 0; }),
                 ranges.end());
    ranges_ = std::move(ranges);
    watch();
}

bool ProgramCore::inRange(uint64_t address) const
{
    for (const AddressRange& r : ranges_)
        if (address >= r.start && address - r.start < r.size)
            return true;
    return false;
}

// Whether the instruction at address stops the slice as a breakpoint before it runs.
bool ProgramCore::stopsAt(uint64_t address)
{
    if (address == resumeAt_) {
        resumeAt_ = ~uint64_t(0);
        watch();
        return false;
    }
    if (!std::binary_search(breakpoints_.begin(), breakpoints_.end(), address) && !inRange(address))
        return false;
    breakpointHit_ = true;
    resumeAt_ = address;
    watch();
    return true;
}

void ProgramCore::setInterruptLines(uint64_t bits)
{
    const uint64_t raised = bits & ~lines_;
    lines_ = bits;
    if (raised && inSlice_)
        requestStop();
}

bool ProgramCore::wakeable() { return (lines_ & readRegister(kRegMie)) != 0; }

bool ProgramCore::enterInterrupt() { return uc_ && !inSlice_ && takeInterrupt(); }

bool ProgramCore::atBreakpoint()
{
    if (!uc_ || inSlice_ || (breakpoints_.empty() && ranges_.empty()))
        return false;
    const uint64_t pc = readRegister(kRegPc);
    if (!std::binary_search(breakpoints_.begin(), breakpoints_.end(), pc) && !inRange(pc))
        return false;
    resumeAt_ = pc;
    watch();
    return true;
}

void ProgramCore::returnFromTrap()
{
    // MPP holds machine mode whatever was written: mret returns to machine mode.
    const uint64_t status = readRegister(kRegMstatus);
    uint64_t next = (status & ~kMstatusMie) | kMstatusMpie | kMstatusMpp;
    if (status & kMstatusMpie)
        next |= kMstatusMie;
    writeRegister(kRegMstatus, next);
    writeRegister(kRegPc, readRegister(kRegMepc) & ~uint64_t(1));
    if ((next & kMstatusMie) && wakeable())
        requestStop();
}

// The emulator reports a misaligned or refused atomic memory operation by its read, as a load
// trap without the address. An atomic other than a load-reserved is a store to the architecture
// (store/AMO address misaligned, store/AMO access fault), as the core's own minimum and maximum
// operations report it, and a misaligned one names the address it was given.
void ProgramCore::takeDataTrap(uint64_t cause, uint64_t tval, uint64_t epc)
{
    uint32_t length = 0;
    const uint32_t word = instructionAt(epc, length);
    if (length == 4 && (word & 0x7F) == kAmoOpcode) {
        const AmoAccess a = decodeAmo(word);
        if (a.funct5 != amo::kLoadReserved) {
            if (cause == kLoadMisaligned)
                cause = kStoreMisaligned;
            else if (cause == kLoadFault)
                cause = kStoreFault;
        }
        if (cause == kLoadMisaligned || cause == kStoreMisaligned)
            tval = readRegister(a.rs1);
    }
    takeTrap(cause, tval, epc);
}

void ProgramCore::takeTrap(uint64_t cause, uint64_t tval, uint64_t epc)
{
    const uint64_t status = readRegister(kRegMstatus);
    uint64_t next = status & ~(kMstatusMie | kMstatusMpie | kMstatusMpp);
    if (status & kMstatusMie)
        next |= kMstatusMpie;
    next |= kMstatusMpp; // from machine mode, the only one there is
    writeRegister(kRegMstatus, next);
    writeRegister(kRegMepc, epc);
    writeRegister(kRegMcause, cause);
    writeRegister(kRegMtval, tval);
    const uint64_t vector = readRegister(kRegMtvec);
    uint64_t pc = vector & ~uint64_t(3);
    if ((vector & 3) == 1 && (cause & kInterruptFlag))
        pc += 4 * (cause & ~kInterruptFlag);
    writeRegister(kRegPc, pc);
}

bool ProgramCore::takeInterrupt()
{
    // No line raised, nothing to read: each read of a control register is a call into the emulator.
    if (!lines_ || !(readRegister(kRegMstatus) & kMstatusMie))
        return false;
    const uint64_t pending = lines_ & readRegister(kRegMie);
    if (!pending)
        return false;
    // External before software before timer.
    const uint64_t code = (pending & kMachineExternal) ? 11 : (pending & kMachineSoftware) ? 3 : 7;
    takeTrap(kInterruptFlag | code, 0, readRegister(kRegPc));
    return true;
}

uint32_t ProgramCore::instructionAt(uint64_t pc, uint32_t& length)
{
    uint32_t word = 0;
    length = 0;
    // Within one page the four bytes come in one read (each costs the emulator a lookup); a
    // halfword at a page's end is read alone, as the next page may be missing.
    if ((pc & (kPage - 1)) <= kPage - 4) {
        if (lib_->memRead(uc_, pc, &word, 4) != UC_ERR_OK)
            return 0;
        length = (word & 3) == 3 ? 4 : 2;
        return length == 4 ? word : word & 0xFFFF;
    }
    if (lib_->memRead(uc_, pc, &word, 2) != UC_ERR_OK)
        return 0;
    length = 2;
    if ((word & 3) == 3) {
        if (lib_->memRead(uc_, pc, &word, 4) != UC_ERR_OK)
            return 0;
        length = 4;
    }
    return word;
}

} // namespace qelct
