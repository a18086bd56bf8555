#include "outside/qelctmodel/cluster.h"

#include "outside/qelctmodel/emulator_library.h"
#include "outside/qelctmodel/model_switches.h"
#include "outside/qelctmodel/program_disassembler.h"

#include "debug/zumo/zumo_base.h"
#include "framework/host/environment.h"
#include "framework/host/file_status.h"
#include "framework/host/host_queries.h"
#include "framework/host/standard_input.h"
#include "framework/params/params.h"
#include "framework/registry/run_end_request.h"
#include "bus/master/transaction_generator.h"
#include "loaders/elf_program_check.h"
#include "loaders/object_loader.h"

#include <systemc>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qelct {

namespace {

// The memory type and shareability of a core's access, by where it lands on this platform: DRAM
// (below 2 GiB, and the board's DRAM windows from 34 GiB up) is normal write-back memory, inner
// shareable, that the coherent interconnect may track; everything else (the device windows from
// 2 GiB to 4 GiB, and what is not mapped) is device memory.
constexpr uint32_t regionAttributes(uint64_t address)
{
    constexpr uint32_t kNormalInnerShareable = 0xFFu | (1u << pv::MemoryAttributes::kShareabilityShift);
    if (address < 0x80000000ull)
        return kNormalInnerShareable;
    // The device windows, where every access from a core to a device lands: no window to walk.
    if (address <= 0xFFFFFFFFull)
        return 0;
    // The board's DRAM windows above 4 GiB: 0x880000000 to 0xFFFFFFFFF, each next one 16 times higher.
    for (uint64_t low = 0x880000000ull, high = 0xFFFFFFFFFull; low <= 0x8800000000000ull; low <<= 4, high = (high << 4) | 0xF)
        if (address >= low && address <= high)
            return kNormalInnerShareable;
    if (address >= 0x88000000000000ull && address <= 0x8FFFFFFFFFFFFFull)
        return kNormalInnerShareable;
    return 0;
}

} // namespace

namespace {

const char* const kInterruptOutputs[] = {"CNTHPIRQ", "CNTHPSIRQ", "CNTHVSIRQ", "CNTPNSIRQ", "CNTPSIRQ",
                                         "CNTVIRQ",  "commirq",   "ctidbgirq", "pmuirq",    "vcpumntirq"};
const char* const kResetInputNames[] = {"cpuporeset", "reset", "presetdbg", "external_trace_reset", "trace_unit_reset"};

std::string readFile(const std::string& path)
{
    // A directory opens as a stream that reads nothing, which would pass for an empty script.
    mn::host::FileStatus status;
    const int missing = mn::host::fileStatus(path, status);
    if (missing != 0)
        throw std::runtime_error("cannot read the core script '" + path + "': " +
                                 mn::errorText(static_cast<uint32_t>(missing)));
    if (status.directory)
        throw std::runtime_error("cannot read the core script '" + path + "': it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the core script '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("cannot read the core script '" + path + "'");
    return text.str();
}

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

} // namespace

} // namespace qelct

// The export layer's list of exit codes, when the program that loaded this library has one.
namespace hob {
__attribute__((weak)) void hob_add_exitcode(int32_t code, const std::string& source);
}

namespace qelct {

namespace {

void reportExitCode(int32_t code, const std::string& source)
{
    if (&hob::hob_add_exitcode)
        hob::hob_add_exitcode(code, source);
}

} // namespace

// A core's debug adapter: its registers with the RISC-V DWARF numbers, its view of memory as a
// program memory space, program breakpoints and single steps, and its instruction count.
class Cluster::CoreDebug : public mn::ZumoBase
{
public:
    static constexpr uint32_t kSpace = 0;

    CoreDebug(Cluster& cluster, uint32_t core, mn::SimulationContext* context)
        : mn::ZumoBase((cluster.getFullName() + ".cpu" + std::to_string(core)).c_str(),
                       context ? context->getSimulationEngine() : nullptr),
          cluster_(cluster), core_(core)
    {
        static const char* const abi[32] = {"zero", "ra", "sp",  "gp",  "tp", "t0", "t1", "t2", "s0", "s1", "a0",
                                            "a1",   "a2", "a3",  "a4",  "a5", "a6", "a7", "s2", "s3", "s4", "s5",
                                            "s6",   "s7", "s8",  "s9",  "s10", "s11", "t3", "t4", "t5", "t6"};
        // Control registers: DWARF numbers 4096 + the register's own number.
        static const uint32_t csr[kRegisterCount - kRegMstatus] = {0x300, 0x301, 0x304, 0x305, 0x340,
                                                                   0x341, 0x342, 0x343, 0x344, 0xF14};
        for (uint32_t r = 0; r < kRegisterCount; ++r) {
            mn::RegisterTableEntry e;
            e.name = r < 32 ? abi[r] : coreRegisterName(r);
            e.groups = r <= kRegPc ? "Core" : "Machine";
            e.registerId = r;
            e.bitsWide = 64;
            e.display = r == kRegPc ? rezoza::ZUMO_REGTYPE_PC : rezoza::ZUMO_REGTYPE_HEX;
            e.description = r == 0 ? "hard-wired zero" : r < 32 ? coreRegisterName(r) : "";
            e.attribute = r == 0 || r == kRegMhartid ? rezoza::ZUMO_REG_READ_ONLY : rezoza::ZUMO_REG_READ_WRITE;
            e.dwarfIndex = r < 32 ? static_cast<int32_t>(r) : r == kRegPc ? -1 : int32_t(4096 + csr[r - kRegMstatus]);
            mn::RegisterAccessFunctions f;
            f.readById.context = this;
            f.readById.function = &CoreDebug::readRegister;
            f.writeById.context = this;
            f.writeById.function = &CoreDebug::writeRegister;
            AddRegister(e, f);
        }
        features().nPCRegNum = kRegPc;
        features().handledBreakpoints =
            rezoza::ZUMO_TARGET_FEATURE_BPT_PROGRAM | rezoza::ZUMO_TARGET_FEATURE_BPT_PROGRAM_RANGE;
        features().nrBreakpointsAvailable = 0xFFFF;
        features().targetName = "RV64-program-core";
        AddMemorySpace("Memory", "the core's view of the bus", kSpace, 8, ~uint64_t(0), 1, 0, 0, 0, 0);
        const uint32_t sizes[32] = {1, 2, 4, 8};
        mn::MemoryBlockEntry* block = AddMemoryBlock(kSpace, "Memory", "the core's view of the bus", 0xFFFF, 0,
                                                     ~uint64_t(0), 1, rezoza::ZUMO_MEM_ReadWrite, sizes, nullptr, 0, 0);
        if (block) {
            block->readMaus.context = this;
            block->readMaus.function = &CoreDebug::memory<false>;
            block->writeMaus.context = this;
            block->writeMaus.function = &CoreDebug::memory<true>;
        }
        counts_.GetInstructionCount.bindFunction(this, [](void* self, uint64_t& count) -> rezoza::ZumoReturn_t {
            auto* d = static_cast<CoreDebug*>(self);
            count = d->cluster_.executed(d->core_);
            return rezoza::ZUMO_STATUS_OK;
        });
        parameterPort().connect(&counts_);
        // The code as the core sees it, read through the debug view of the bus.
        disassembler_.reset(new ProgramDisassembler(
            [this](uint64_t address, uint8_t* bytes, uint32_t size) {
                if (address % size == 0)
                    return cluster_.debugAccess(false, address, bytes, size);
                for (uint32_t i = 0; i < size; ++i)
                    if (address + i < address || !cluster_.debugAccess(false, address + i, bytes + i, 1))
                        return false;
                return true;
            },
            kSpace));
        user_.ZumoGetDisassembler.bindFunction(this, [](void* self) -> rezoza::ZumoDisassembler* {
            return static_cast<CoreDebug*>(self)->disassembler_.get();
        });
        userImplementationPort().connect(&user_);
    }

    ~CoreDebug() override
    {
        if (cluster_.scheduler_)
            cluster_.scheduler_->removeCallback(&wake_);
    }

    // A step request comes on the debug server's thread: a core waiting for an interrupt hears
    // of it on the simulation thread, at once, whenever it began to wait.
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override
    {
        // On a core that runs nothing a step never ends, while the other cores run on: a step of
        // cycles (what a batch run's --cyclelimit asks for) is refused, saying why. Instruction
        // steps go on as before: the debugger would take their refusal as the step method's and
        // use another method on this core for good.
        if (stepCycle && !stepOver) {
            const char* why = cluster_.whyCoreCannotStep(core_);
            if (why) {
                setLastError(cluster_.getFullName() + ".cpu" + std::to_string(core_) + " cannot step: " + why);
                return rezoza::ZUMO_STATUS_GeneralError;
            }
        }
        const rezoza::ZumoReturn_t r = mn::ZumoBase::ZumoExecSingleStep(instructionCount, stepCycle, stepOver);
        if (r == rezoza::ZUMO_STATUS_OK && cluster_.scheduler_)
            cluster_.scheduler_->addCallback(&wake_);
        return r;
    }

    // Stops the simulation for the debugger, where an engine is there to stop it.
    void halt()
    {
        if (!simulationControlPort().stop.isUnbound())
            stopSimulation();
    }
    // The addresses of the enabled program breakpoints and the enabled ranges.
    void programBreakpoints(std::vector<uint64_t>& addresses, std::vector<AddressRange>& ranges)
    {
        addresses.clear();
        ranges.clear();
        rezoza::ZumoBptDescription_t list[64];
        for (uint32_t start = 0;; start += 64) {
            uint32_t n = 0;
            if (ZumoBptGetList(start, 64, &n, list) != rezoza::ZUMO_STATUS_OK)
                break;
            for (uint32_t i = 0; i < n; ++i) {
                const rezoza::ZumoBptRequest_t& b = list[i].bptInfo;
                if (b.type == rezoza::ZUMO_BPT_PROGRAM && b.enabled)
                    addresses.push_back(b.address.location.addr);
                else if (b.type == rezoza::ZUMO_BPT_PROGRAM_RANGE && b.enabled)
                    ranges.push_back({b.address.location.addr, b.sizeOfAddressRange});
            }
            if (n < 64)
                break;
        }
    }
    // A stop at address: counts a hit of every enabled program breakpoint there and of every
    // enabled range holding it, and answers the one to report: the first program breakpoint,
    // else range, whose ignore count is used up, one that stops before one that lets the core
    // continue. *goOn tells whether the core runs on: the breakpoint reported continues after its
    // hit, or breakpoints were found that all still ignore their hits. 0 and no going on when
    // none is found (another client removed it).
    uint32_t breakpointAt(uint64_t address, bool* goOn)
    {
        *goOn = false;
        std::vector<std::pair<uint32_t, bool>> points, ranges; // id, continues after its hit
        rezoza::ZumoBptDescription_t list[64];
        for (uint32_t start = 0;; start += 64) {
            uint32_t n = 0;
            if (ZumoBptGetList(start, 64, &n, list) != rezoza::ZUMO_STATUS_OK)
                break;
            for (uint32_t i = 0; i < n; ++i) {
                const rezoza::ZumoBptRequest_t& b = list[i].bptInfo;
                if (!b.enabled)
                    continue;
                const std::pair<uint32_t, bool> found(list[i].bptNumber, b.continueExecution != 0);
                if (b.type == rezoza::ZUMO_BPT_PROGRAM && b.address.location.addr == address)
                    points.push_back(found);
                if (b.type == rezoza::ZUMO_BPT_PROGRAM_RANGE && address >= b.address.location.addr &&
                    address - b.address.location.addr < b.sizeOfAddressRange)
                    ranges.push_back(found);
            }
            if (n < 64)
                break;
        }
        uint32_t stopping = 0, continuing = 0;
        for (const auto* found : {&points, &ranges})
            for (const std::pair<uint32_t, bool>& b : *found)
                if (countBreakpointHit(b.first)) {
                    uint32_t& first = b.second ? continuing : stopping;
                    if (!first)
                        first = b.first;
                }
        if (stopping)
            return stopping;
        *goOn = continuing || !(points.empty() && ranges.empty());
        return continuing;
    }

    // The program's standard output and error to the debuggers that listen for it; false when none
    // does.
    bool programOutput(uint32_t stream, const char* data, size_t length, size_t& taken)
    {
        CallbackObj& callbacks = getCallbackObj();
        if (!callbacks.anyEnabled(rezoza::ZUMO_CB_AppliOutput) && !callbacks.anyEnabled(rezoza::ZUMO_CB_String))
            return false;
        taken = 0;
        while (taken < length) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length - taken, UINT32_MAX));
            uint32_t actual = 0;
            callbacks.appliOutput(stream, piece, &actual, data + taken);
            taken += std::min(actual, piece);
            if (actual < piece)
                break;
        }
        return true;
    }

private:
    static AccessFuncResult readRegister(void* self, uint32_t id, uint8_t* bytes, bool)
    {
        auto* d = static_cast<CoreDebug*>(self);
        const uint64_t v = d->cluster_.coreRegister(d->core_, id);
        std::memcpy(bytes, &v, 8);
        return 0;
    }
    static AccessFuncResult writeRegister(void* self, uint32_t id, const uint8_t* bytes, bool)
    {
        auto* d = static_cast<CoreDebug*>(self);
        uint64_t v = 0;
        std::memcpy(&v, bytes, 8);
        d->cluster_.setCoreRegister(d->core_, id, v);
        return 0;
    }
    // One 64-bit value per byte, or the caller's bytes for a bulk transfer.
    template <bool Write>
    static AccessFuncResult memory(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                   bool, mn::MemoryAccessRequest* request)
    {
        auto* d = static_cast<CoreDebug*>(self);
        const bool bulk = request && request->mauCount > 1;
        const uint64_t n = bulk ? request->mauCount : count;
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t byte = 0;
            if (Write)
                byte = bulk ? static_cast<uint8_t*>(buffer)[i] : static_cast<uint8_t>(static_cast<uint64_t*>(buffer)[i]);
            if (!d->cluster_.debugAccess(Write, offset + i, &byte, 1))
                return rezoza::ZUMO_STATUS_GeneralError;
            if (!Write) {
                if (bulk)
                    static_cast<uint8_t*>(buffer)[i] = byte;
                else
                    static_cast<uint64_t*>(buffer)[i] = byte;
            }
        }
        if (bulk)
            request->mausDone = n;
        return 0;
    }
    // Runs on the simulation thread: wakes the core's thread wherever it waits.
    struct Wake : mn::v1_scheduler::SchedulerCallback
    {
        explicit Wake(CoreDebug& d) : debug(d), name(d.cluster_.getName() + ".cpu" + std::to_string(d.core_) + ".wake") {}
        const char* getName() override { return name.c_str(); }
        void run() override;
        CoreDebug& debug;
        std::string name;
    };

    Cluster& cluster_;
    uint32_t core_;
    mn::ZumoProtocol counts_;
    mn::UserZumoImplementationProtocol user_;
    std::unique_ptr<ProgramDisassembler> disassembler_;
    Wake wake_{*this};
};

struct Cluster::Core
{
    uint32_t index = 0;
    Cluster* owner = nullptr;
    mn::Signal interrupts[10];
    CrossTriggerPort cti;
    mn::Signal dbgnopwrdwn, standbywfi, niden, dbgen;
    pv::pvbusmaster_t flash_m;
    TickCountPort ticks;
    mn::Signal resets[kResetInputs];
    RedistributorPort redistributor;

    uint32_t heldMask = 0;   // reset inputs asserted now
    uint64_t generation = 0; // counts assertions; a running script restarts when it changes
    uint64_t executed = 0;
    uint32_t state = kInReset;
    bool pending = false; // an interrupt was delivered and not yet taken
    bool halted = false;
    bool begun = false; // its thread has entered its run loop
    bool started = false; // a secondary core has passed its wait for the software interrupt
    mn::v1_scheduler::ThreadSignal* wake = nullptr;
    mn::v1_scheduler::SchedulerThread* thread = nullptr;
    std::unique_ptr<Runner> runner;

    // Program mode: the private window's registers and the distributor's delivery.
    std::unique_ptr<ProgramRunner> program;
    std::unique_ptr<CoreDebug> debug;
    bool msip = false;
    uint64_t msipAt = 0; // the writer's mtime at the last write that set msip
    uint64_t mtimecmp = ~uint64_t(0);
    bool external = false;
    // Debugger writes made while the program is not running, applied when it next starts.
    std::map<uint32_t, uint64_t> heldRegisters;

    void dropTrigger(uint32_t) {}
    void ignoreSignal(mn::Signal::State) {}
    void signalStandby(bool waiting)
    {
        if (!standbywfi.setValue.isUnbound())
            standbywfi.setValue(waiting ? mn::Signal::Set : mn::Signal::Clear);
    }
};

void Cluster::CoreDebug::Wake::run()
{
    const std::unique_ptr<Core>& core = debug.cluster_.cores_[debug.core_];
    if (core && core->wake)
        core->wake->notify();
}

class Cluster::Runner : public mn::v1_scheduler::SchedulerRunnable
{
public:
    Runner(Cluster& cluster, Core& core) : cluster_(cluster), core_(core), name_(cluster.getName() + ".core" + std::to_string(core.index)) {}
    const char* getName() override { return name_.c_str(); }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        // A script's access runs the whole bus path on this thread's stack, the coherent
        // interconnect's snooping engine included.
        if (property != THREAD_PROPERTY_STACK_SIZE)
            return false;
        *value = 1u << 20;
        return true;
    }

    void threadProc() override
    {
        const CoreScript& script = cluster_.script_.cores[core_.index];
        for (;;) {
            while (core_.heldMask) {
                core_.state = kInReset;
                cluster_.scheduler_->wait(core_.wake);
            }
            const uint64_t generation = core_.generation;
            core_.state = kRunning;
            core_.halted = false;
            bool restarted = false;
            for (const ScriptCommand& c : script.commands) {
                if (core_.generation != generation) {
                    restarted = true;
                    break;
                }
                const bool go = execute(c, generation);
                ++core_.executed;
                if (!go)
                    break;
                if (cluster_.ticksPerCommand_)
                    waitClocks(cluster_.ticksPerCommand_);
            }
            if (restarted || core_.generation != generation)
                continue;
            core_.state = kHalted;
            core_.halted = true;
            cluster_.coreHalted();
            while (core_.generation == generation)
                cluster_.scheduler_->wait(core_.wake);
        }
    }

private:
    bool fitsBeforeTheEndOfTime(uint64_t n)
    {
        mn::v1_scheduler::FrequencySource* clock =
            cluster_.clk_in_.getClock.isUnbound() ? nullptr : cluster_.clk_in_.getClock();
        const double resolution = cluster_.scheduler_->getSimulatedTimeResolution();
        const uint64_t ticks = clock && clock->getFrequency() > 0
                                   ? mn::v1_scheduler::SchedulerInterfaceForComponents::cyclesToTicks(n, clock, resolution)
                                   : n;
        const uint64_t now = cluster_.scheduler_->getCurrentSimulatedTime(0);
        return ticks < ~uint64_t(0) - now;
    }

    void waitClocks(uint64_t n)
    {
        mn::v1_scheduler::FrequencySource* clock =
            cluster_.clk_in_.getClock.isUnbound() ? nullptr : cluster_.clk_in_.getClock();
        if (clock && clock->getFrequency() > 0)
            cluster_.scheduler_->wait(n, clock);
        else
            cluster_.scheduler_->wait(n);
    }

    pv::Tx_Result access(const ScriptCommand& c, bool write, uint64_t& value)
    {
        pv::MemoryAttributes attributes;
        attributes.flags |= regionAttributes(c.address);
        if (c.privileged)
            attributes.flags |= pv::MemoryAttributes::kPrivileged;
        if (c.nonSecure)
            attributes.flags |= pv::MemoryAttributes::kNonSecure;
        uint8_t data[8] = {};
        for (uint32_t i = 0; i < c.width; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
        uint8_t response = 0;
        pv::access_head_t head;
        pv::transaction_context_t context;
        context.data = data;
        context.beats = 1;
        context.response = &response;
        context.log2BeatSize = __builtin_ctz(c.width);
        pv::Tx_Result r = write ? cluster_.pvbus_m0_.write(&attributes, &head, c.address, context)
                                : cluster_.pvbus_m0_.read(&attributes, &head, c.address, &context);
        if (!write) {
            value = 0;
            for (uint32_t i = 0; i < c.width; ++i)
                value |= uint64_t(data[i]) << (8 * i);
        }
        return r;
    }

    std::string where(const ScriptCommand& c) const
    {
        return cluster_.getName() + " core " + std::to_string(core_.index) + " line " + std::to_string(c.line) + ": ";
    }

    void error(const std::string& text) { SC_REPORT_ERROR("qelctmodel", text.c_str()); }

    // false when the core halts here.
    bool execute(const ScriptCommand& c, uint64_t generation)
    {
        uint64_t v = c.value;
        switch (c.op) {
        case ScriptOp::Write:
            if (access(c, true, v) != pv::Tx_Result::OK) {
                error(where(c) + "write of " + hex(c.value) + " to " + hex(c.address) + " failed");
                return !cluster_.expectFailureHalts_;
            }
            return true;
        case ScriptOp::Read:
            if (access(c, false, v) != pv::Tx_Result::OK) {
                error(where(c) + "read of " + hex(c.address) + " failed");
                return !cluster_.expectFailureHalts_;
            }
            std::printf("%sread %s = %s\n", where(c).c_str(), hex(c.address).c_str(), hex(v).c_str());
            std::fflush(stdout);
            return true;
        case ScriptOp::Expect:
            if (access(c, false, v) != pv::Tx_Result::OK) {
                error(where(c) + "read of " + hex(c.address) + " failed");
                return !cluster_.expectFailureHalts_;
            }
            if ((v & c.mask) != (c.value & c.mask)) {
                error(where(c) + "expected " + hex(c.value & c.mask) + " at " + hex(c.address) + ", read " +
                      hex(v & c.mask));
                cluster_.messages_->expectMismatch(core_.index, c.line, c.address, c.value & c.mask, v & c.mask);
                return !cluster_.expectFailureHalts_;
            }
            return true;
        case ScriptOp::Poll:
            for (uint64_t waited = 0;; ++waited) {
                if (access(c, false, v) == pv::Tx_Result::OK && (v & c.mask) == (c.value & c.mask))
                    return true;
                if (waited >= c.ticks || core_.generation != generation) {
                    if (core_.generation == generation)
                        error(where(c) + "poll of " + hex(c.address) + " timed out after " +
                              std::to_string(c.ticks) + " ticks, last read " + hex(v));
                    return core_.generation != generation ? true : !cluster_.expectFailureHalts_;
                }
                waitClocks(1);
            }
        case ScriptOp::Wait:
            // The kernel's time ends before such a wait would: the run would end there with the rest
            // of the script never run.
            if (!fitsBeforeTheEndOfTime(c.ticks)) {
                error(where(c) + "wait of " + std::to_string(c.ticks) +
                      " ticks reaches past the end of simulated time");
                return false;
            }
            waitClocks(c.ticks);
            return true;
        case ScriptOp::Wfi:
            return waitForInterrupt(c, generation);
        case ScriptOp::Print:
            std::printf("%s\n", c.text.c_str());
            std::fflush(stdout);
            return true;
        case ScriptOp::Halt:
            return false;
        }
        return true;
    }

    bool waitForInterrupt(const ScriptCommand& c, uint64_t generation)
    {
        core_.state = kWaiting;
        core_.signalStandby(true);
        bool taken = false;
        for (uint64_t waited = 0; !taken && core_.generation == generation;) {
            if (core_.pending) {
                core_.pending = false;
                uint32_t id = core_.redistributor.acknowledge.isUnbound() ? kNoInterrupt
                                                                         : core_.redistributor.acknowledge();
                if (id != kNoInterrupt && !core_.redistributor.endOfInterrupt.isUnbound())
                    core_.redistributor.endOfInterrupt(id);
                taken = id != kNoInterrupt && (c.interrupt < 0 || id == static_cast<uint64_t>(c.interrupt));
                continue;
            }
            if (c.ticks) {
                if (waited++ >= c.ticks)
                    break;
                waitClocks(1);
            } else {
                cluster_.scheduler_->wait(core_.wake);
            }
        }
        core_.signalStandby(false);
        core_.state = kRunning;
        if (!taken && core_.generation == generation) {
            error(where(c) + "no interrupt within " + std::to_string(c.ticks) + " ticks");
            return !cluster_.expectFailureHalts_;
        }
        return true;
    }

    Cluster& cluster_;
    Core& core_;
    std::string name_;
};

// The simulator's standard input as the cores' console input, read as the programs ask for it. A
// wait for it holds the simulation where it is, so that the run does not depend on when the input
// comes; it gives up for a signal's end and for work from other threads (a debugger's stop).
class Cluster::StandardInput final : public ConsoleInput
{
public:
    explicit StandardInput(Cluster& cluster) : cluster_(cluster) {}

    bool wait(const char*& data, size_t& length) override
    {
        // Input that waits is taken at once; the first look for more does not wait.
        for (int timeout = 0; at_ == end_ && !ended_; timeout = 100) {
            const mn::StandardInputRead r = mn::readStandardInput(buffer_, sizeof buffer_, timeout);
            at_ = 0;
            end_ = r.bytes;
            ended_ = r.ended;
            if (r.error)
                std::fprintf(stderr, "%s: the console input (standard input) cannot be read: %s; it ends here\n",
                             cluster_.getName().c_str(), mn::errorText(static_cast<uint32_t>(r.error)).c_str());
            if (at_ == end_ && !ended_ &&
                (mn::runEndRequested() || (cluster_.scheduler_ && cluster_.scheduler_->urgentCallbacksWaiting())))
                return false;
        }
        data = buffer_ + at_;
        length = end_ - at_;
        return true;
    }
    void take(size_t bytes) override { at_ += std::min(bytes, end_ - at_); }

private:
    Cluster& cluster_;
    char buffer_[4096];
    size_t at_ = 0, end_ = 0;
    bool ended_ = false;
};

// Busy program cores take their turns on this one thread: each turn runs the slice of the core
// due first (the lower core first where two are due at the same instant), ahead of the
// simulation's time while nothing else in the simulation is due before the slice's start, so
// that the cores' slices follow each other without a switch through the kernel between them.
// The core's own thread waits meanwhile where it would have waited for that slice, and takes
// the core back for anything but a slice that ends with its budget.
class Cluster::Turns final : public mn::v1_scheduler::SchedulerRunnable, public mn::v1_scheduler::TimerCallback
{
public:
    // Its signal and timer are made with the cores' signals, before the simulation runs.
    explicit Turns(Cluster& cluster) : cluster_(cluster), name_(cluster.getName() + ".turns")
    {
        wake_ = cluster.scheduler_->createThreadSignal((name_ + ".wake").c_str());
        timer_ = cluster.scheduler_->createTimer((name_ + ".due").c_str(), this);
    }
    ~Turns() override
    {
        if (timer_)
            timer_->cancel();
    }
    const char* getName() override { return name_.c_str(); }
    bool stopRequest() override;
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        // The cores' emulators translate and run code on this thread's stack as on their own.
        if (property != THREAD_PROPERTY_STACK_SIZE)
            return false;
        *value = 4u << 20;
        return true;
    }
    void threadProc() override;
    bool ready() const { return wake_ && timer_; }
    uint64_t timerExpired() override
    {
        wake_->notify();
        return 0;
    }
    void join(ProgramRunner& core)
    {
        cores_.push_back(&core);
        wake_->notify();
    }

private:
    // Waits for the time ticks from now, or a core joining.
    void waitFor(uint64_t ticks)
    {
        timer_->set(ticks);
        cluster_.scheduler_->wait(wake_);
        timer_->cancel();
    }
    bool nothingElseBefore(uint64_t now, uint64_t ticks);

    Cluster& cluster_;
    std::string name_;
    std::vector<ProgramRunner*> cores_;
    ProgramRunner* current_ = nullptr; // the core whose slice runs
    mn::v1_scheduler::ThreadSignal* wake_ = nullptr;
    mn::v1_scheduler::Timer* timer_ = nullptr;
    // A core given back goes on at its time before the slices due then or later run.
    bool holding_ = false;
    uint64_t holdUntil_ = 0;
    // The kernel has nothing due before quietUntil_ (absolute ticks), as found before the slices
    // run ahead since: such slices touch nothing the kernel waits on, so it holds until the thread
    // waits or a slice runs at the simulation's time.
    bool quietKnown_ = false;
    uint64_t quietUntil_ = 0;
};

// A program core on its scheduler thread: slices of exact instruction counts, each followed by
// a wait of as many clk_in cycles; wfi waits for an enabled pending interrupt.
class Cluster::ProgramRunner : public mn::v1_scheduler::SchedulerRunnable,
                               public mn::v1_scheduler::TimerCallback,
                               public CoreMemory
{
public:
    ProgramRunner(Cluster& cluster, Core& core)
        : cluster_(cluster), core_(core), name_(cluster.getName() + ".core" + std::to_string(core.index)),
          program_(*this, core.index, cluster.semihosting_[core.index])
    {
        program_.setHostOutput([this](uint32_t stream, const char* data, size_t length, size_t& taken) {
            CoreDebug* debug = core_.debug.get();
            return debug && debug->programOutput(stream, data, length, taken);
        });
        program_.setHeapInfo(cluster.heapInfo_[core.index]);
        program_.setConsoleInput(cluster.console_.get());
    }
    ~ProgramRunner() override
    {
        if (timer_)
            timer_->cancel();
    }
    const char* getName() override { return name_.c_str(); }
    // A stop asked for from within the running slice (a device the core wrote ends or pauses the
    // run, a breakpoint elsewhere stops it): the slice ends at the access that asked, and the
    // core acknowledges the stop before simulated time moves on.
    bool stopRequest() override
    {
        if (!inSlice_)
            return false;
        stopDue_ = true;
        program_.requestStop();
        return true;
    }
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        // The emulator translates and runs code on this thread's stack.
        if (property != THREAD_PROPERTY_STACK_SIZE)
            return false;
        *value = 4u << 20;
        return true;
    }
    uint64_t timerExpired() override
    {
        if (core_.wake)
            core_.wake->notify();
        return 0;
    }

    ProgramCore& program() { return program_; }
    bool running() const { return running_; }
    // A reset while the simulation is held: a running core is at the entry at once for a
    // debugger's reads; its thread starts it over in a fresh emulator either way. false when the
    // emulator is inside a slice and stays as it was.
    bool restartAt(uint64_t entry)
    {
        if (inSlice_)
            return false;
        if (running_ && !program_.reset(entry))
            running_ = false;
        return true;
    }
    uint64_t mtime() const { return cycles_ + program_.executedInSlice(); }

    // The interrupt lines from the private registers and the distributor.
    void updateLines()
    {
        uint64_t bits = 0;
        if (core_.msip)
            bits |= kMachineSoftware;
        if (mtime() >= core_.mtimecmp)
            bits |= kMachineTimer;
        if (core_.external)
            bits |= kMachineExternal;
        const bool timer = (bits & kMachineTimer) != 0;
        if (timer != timerLine_) {
            timerLine_ = timer;
            mn::Signal& line = core_.interrupts[kTimerOutput];
            if (!line.setValue.isUnbound())
                line.setValue(timer ? mn::Signal::Set : mn::Signal::Clear);
        }
        program_.setInterruptLines(bits);
        // A comparison value the core's own slice wrote: the slice ends where mtime reaches it,
        // so that the line rises there and not where the slice would have ended.
        if (inSlice_ && !timer && core_.mtimecmp != ~uint64_t(0))
            program_.endSliceWithin(core_.mtimecmp - mtime());
    }

    void threadProc() override
    {
        mn::SchedulerInterface* scheduler = cluster_.scheduler_;
        timer_ = scheduler->createTimer((name_ + ".mtimecmp").c_str(), this);
        // mtime, one tick a clk_in cycle, for the time CSR and the semihosting clock calls.
        const double rate = cluster_.clk_in_.rateInHz.isUnbound() ? 0 : cluster_.clk_in_.rateInHz();
        program_.setMachineClock([this] { return mtime(); },
                                 rate >= 1 && rate < 1.8e19 ? static_cast<uint64_t>(rate) : 0);
        core_.begun = true;
        for (;;) {
            while (core_.heldMask) {
                core_.state = kInReset;
                scheduler->wait(core_.wake);
            }
            const uint64_t generation = core_.generation;
            core_.halted = false;
            // Secondary cores wait to be started through their software-interrupt register, in
            // standby as a core parked in wfi is: the power controller switches them off there.
            core_.started = false;
            const bool parked = core_.index != 0 && !core_.msip && !cluster_.exited_;
            if (parked)
                core_.signalStandby(true);
            while (core_.index != 0 && !core_.msip && core_.generation == generation && !cluster_.exited_) {
                core_.state = kWaiting;
                scheduler->wait(core_.wake);
            }
            if (parked)
                core_.signalStandby(false);
            core_.started = core_.generation == generation;
            // Nothing to run: idle until the next reset.
            while (cluster_.applications_.empty() && !cluster_.runWithoutImage_ && core_.generation == generation) {
                core_.state = kInReset;
                scheduler->wait(core_.wake);
            }
            if (core_.generation != generation)
                continue;
            core_.mtimecmp = ~uint64_t(0);
            // The cluster's one clock where the core is released: mtime counts from the cluster's
            // reset, whichever core reads it.
            const uint64_t tick = ticksPerCycle();
            const uint64_t now = scheduler->getCurrentSimulatedTime(uintptr_t(0));
            const uint64_t elapsed = now > cluster_.clockEpoch_ ? now - cluster_.clockEpoch_ : 0;
            cycles_ = elapsed / tick;
            phase_ = elapsed % tick;
            carry_ = 0;
            owed_ = 0;
            // A core started by another's write of its software interrupt runs from the time of
            // that write on the writer's clock, which may be ahead of the simulation's.
            if (core_.started && core_.index != 0)
                catchUp(core_.msipAt, generation);
            if (core_.generation != generation)
                continue;
            core_.state = kRunning;
            bool go = !cluster_.exited_;
            if (go && !program_.reset(cluster_.entry_)) {
                SC_REPORT_ERROR("qelctmodel", (name_ + ": " + program_.error()).c_str());
                go = false;
            }
            if (go) {
                for (const auto& r : core_.heldRegisters)
                    program_.writeRegister(r.first, r.second);
                core_.heldRegisters.clear();
            }
            running_ = go;
            while (go && core_.generation == generation && !cluster_.exited_)
                go = slice(generation);
            running_ = false;
            if (core_.generation != generation)
                continue;
            core_.state = kHalted;
            core_.halted = true;
            while (core_.generation == generation)
                scheduler->wait(core_.wake);
        }
    }

private:
    static constexpr uint32_t kTimerOutput = 3; // CNTPNSIRQ

    void waitCycles(uint64_t n)
    {
        if (n)
            cluster_.scheduler_->wait(n * ticksPerCycle());
    }

    uint64_t ticksPerCycle() { return ticksPerCycle_ ? ticksPerCycle_ : findTicksPerCycle(); }
    uint64_t findTicksPerCycle()
    {
        mn::v1_scheduler::FrequencySource* clock =
            cluster_.clk_in_.getClock.isUnbound() ? nullptr : cluster_.clk_in_.getClock();
        if (clock && clock->getFrequency() > 0)
            ticksPerCycle_ = mn::cyclesToSchedulerTicks(cluster_.scheduler_, 1, clock);
        if (!ticksPerCycle_)
            ticksPerCycle_ = 1;
        return ticksPerCycle_;
    }

    // What a slice is to run, worked out as it starts.
    struct Plan
    {
        uint64_t quantum = 0, budget = 0, first = 0, slack = 0;
        bool stepping = false;
        CoreDebug* debug = nullptr;
    };

    // inTurns: the slice runs its quantum slice and no run-on (the turns thread's slices follow
    // each other without one); quantum, the cluster's slice of instructions, and others, whether
    // other cores run, as asked for the turn.
    void plan(Plan& p, bool inTurns, uint64_t quantum, bool others)
    {
        updateLines();
        p = Plan();
        p.quantum = quantum;
        // The rest of the quantum slice that a slice cut short inside its run-on began, and what
        // the slice before left to this one.
        p.budget = p.quantum - std::min(carry_, p.quantum - 1) + owed_;
        owed_ = 0;
        // A slice ends where the timer comparison becomes true.
        const uint64_t toTimer = core_.mtimecmp > mtime() ? core_.mtimecmp - mtime() : ~uint64_t(0);
        p.budget = std::min(p.budget, toTimer);
        p.debug = core_.debug.get();
        // A debugger's single step runs one instruction, then the simulation stops.
        p.stepping = p.debug && p.debug->stepMarker() == 0;
        if (p.stepping)
            p.budget = 1;
        p.first = p.budget;
        // A slice that ends at the quantum's end only so that another busy core runs may end at
        // a block's start short of it (the rest comes with the next slice): that spares running
        // its last instructions one by one at every switch. One that ends where the timer's
        // comparison comes true, a step, and a lone core's (whose quanta a run-on may join
        // without a change the board sees) end at their counts.
        p.slack = p.stepping || p.budget >= toTimer || !others ? 0 : std::min(kSliceSlack, p.quantum / 2);
        if (!p.stepping && !inTurns)
            p.budget = runOn(p.first, p.quantum, toTimer);
        // The list is fetched again only when a debugger changed it: one set while the core runs
        // takes effect at the next slice.
        if (p.debug) {
            const uint64_t seen = p.debug->breakpointGeneration();
            if (seen != breakpointsSeen_) {
                breakpointsSeen_ = seen;
                std::vector<uint64_t> addresses;
                std::vector<AddressRange> ranges;
                p.debug->programBreakpoints(addresses, ranges);
                program_.setBreakpoints(std::move(addresses), std::move(ranges));
            }
        }
    }

    SliceResult runPlanned(uint64_t budget, uint64_t first, bool stepping, uint64_t slack)
    {
        // Urgent work marked for an earlier slice has run since; work that still waits ends this
        // one early (the mark cleared first: a post in between marks it again).
        program_.hostWorkDone();
        if (cluster_.scheduler_->urgentCallbacksWaiting())
            program_.hostWorkWaiting();
        inSlice_ = true;
        const SliceResult r = program_.run(budget, first, !stepping, slack);
        inSlice_ = false;
        core_.executed += r.executed;
        cycles_ += r.executed;
        return r;
    }

    // A slice that ended at a block's start at most slack short of its budget leaves the rest of
    // it to the next.
    void oweRest(SliceEnd end, uint64_t budget, uint64_t ran, uint64_t slack)
    {
        if (end == SliceEnd::Budget && ran < budget && budget - ran <= slack)
            owed_ = budget - ran;
    }
    // The cycles a slice that ran due instructions moves time on by: a slice that ran nothing
    // still lets the others go for a cycle, which mtime counts.
    uint64_t cyclesFor(uint64_t due)
    {
        if (!due)
            ++cycles_;
        return due ? due : 1;
    }

    // false when the core stops for good.
    bool slice(uint64_t generation)
    {
        Plan p;
        plan(p, false, cluster_.sliceInstructions(), othersRunning());
        // A step that finds an interrupt due ends where the interrupt leads, before the handler's
        // first instruction runs: the stop a breakpoint there makes, at the same count. Run with
        // the step's one instruction, that instruction would pass unseen.
        if (p.stepping && program_.enterInterrupt()) {
            const uint64_t due = carry_;
            carry_ = 0;
            endStep(p.debug);
            waitCycles(due ? due : 1);
            if (!due)
                ++cycles_;
            return true;
        }
        // A step runs the instruction the core stands at, a breakpoint there or not (one the step
        // reached was reported then).
        if (p.stepping)
            program_.atBreakpoint();
        const SliceResult r = runPlanned(p.budget, p.first, p.stepping, p.slack);
        if (p.budget == p.first)
            oweRest(r.end, p.budget, r.executed, p.slack);
        // Time moves on by the quantum slices that ran whole; one cut short in the run-on is
        // carried into the next slice, which runs its rest as the quantum slice would have.
        uint64_t due = carry_ + r.executed;
        carry_ = 0;
        if (r.executed > p.first && r.executed < p.budget && r.end == SliceEnd::Budget) {
            carry_ = (r.executed - p.first) % p.quantum;
            due -= carry_;
        }
        return finishSlice(r, due, p.stepping, p.debug, generation);
    }

    // What follows a slice, at the simulation's time where it ran: due, the cycles that time
    // moves on by.
    bool finishSlice(const SliceResult& r, uint64_t due, bool stepping, CoreDebug* debug, uint64_t generation)
    {
        if (stopDue_) {
            stopDue_ = false;
            due += carry_;
            carry_ = 0;
            if (stepping && r.executed)
                reachedByStep(debug);
            cluster_.scheduler_->stopAcknowledge(this);
            waitCycles(due);
            if (r.end == SliceEnd::Exit || r.end == SliceEnd::Failed)
                return finish(r);
            if (r.end == SliceEnd::Wfi)
                waitForInterrupt(generation);
            return true;
        }
        if (r.end == SliceEnd::Breakpoint) {
            const uint64_t pc = program_.readRegister(kRegPc);
            bool goOn = false;
            if (const uint32_t id = debug ? debug->breakpointAt(pc, &goOn) : 0)
                debug->signalBreakpointHit(id);
            // A hit that is ignored, or one after which the core continues: the next slice resumes
            // there and passes it.
            if (debug && !goOn)
                debug->halt();
            // A stop before the slice's first instruction lets the others go for a cycle, which
            // mtime counts as it does for any slice that ran nothing.
            waitCycles(due ? due : 1);
            if (!due)
                ++cycles_;
            return true;
        }
        if (stepping && r.executed)
            endStep(debug);
        // Time moves on by what ran; a slice that ran nothing still lets the others go. Beside
        // other busy cores the next slices run on the turns thread.
        if (r.end == SliceEnd::Budget && !stepping && cluster_.turns_ && othersRunning())
            return takeTurns(cyclesFor(due), generation);
        waitCycles(due ? due : 1);
        if (!due)
            ++cycles_;
        switch (r.end) {
        case SliceEnd::Budget:
        case SliceEnd::Stopped: return true;
        case SliceEnd::Wfi: waitForInterrupt(generation); return true;
        default: return finish(r);
        }
    }

public:
    enum class Turn { Ran, AtItsTime, GiveBack };

    // The simulated time at which the core's next slice (or the rest of one) is due.
    uint64_t turnAt() const { return turnAt_; }
    uint32_t index() const { return core_.index; }
    // Whether the turns thread may run the core's next slice now, ticks ahead of the simulation's
    // time: not past a run-on's length, and not the rest of a slice that stopped before something
    // the core runs at its time.
    bool mayRunAhead(uint64_t ticks, uint64_t quantum)
    {
        if (turnSplit_ || !cluster_.sliceToNextEvent_)
            return false;
        const uint64_t cycles = ticks / ticksPerCycle();
        return cycles < kLongestRunOn && cycles < kMostQuantaRunOn * quantum;
    }

    // One slice, or the rest of one, on the turns thread. ahead: the simulation's time is short of
    // the slice's start, and nothing else is due before it: the slice touches no device then,
    // and stops before anything the core must run at its time (AtItsTime: its rest runs when
    // the simulation reaches the slice's start). GiveBack: the core's own thread goes on at
    // turnAt(), with the slice's end to make there when one ran.
    Turn takeTurn(bool ahead, uint64_t quantum)
    {
        CoreDebug* debug = core_.debug.get();
        if (core_.generation != turnGeneration_ || cluster_.exited_ || core_.heldMask ||
            (debug && debug->stepMarker() == 0) || !othersRunning()) {
            // A slice stopped short ends where it stopped.
            if (turnSplit_) {
                turnSplit_ = false;
                turnAt_ += cyclesFor(turnRan_) * ticksPerCycle();
            }
            return Turn::GiveBack;
        }
        if (!turnSplit_) {
            // The timer's output line changes at the simulation's time only.
            if (ahead && (mtime() >= core_.mtimecmp) != timerLine_)
                return Turn::AtItsTime;
            plan(turnPlan_, true, quantum, true);
            turnRan_ = 0;
        }
        const Plan& p = turnPlan_;
        const uint64_t left = p.budget - turnRan_;
        const SliceResult r = runPlanned(left, ahead ? 0 : left, false, p.slack);
        turnRan_ += r.executed;
        if (ahead && r.end == SliceEnd::Budget && r.executed < left && !r.withinSlack && !stopDue_) {
            turnSplit_ = true;
            return Turn::AtItsTime;
        }
        turnSplit_ = false;
        oweRest(r.end, p.budget, turnRan_, p.slack);
        const uint64_t due = carry_ + turnRan_;
        carry_ = 0;
        if (stopDue_ || r.end != SliceEnd::Budget) {
            handed_ = true;
            handedResult_ = r;
            handedResult_.executed = turnRan_;
            handedDue_ = due;
            return Turn::GiveBack;
        }
        turnAt_ += cyclesFor(due) * ticksPerCycle();
        return Turn::Ran;
    }

    // The turns thread is done with the core.
    void giveBack()
    {
        inTurns_ = false;
        if (core_.wake)
            core_.wake->notify();
    }

private:
    // The core waits where it would have waited for its next slice, cycles from now, while the
    // turns thread runs its slices; then it goes on at the time the last of them left it.
    bool takeTurns(uint64_t cycles, uint64_t generation)
    {
        mn::SchedulerInterface* scheduler = cluster_.scheduler_;
        turnAt_ = scheduler->getCurrentSimulatedTime(uintptr_t(0)) + cycles * ticksPerCycle();
        turnGeneration_ = generation;
        turnSplit_ = false;
        handed_ = false;
        inTurns_ = true;
        cluster_.turns_->join(*this);
        while (inTurns_)
            scheduler->wait(core_.wake);
        const uint64_t now = scheduler->getCurrentSimulatedTime(uintptr_t(0));
        if (turnAt_ > now)
            scheduler->wait(turnAt_ - now);
        if (!handed_)
            return true;
        handed_ = false;
        return finishSlice(handedResult_, handedDue_, false, core_.debug.get(), generation);
    }

    // A debugger's step is over; where it ends a breakpoint stops the core, the step has reached
    // it as a run reaching it would: the hit is counted and reported there, and the next step or
    // run from there passes it rather than stopping at it again with nothing run.
    void reachedByStep(CoreDebug* debug)
    {
        bool goOn = false;
        if (program_.atBreakpoint())
            if (const uint32_t id = debug->breakpointAt(program_.readRegister(kRegPc), &goOn))
                debug->signalBreakpointHit(id);
        debug->endSingleStep();
    }
    void endStep(CoreDebug* debug)
    {
        reachedByStep(debug);
        debug->halt();
    }

    bool othersRunning() const
    {
        for (uint32_t c = 0; c < cluster_.numCores_; ++c)
            if (c != core_.index && cluster_.cores_[c]->program && cluster_.cores_[c]->state == kRunning)
                return true;
        return false;
    }

    // A slice of first instructions goes on through the quantum slices that would follow it
    // while nothing else in the simulation is due before their end: no other process runs in
    // between, so running them at once changes nothing anyone sees. Its run-on touches no device
    // (program_core.h), and a device access in its first part ends it there.
    uint64_t runOn(uint64_t first, uint64_t quantum, uint64_t toTimer)
    {
        if (!cluster_.sliceToNextEvent_ || first >= toTimer || sc_core::sc_pending_activity_at_current_time())
            return first;
        const uint64_t tick = ticksPerCycle();
        uint64_t cycles = kLongestRunOn; // the run-on's end stays short of the next activity
        if (sc_core::sc_pending_activity_at_future_time()) {
            const uint64_t ahead = sc_core::sc_time_to_pending_activity().value();
            if (ahead == 0)
                return first;
            cycles = std::min(cycles, (ahead - 1) / tick);
        }
        if (cycles < carry_ + first + quantum)
            return first;
        const uint64_t whole = std::min((cycles - carry_ - first) / quantum, kMostQuantaRunOn);
        return first + std::min(whole * quantum, toTimer - first);
    }

    bool finish(const SliceResult& r)
    {
        if (r.end == SliceEnd::Exit) {
            cluster_.programExited(core_.index, r.exitCode);
            return false;
        }
        if (r.end == SliceEnd::Failed) {
            // The program cannot go on: the run ends with the error rather than idling.
            SC_REPORT_ERROR("qelctmodel", (name_ + ": " + program_.error()).c_str());
            cluster_.programFailed();
            return false;
        }
        return true;
    }

    void waitForInterrupt(uint64_t generation)
    {
        updateLines();
        if (program_.wakeable())
            return;
        core_.state = kWaiting;
        core_.signalStandby(true);
        mn::SchedulerInterface* scheduler = cluster_.scheduler_;
        const uint64_t tick = ticksPerCycle();
        // The wait counts from the start of the cycle the core stands in: a device that woke an
        // earlier wait between two cycles' starts left that part of a cycle to this one, so mtime
        // keeps to the simulated time however many such waits there are.
        const uint64_t startTicks = scheduler->getCurrentSimulatedTime(uintptr_t(0)) - phase_;
        const uint64_t startCycles = cycles_;
        // A debugger's step wakes the core, as a debug request does on a real one (the adapter
        // notifies the core's thread): the step then runs the instruction after the wait.
        CoreDebug* debug = core_.debug.get();
        auto stepRequested = [debug] { return debug && debug->stepMarker() == 0; };
        while (core_.generation == generation && !cluster_.exited_ && !stepRequested()) {
            // The timer wakes the core where mtime reaches the comparison value; one past the
            // kernel's last tick never falls due.
            if (core_.mtimecmp != ~uint64_t(0) && core_.mtimecmp > cycles_) {
                const uint64_t due = core_.mtimecmp - startCycles;
                if (due <= (~uint64_t(0) - startTicks) / tick)
                    timer_->set(startTicks + due * tick - scheduler->getCurrentSimulatedTime(uintptr_t(0)));
            }
            scheduler->wait(core_.wake);
            timer_->cancel();
            const uint64_t elapsed = scheduler->getCurrentSimulatedTime(uintptr_t(0)) - startTicks;
            cycles_ = startCycles + elapsed / tick;
            phase_ = elapsed % tick;
            updateLines();
            if (program_.wakeable())
                break;
        }
        core_.signalStandby(false);
        // Woken by another core's software interrupt alone: the core goes on from the time of
        // that write on the writer's clock, as a started core does.
        if ((program_.interruptLines() & program_.readRegister(kRegMie)) == kMachineSoftware)
            catchUp(core_.msipAt, generation);
        core_.state = kRunning;
    }

    // Waits until the core's mtime reaches at, when that is ahead of it.
    void catchUp(uint64_t at, uint64_t generation)
    {
        if (at <= cycles_ || core_.generation != generation || cluster_.exited_)
            return;
        waitCycles(at - cycles_);
        cycles_ = at;
    }

    // CoreMemory: the private window first, then the bus.
    bool directMemory(uint64_t address, DirectMemory& out) override
    {
        if (address - cluster_.periphBase_ < kPrivateWindow)
            return false;
        return cluster_.busDirect(address, out);
    }
    bool deviceRead(uint64_t address, uint32_t size, uint64_t& value) override
    {
        if (address - cluster_.periphBase_ < kPrivateWindow)
            return cluster_.privateAccess(core_.index, false, address, size, value);
        const bool done = cluster_.busRead(address, size, value);
        yieldToWaitingCallbacks();
        return done;
    }
    bool deviceWrite(uint64_t address, uint32_t size, uint64_t value) override
    {
        if (address - cluster_.periphBase_ < kPrivateWindow)
            return cluster_.privateAccess(core_.index, true, address, size, value);
        const bool done = cluster_.busWrite(address, size, value);
        yieldToWaitingCallbacks();
        return done;
    }
    // A core polling a device would otherwise keep a frame from the host waiting for the rest of
    // its slice: the slice ends after this instruction.
    void yieldToWaitingCallbacks()
    {
        if (cluster_.scheduler_ && cluster_.scheduler_->urgentCallbacksWaiting())
            program_.endSliceWithin(0);
    }

public:
    static constexpr uint64_t kPrivateWindow = 0x20000;

private:
    Cluster& cluster_;
    Core& core_;
    std::string name_;
    ProgramCore program_;
    mn::v1_scheduler::Timer* timer_ = nullptr;
    uint64_t cycles_ = 0; // mtime (clk_in cycles since the cluster's reset), up to the running slice
    uint64_t carry_ = 0;  // of those, run in a quantum slice begun at the simulation's time
    // Instructions a slice ended short of its quantum's end by, at a block's start, which the next
    // one runs: at most kSliceSlack (a block's instructions, short of the largest).
    uint64_t owed_ = 0;
    static constexpr uint64_t kSliceSlack = 256;
    uint64_t phase_ = 0;  // simulated ticks past the start of the core's current cycle (a wait woken between two)
    // A run-on never goes past these: stop requests and input from other host threads wait for it.
    static constexpr uint64_t kMostQuantaRunOn = 64, kLongestRunOn = uint64_t(1) << 22;
    uint64_t ticksPerCycle_ = 0;
    bool timerLine_ = false;
    bool running_ = false;
    // Between slices on the turns thread: the time the next is due at, the generation the core
    // went there in, and a slice that stopped short of its budget ahead of the simulation's time
    // (its plan and what ran of it), its rest due at turnAt_.
    bool inTurns_ = false;
    uint64_t turnAt_ = 0;
    uint64_t turnGeneration_ = 0;
    bool turnSplit_ = false;
    Plan turnPlan_;
    uint64_t turnRan_ = 0;
    // A slice the turns thread ran that the core's own thread ends, at turnAt_.
    bool handed_ = false;
    SliceResult handedResult_;
    uint64_t handedDue_ = 0;
    bool inSlice_ = false;
    bool stopDue_ = false; // a stop request taken during the slice, acknowledged after it
    uint64_t breakpointsSeen_ = ~uint64_t(0); // the adapter's breakpoint generation the core has
};

bool Cluster::Turns::stopRequest() { return current_ && current_->stopRequest(); }

// Nothing but the turns is due within ticks from now: no other process, and no work from other
// host threads waiting for the kernel.
bool Cluster::Turns::nothingElseBefore(uint64_t now, uint64_t ticks)
{
    if (cluster_.scheduler_->urgentCallbacksWaiting())
        return false;
    if (!quietKnown_) {
        if (sc_core::sc_pending_activity_at_current_time())
            return false;
        quietUntil_ = sc_core::sc_pending_activity_at_future_time()
                          ? now + sc_core::sc_time_to_pending_activity().value()
                          : ~uint64_t(0);
        quietKnown_ = true;
    }
    return quietUntil_ - now > ticks;
}

void Cluster::Turns::threadProc()
{
    mn::SchedulerInterface* scheduler = cluster_.scheduler_;
    // The simulation's time and the cores' slice of instructions, asked again after anything
    // that may have moved them on: a slice ahead of the time waits for nothing and touches no
    // device (the quantum changes at another process's turn or a device's access).
    uint64_t now = 0, quantum = 0;
    bool nowKnown = false;
    for (;;) {
        if (cores_.empty()) {
            scheduler->wait(wake_);
            nowKnown = false;
            continue;
        }
        if (!nowKnown) {
            now = scheduler->getCurrentSimulatedTime(uintptr_t(0));
            quantum = cluster_.sliceInstructions();
        }
        nowKnown = false;
        if (holding_) {
            if (holdUntil_ > now) {
                waitFor(holdUntil_ - now);
                continue;
            }
            // The core's thread goes on in this delta cycle; the turns in the next.
            holding_ = false;
            scheduler->wait(uint64_t(0));
            continue;
        }
        auto first = std::min_element(cores_.begin(), cores_.end(), [](ProgramRunner* a, ProgramRunner* b) {
            return a->turnAt() != b->turnAt() ? a->turnAt() < b->turnAt() : a->index() < b->index();
        });
        ProgramRunner& core = **first;
        const uint64_t at = core.turnAt();
        const bool ahead = at > now;
        if (ahead && !(core.mayRunAhead(at - now, quantum) && nothingElseBefore(now, at - now))) {
            quietKnown_ = false;
            waitFor(at - now);
            continue;
        }
        current_ = &core;
        const ProgramRunner::Turn turn = core.takeTurn(ahead, quantum);
        current_ = nullptr;
        quietKnown_ = quietKnown_ && ahead && turn == ProgramRunner::Turn::Ran;
        nowKnown = ahead && turn == ProgramRunner::Turn::Ran;
        if (turn == ProgramRunner::Turn::AtItsTime && ahead) {
            waitFor(at - now);
        } else if (turn == ProgramRunner::Turn::GiveBack) {
            cores_.erase(first);
            holding_ = true;
            holdUntil_ = core.turnAt();
            core.giveBack();
        }
    }
}

// Urgent work posted from another host thread: the program cores end their running slices early
// (a core polling memory for a frame would otherwise run out its slice and run-on first).
class Cluster::UrgentWork final : public mn::v1_scheduler::UrgentWorkListener
{
public:
    explicit UrgentWork(Cluster& cluster) : cluster_(cluster) {}
    void urgentWorkPosted() override
    {
        for (uint32_t c = 0; c < cluster_.numCores_; ++c)
            if (ProgramRunner* runner = cluster_.cores_[c]->program.get())
                runner->program().hostWorkWaiting();
    }

private:
    Cluster& cluster_;
};

// Grants taken back by the bus are dropped from every core's emulator.
class Cluster::MapObserver : public pv::BusMasterObserver
{
public:
    explicit MapObserver(Cluster& cluster) : cluster_(cluster) {}
    void rangeInvalidated(uint64_t low, uint64_t high) override { cluster_.rangeInvalidated(low, high); }
    void resetDuringAccess(bool, bool, bool) override {}

private:
    Cluster& cluster_;
};

// Bus writes of an image, through direct memory where the bus grants it. For program cores an
// ELF image must be one of 64-bit RISC-V code: another machine's code would run as garbage.
class ImageWriter : public ObjectLoaderInterface
{
public:
    using Write = std::function<bool(uint64_t, const uint8_t*, uint64_t)>;
    ImageWriter(Write write, bool riscv64Only, pv::TransactionGenerator* probe)
        : write_(std::move(write)), riscv64Only_(riscv64Only), probe_(probe)
    {
    }

    // A segment that starts in memory and runs past its end would spill into whatever follows
    // (flash, devices): refused before anything is written.
    void checkPlacement(uint32_t, uint64_t address, uint64_t size) override
    {
        const std::string problem = probe_ ? pv::memoryFitProblem(*probe_, address, size, true) : std::string();
        if (!problem.empty())
            throw ObjectLoaderError(problem, -1);
    }

    // The ELF loader names the class, machine and program headers from the header, before any data.
    void putSpecificObjectInfo(uint32_t, const char* key, const char* text, uint64_t, void*) override
    {
        if (riscv64Only_)
            ElfProgramCheck::riscv64().take(key, text);
    }

    void putPacket(uint32_t, uint64_t address, const unsigned char* data, uint32_t bytes, int32_t, int32_t) override
    {
        delivered += bytes;
        if (!write_(address, data, bytes) && failedAt_ == ~uint64_t(0))
            failedAt_ = address;
    }
    bool putZeroFill(uint32_t, uint64_t address, uint64_t size, int32_t, int32_t) override
    {
        delivered += size;
        if (!write_(address, nullptr, size) && failedAt_ == ~uint64_t(0))
            failedAt_ = address;
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override
    {
        entry = address;
        hasEntry = true;
    }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}

    uint64_t entry = 0;
    bool hasEntry = false;
    uint64_t failedAt_ = ~uint64_t(0);
    uint64_t delivered = 0; // bytes of contents and zero fills the image brought

private:
    Write write_;
    bool riscv64Only_;
    pv::TransactionGenerator* probe_;
};

Cluster::Cluster(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    std::string dump, dumpPath;
    uint64_t dumpLow = 0, dumpHigh = 0;
    if (mn::readEnvironmentVariable("QELCTMODEL_EXIT_DUMP", dump) &&
        !qelct::parseExitDump(dump, dumpPath, dumpLow, dumpHigh))
        throw std::runtime_error("environment variable QELCTMODEL_EXIT_DUMP='" + dump + "': expected PATH,LOW,HIGH");
    numCores_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "NUM_CORES", 1, 1, 4));
    stopOnHalt_ = mn::getParameterBoolOr(params, "stop_on_halt", true);
    expectFailureHalts_ = mn::getParameterBoolOr(params, "expect_failure_halts", true);
    ticksPerCommand_ = static_cast<uint64_t>(mn::getParameterIntInRange(params, "ticks_per_command", 1, 0, 1000000));
    const std::string path = mn::getParameterTextOr(params, "script_file", "");
    const std::string kind = mn::getParameterTextOr(params, "core_kind", "auto");
    if (kind != "auto" && kind != "program" && kind != "script")
        throw std::runtime_error("core_kind '" + kind + "' is none of auto, program and script");
    programMode_ = kind == "program" || (kind == "auto" && path.empty());
    // The emulator loads while the rest of the platform is built, before any core resets.
    if (programMode_) {
        preloadEmulatorLibrary();
        console_.reset(new StandardInput(*this));
    }
    // Asked for, program cores start at the reset vector without an image; otherwise they wait
    // for one, as a platform with neither script nor image idles.
    runWithoutImage_ = kind == "program";
    periphBase_ = static_cast<uint64_t>(mn::getParameterIntInRange(params, "PERIPHBASE", 0x13080000, 0, 0xFFFFFFFFFF));
    resetVector_ = static_cast<uint64_t>(mn::getParameterIntInRange(params, "reset_vector", 0, 0, INT64_MAX));
    entry_ = resetVector_;
    sliceInstructions_ =
        static_cast<uint64_t>(mn::getParameterIntInRange(params, "slice_instructions", 0, 0, 1000000000));
    sliceToNextEvent_ = mn::getParameterBoolOr(params, "slice_to_next_event", true);
    for (uint32_t c = 0; c < kCores; ++c) {
        const std::string cpu = "cpu" + std::to_string(c) + ".semihosting-";
        semihosting_[c] = mn::getParameterBoolOr(params, cpu + "enable", true);
        auto address = [&](const char* name, int64_t dflt) {
            return static_cast<uint64_t>(mn::getParameterIntInRange(params, cpu + name, dflt, 0, 0xFFFFFFFF));
        };
        heapInfo_[c].heapBase = address("heap_base", 0);
        heapInfo_[c].heapLimit = address("heap_limit", 0xFF000000);
        heapInfo_[c].stackBase = address("stack_base", 0xFFFF0000);
        heapInfo_[c].stackLimit = address("stack_limit", 0xFF000000);
    }
    if (!programMode_ && !path.empty()) {
        std::string why;
        if (!parseScript(readFile(path), script_, why))
            throw std::runtime_error("core script '" + path + "' " + why);
        // Sections of cores that do not run are left out; with none for a core that runs, nothing
        // would ever halt and the run would idle for ever.
        bool runs = false;
        for (uint32_t c = 0; c < numCores_; ++c)
            runs = runs || script_.cores[c].present;
        if (!runs)
            throw std::runtime_error("core script '" + path + "' has no section for the " +
                                     (numCores_ == 1 ? std::string("one core that runs (core 0")
                                                     : std::to_string(numCores_) + " cores that run (cores 0 to " +
                                                           std::to_string(numCores_ - 1)) +
                                     ", NUM_CORES " + std::to_string(numCores_) + ")");
    }

    // Trace plug-ins find the cluster's messages through its debug map.
    messages_.reset(new ScriptMessages(getFullName()));
    addZumoTarget("", messages_.get());
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    event_.setValue.bindBehaviour(this, &Cluster::ignoreSignal);
    l2reset_.setValue.bindBehaviour(this, &Cluster::clusterReset);
    cntvalueb_.signalUpdate.bindBehaviour(this, &Cluster::ignoreCounter);
    cntvalueb_.eventUpdate.bindBehaviour(this, &Cluster::ignoreCounter);
    cntvalueb_.setEnabled.bindBehaviour(this, &Cluster::ignoreEnable);
    publishPort("clk_in", &clk_in_);
    publishPort("event", &event_);
    publishPort("cntvalueb", &cntvalueb_);
    publishPort("l2reset", &l2reset_);
    publishPort("pvbus_m0", &pvbus_m0_);
    pvbus_m0_.initDefault(0, "pvbus_m0", this, this);
    publishPort("dev_debug_s", &devDebug_);
    devDebug_.init(context, 0, "dev_debug_s", 0x400000, this, this, false, pv::slave_config_t(), nullptr);
    publishPort("memorymapped_debug_s", &mmDebug_);
    mmDebug_.init(context, 1, "memorymapped_debug_s", 0x400000, this, this, false, pv::slave_config_t(), nullptr);

    // Every core's ports, for four cores whatever NUM_CORES says: the platform binds them all.
    for (uint32_t c = 0; c < kCores; ++c) {
        cores_[c].reset(new Core());
        Core& core = *cores_[c];
        core.index = c;
        core.owner = this;
        for (uint32_t k = 0; k < 10; ++k)
            publishPortIndexed(kInterruptOutputs[k], &core.interrupts[k], c);
        core.cti.trigger.bindBehaviour(&core, &Core::dropTrigger);
        publishPortIndexed("cti", &core.cti, c);
        publishPortIndexed("dbgnopwrdwn", &core.dbgnopwrdwn, c);
        publishPortIndexed("standbywfi", &core.standbywfi, c);
        publishPortIndexed("flash_m", &core.flash_m, c);
        core.flash_m.initDefault(static_cast<int32_t>(1 + c), "flash_m", this, this);
        core.ticks.getValue.bindBehaviourWithIndex(static_cast<int32_t>(c), this, &Cluster::tickCount);
        core.ticks.getRunState.bindBehaviourWithIndex(static_cast<int32_t>(c), this, &Cluster::tickRunState);
        publishPortIndexed("ticks", &core.ticks, c);
        for (uint32_t k = 0; k < kResetInputs; ++k) {
            core.resets[k].setValue.bindBehaviourWithIndex(static_cast<int32_t>(c * kResetInputs + k), this,
                                                           &Cluster::resetInput);
            publishPortIndexed(kResetInputNames[k], &core.resets[k], c);
        }
        core.redistributor.deliver.bindBehaviourWithIndex(static_cast<int32_t>(c), this, &Cluster::deliver);
        publishPortIndexed("gicv3_redistributor_s", &core.redistributor, c);
        if (c < numCores_) {
            core.debug.reset(new CoreDebug(*this, c, context));
            addZumoTarget("cpu" + std::to_string(c), core.debug->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        }
        core.niden.setValue.bindBehaviour(&core, &Core::ignoreSignal);
        core.dbgen.setValue.bindBehaviour(&core, &Core::ignoreSignal);
        publishPortIndexed("niden", &core.niden, c);
        publishPortIndexed("dbgen", &core.dbgen, c);
    }
    controlPort().init.bindBehaviour(this, &Cluster::init);
    if (programMode_) {
        controlPort().reset.bindBehaviour(this, &Cluster::reset);
        controlPort().loadApplicationFile.bindBehaviour(this, &Cluster::loadApplicationFile);
    }
}

Cluster::~Cluster()
{
    if (urgentWork_ && scheduler_)
        scheduler_->removeUrgentWorkListener(urgentWork_.get());
    removeZumoTarget("");
    for (uint32_t c = 0; c < kCores; ++c)
        removeZumoTarget("cpu" + std::to_string(c));
    // The scheduler's threads are the scheduler's; the runnables they point to go with the
    // component, after the simulation has ended.
}

uint64_t Cluster::executed(uint32_t core) const
{
    const Core& c = *cores_[core];
    return c.executed + (c.program ? c.program->program().executedInSlice() : 0);
}
uint32_t Cluster::runState(uint32_t core) const { return cores_[core]->state; }

const char* Cluster::whyCoreCannotStep(uint32_t core) const
{
    const Core& c = *cores_[core];
    if (!programMode_)
        return "the core runs a script, which has no instructions to step";
    if (applications_.empty() && !runWithoutImage_)
        return "the simulation holds no image, so the cores idle (start it with -a IMAGE, or with "
               "cluster0.core_kind=program to run from the reset vector)";
    if (c.index != 0 && !c.msip && !c.started)
        return "the core has not been started: it waits for its software-interrupt register (msip) "
               "to be written";
    return nullptr;
}

void Cluster::init()
{
    scheduler_ = mn::findSchedulerInterface(getSimulationContext());
    if (!scheduler_)
        return;
    if (programMode_ && !mapObserver_ && pvbus_m0_.generator) {
        mapObserver_.reset(new MapObserver(*this));
        pvbus_m0_.generator->setBusMasterObserver(mapObserver_.get());
    }
    for (uint32_t c = 0; c < numCores_; ++c) {
        Core& core = *cores_[c];
        if ((!programMode_ && !script_.cores[c].present) || core.thread)
            continue;
        core.wake = scheduler_->createThreadSignal((getName() + ".core" + std::to_string(c) + ".wake").c_str());
        mn::v1_scheduler::SchedulerRunnable* runnable;
        if (programMode_) {
            core.program.reset(new ProgramRunner(*this, core));
            runnable = core.program.get();
        } else {
            core.runner.reset(new Runner(*this, core));
            runnable = core.runner.get();
        }
        core.thread = scheduler_->createThread(runnable->getName(), runnable);
        if (core.thread)
            core.thread->start();
    }
    // Busy cores take turns on a thread of their own.
    if (programMode_ && numCores_ > 1 && !turns_) {
        turns_.reset(new Turns(*this));
        mn::v1_scheduler::SchedulerThread* thread = scheduler_->createThread(turns_->getName(), turns_.get());
        if (thread && turns_->ready())
            thread->start();
        else
            turns_.reset();
    }
    // Once the cores are made: the listener reads them from the posting thread.
    if (programMode_ && !urgentWork_) {
        urgentWork_.reset(new UrgentWork(*this));
        scheduler_->addUrgentWorkListener(urgentWork_.get());
    }
}

void Cluster::loadApplicationFile(const std::string& path)
{
    // Every image given is kept: a data image after the program must neither move core 0 off the
    // program's entry nor be the only image a reset loads again.
    if (applications_.empty())
        entry_ = resetVector_;
    applications_.push_back(path);
    bool named = false;
    uint64_t entry = 0;
    if (loadOneImage(path, true, &named, &entry) && named)
        entry_ = entry;
}

void Cluster::reset(int)
{
    exited_ = false;
    // The private window as at power-on: a comparison value from before the reset raises no timer
    // interrupt in the debugger's view of mip while the core waits to start again.
    clockEpoch_ = scheduler_ ? scheduler_->getCurrentSimulatedTime(uintptr_t(0)) : 0;
    for (auto& core : cores_) {
        core->msip = false;
        core->msipAt = 0;
        core->external = false;
        core->mtimecmp = ~uint64_t(0);
        core->started = false;
        if (core->debug)
            core->debug->clearBreakpointHits();
    }
    // Every core starts over in a fresh emulator, which has no translations to drop: a flush of
    // them all would take seconds.
    loadImage(!programMode_);
    if (!programMode_)
        return;
    // Cores that already ran start over: their loops restart when the generation moves on.
    for (auto& core : cores_) {
        if (core->program && !core->program->restartAt(entry_))
            core->program->program().flushCode();
        if (!core->begun)
            continue;
        ++core->generation;
        core->heldRegisters.clear();
        if (core->wake)
            core->wake->notify();
    }
}

// The image goes in through the bus master, as the cores see memory; without one core 0 starts
// at the reset vector.
void Cluster::loadImage(bool flush)
{
    entry_ = resetVector_;
    for (const std::string& path : applications_) {
        bool named = false;
        uint64_t entry = 0;
        if (!loadOneImage(path, flush, &named, &entry))
            return;
        if (named)
            entry_ = entry;
    }
}

bool Cluster::loadOneImage(const std::string& path, bool flush, bool* named, uint64_t* entry)
{
    // Zero fills (.bss) go to the bus as range fills, which memory takes without giving the pages
    // storage of their own; what the path does not fill is written a page at a time, through the
    // memory's direct storage where the bus grants it, else by debug writes.
    std::unique_ptr<pv::TransactionGenerator> filler(pvbus_m0_.control.createTransactionGenerator());
    if (filler)
        filler->setPrivileged(true); // as the cores' own accesses
    // The last direct grant written through: image formats of short records (S-records, hex)
    // bring thousands of pieces a block, and asking the bus for each costs a walk over the
    // block's pages. Only direct copies come between its uses; a fill or a debug write, which
    // may reshape memory, drops it.
    DirectMemory grant;
    // The first byte the bus refused, which may lie well inside the piece that holds it (a
    // segment that runs off the end of a ROM).
    uint64_t refusedAt = ~uint64_t(0);
    ImageWriter writer([this, &filler, &grant, &refusedAt](uint64_t address, const uint8_t* data, uint64_t size) {
        while (size) {
            uint64_t part = size;
            if (!data && filler) {
                grant = DirectMemory();
                const uint64_t filled = filler->fill(address, size, 0, true, nullptr);
                if (filled != 0) {
                    address += filled;
                    size -= filled;
                    continue;
                }
                part = std::min<uint64_t>(size, 0x1000 - (address & 0xFFF));
            }
            size -= part;
            while (part) {
                // A signal's end stops a long load (a .bss over devices goes byte by byte).
                if (mn::runEndRequested())
                    throw ObjectLoadInterrupted();
                DirectMemory d = grant;
                const bool held = d.pointer && d.writable && d.low <= address && address <= d.high;
                if (held || (busDirect(address, d) && d.writable && d.high >= address)) {
                    grant = d;
                    const uint64_t n = std::min<uint64_t>(part, d.high - address + 1);
                    uint8_t* to = d.pointer + (address - d.low);
                    if (data)
                        std::memcpy(to, data, n);
                    else
                        std::memset(to, 0, n);
                    address += n;
                    part -= n;
                    if (data)
                        data += n;
                    continue;
                }
                // No storage to write directly (flash, a device): debug writes put the bytes in
                // place, as a debugger's and the ELF loader's do. An ordinary store would reach
                // flash as a command of its protocol and leave the image's bytes unwritten.
                grant = DirectMemory();
                static const uint8_t kZeroes[8] = {};
                const uint32_t n = filler && (address & 7) == 0 && part >= 8 ? 8 : 1;
                const uint8_t* bytes = data ? data : kZeroes;
                bool written;
                if (filler) {
                    written = filler->write(address, n == 8 ? 3 : 0, bytes, true, nullptr);
                } else {
                    uint64_t value = 0;
                    std::memcpy(&value, bytes, n);
                    written = busWrite(address, n, value);
                }
                if (!written) {
                    if (refusedAt == ~uint64_t(0))
                        refusedAt = address;
                    return false;
                }
                address += n;
                part -= n;
                if (data)
                    data += n;
            }
        }
        return true;
    }, programMode_, filler.get());
    try {
        ObjectLoader loader(nullptr, &writer);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.load(path.c_str());
    } catch (const ObjectLoadInterrupted&) {
        endRun();
        return false;
    } catch (const std::exception& e) {
        SC_REPORT_ERROR("qelctmodel", (getName() + ": cannot load '" + path + "': " + e.what()).c_str());
        // The cores would run whatever the memory holds: the run ends instead.
        endRun();
        return false;
    }
    // An image that places nothing would leave the cores to run whatever memory holds.
    if (writer.delivered == 0) {
        SC_REPORT_ERROR("qelctmodel", (getName() + ": cannot load '" + path +
                                       "': it holds nothing to load (no segment or section with contents)")
                                          .c_str());
        endRun();
        return false;
    }
    if (writer.failedAt_ != ~uint64_t(0)) {
        SC_REPORT_ERROR("qelctmodel", (getName() + ": '" + path + "' could not be written at " +
                                       hex(refusedAt != ~uint64_t(0) ? refusedAt : writer.failedAt_) +
                                       ": the bus took no write there (no memory, or a device that refuses it)")
                                          .c_str());
        endRun();
        return false;
    }
    *named = writer.hasEntry;
    *entry = writer.entry;
    // Memory changed behind the emulators' backs.
    for (auto& core : cores_)
        if (flush && core->program)
            core->program->program().flushCode();
    return true;
}

void Cluster::rangeInvalidated(uint64_t low, uint64_t high)
{
    for (auto& core : cores_)
        if (core->program)
            core->program->program().invalidate(low, high);
}

// One whole access through pvbus_m0 as a single beat: no access head, as the cores ask for no
// coherency answer. The generator takes it straight to the channel its window resolved to.
// In line in each caller: a device access of a core takes no call of its own to reach the beat.
[[gnu::always_inline]] inline bool Cluster::transfer(bool write, const pv::MemoryAttributes& attributes,
                                                     uint64_t address, uint8_t* data, uint32_t size)
{
    pv::RandomContextTransactionGenerator* generator = pvbus_m0_.generator;
    if (!generator)
        return false;
    const uint32_t log2 = static_cast<uint32_t>(__builtin_ctz(size));
    const pv::Tx_Result r = write ? generator->writeBeat(&attributes, address, data, log2)
                                  : generator->readBeat(&attributes, address, data, log2);
    return r == pv::Tx_Result::OK;
}

namespace {

constexpr pv::MemoryAttributes privilegedWith(uint32_t flags)
{
    pv::MemoryAttributes a;
    a.flags |= pv::MemoryAttributes::kPrivileged | flags;
    return a;
}

// Made once: a record filled in for every access was read back at once in wider words than it
// had been written in, which the host cannot take from its pending stores: each access waited.
constexpr pv::MemoryAttributes kCoreNormal = privilegedWith(regionAttributes(0));
constexpr pv::MemoryAttributes kCoreDevice = privilegedWith(regionAttributes(0x80000000ull));

// The cores' accesses: secure, privileged, of the memory type and shareability of the address.
const pv::MemoryAttributes& coreAttributes(uint64_t address)
{
    return regionAttributes(address) != 0 ? kCoreNormal : kCoreDevice;
}

} // namespace

inline bool Cluster::busRead(uint64_t address, uint32_t size, uint64_t& value)
{
    uint8_t data[8] = {};
    if (!transfer(false, coreAttributes(address), address, data, size))
        return false;
    value = 0;
    std::memcpy(&value, data, size);
    return true;
}

inline bool Cluster::busWrite(uint64_t address, uint32_t size, uint64_t value)
{
    uint8_t data[8];
    std::memcpy(data, &value, 8);
    return transfer(true, coreAttributes(address), address, data, size);
}

bool Cluster::busDirect(uint64_t address, DirectMemory& out)
{
    if (!pvbus_m0_.generator)
        return false;
    pv::MemoryAttributes attributes = coreAttributes(address);
    pv::access_head_t head;
    pv::DMIDescriptor d;
    const uint64_t page = address & ~uint64_t(0xFFF);
    // Writes are asked for the whole block around the page: memory touched for the first time
    // then costs one request a block where the path allows it, the page's elsewhere.
    auto wholePage = [&](bool forRead) {
        const bool granted = forRead ? pvbus_m0_.generator->acquireDMI(forRead, &attributes, &head, address, &d)
                                     : pvbus_m0_.generator->acquireBlockDMI(forRead, &attributes, &head, address, &d);
        return granted && d.pointer && d.low <= page && d.high >= page + 0xFFF;
    };
    // Asked for writing first: memory never written has no storage of its own yet and is granted
    // for reading only; the write probe gives it its storage. Read-only memory (flash) answers
    // the read probe; a page that grants writes alone is no use to a core.
    if (!(wholePage(false) && d.rights == 3) && !wholePage(true))
        return false;
    out.pointer = d.pointer;
    out.low = d.low;
    out.high = d.high;
    out.readable = (d.rights & 1) != 0;
    out.writable = (d.rights & 2) != 0;
    return true;
}

bool Cluster::debugAccess(bool write, uint64_t address, uint8_t* data, uint32_t size)
{
    pv::MemoryAttributes attributes = coreAttributes(address);
    attributes.flags |= pv::MemoryAttributes::kDebug;
    if (!transfer(write, attributes, address, data, size))
        return false;
    if (write)
        // Code may have changed behind the emulators' backs.
        for (auto& core : cores_)
            if (core->program)
                core->program->program().flushCode(address, address + size - 1);
    return true;
}

bool Cluster::privateAccess(uint32_t c, bool write, uint64_t address, uint32_t size, uint64_t& value)
{
    const uint64_t offset = address - periphBase_;
    if (offset >= ProgramRunner::kPrivateWindow)
        return false;
    Core& self = *cores_[c];
    auto notify = [](Core& core) {
        if (core.program)
            core.program->updateLines();
        if (core.wake)
            core.wake->notify();
    };
    if (offset < 4 * kCores) {
        Core& target = *cores_[offset / 4];
        if (write) {
            target.msip = (value & 1) != 0;
            if (target.msip)
                target.msipAt = self.program ? self.program->mtime() : 0;
            notify(target);
        } else {
            value = target.msip ? 1 : 0;
        }
    } else if (offset >= 0x4000 && offset < 0x4000 + 8 * kCores) {
        // Whole or either half of a core's comparison value.
        Core& target = *cores_[(offset - 0x4000) / 8];
        const uint32_t shift = 8 * ((offset - 0x4000) % 8);
        const uint64_t mask = (size >= 8 ? ~uint64_t(0) : ((uint64_t(1) << (8 * size)) - 1)) << shift;
        if (write) {
            target.mtimecmp = (target.mtimecmp & ~mask) | ((value << shift) & mask);
            notify(target);
        } else {
            value = (target.mtimecmp & mask) >> shift;
        }
    } else if (offset >= 0xBFF8 && offset < 0xC000) {
        const uint64_t now = self.program ? self.program->mtime() : 0;
        value = write ? value : now >> (8 * (offset - 0xBFF8));
    } else if (offset >= 0x10000 && (offset & 0xFFF) == 4 && (offset - 0x10000) / 0x1000 < kCores) {
        RedistributorPort& link = cores_[(offset - 0x10000) / 0x1000]->redistributor;
        Core& target = *cores_[(offset - 0x10000) / 0x1000];
        if (write) {
            if (!link.endOfInterrupt.isUnbound())
                link.endOfInterrupt(static_cast<uint32_t>(value));
        } else {
            value = link.acknowledge.isUnbound() ? kNoInterrupt : link.acknowledge();
            // Taken: the line drops until the distributor delivers again.
            target.external = false;
            notify(target);
        }
    } else if (!write) {
        value = 0;
    }
    if (!write && size < 8)
        value &= (uint64_t(1) << (8 * size)) - 1;
    return true;
}

uint64_t Cluster::sliceInstructions()
{
    if (sliceInstructions_)
        return sliceInstructions_;
    // One scheduler quantum of clk_in cycles, one instruction each; worked out again when the
    // quantum changes (every slice asks).
    const uint64_t ticks = scheduler_ ? scheduler_->getGlobalQuantum(uintptr_t(0)) : 0;
    if (quantumKnown_ && ticks == quantumTicks_)
        return quantumInstructions_;
    const double quantum = scheduler_ ? scheduler_->getGlobalQuantum() : 0;
    const double rate = clk_in_.rateInHz.isUnbound() ? 0 : clk_in_.rateInHz();
    const double n = quantum * rate;
    quantumKnown_ = true;
    quantumTicks_ = ticks;
    quantumInstructions_ = n >= 1 && n < 1e9 ? static_cast<uint64_t>(n) : 10000;
    return quantumInstructions_;
}

void Cluster::programFailed()
{
    if (!exited_)
        endRun();
}

// Every core stops and the run ends.
void Cluster::endRun()
{
    exited_ = true;
    for (auto& c : cores_)
        if (c->wake)
            c->wake->notify();
    if (!controlPort().quit.isUnbound())
        controlPort().quit();
    else if (scheduler_)
        scheduler_->stopRequest();
}

void Cluster::programExited(uint32_t core, int32_t code)
{
    if (exited_)
        return;
    // The run's exit code is the highest one reported, so a negative code would lose to a run
    // without errors: it goes as the host's exit status shows it (-1 as 255), and as 1 where
    // that low byte is 0.
    const int32_t status = code >= 0 ? code : (code & 0xFF) ? (code & 0xFF) : 1;
    reportExitCode(status, getName() + ".core" + std::to_string(core));
    writeExitDump(core, code);
    endRun();
}

// Test switch QELCTMODEL_EXIT_DUMP=PATH,LOW,HIGH: at a program's exit its core's registers and
// a checksum of memory [LOW, HIGH] go to PATH, in the differential driver's format.
void Cluster::writeExitDump(uint32_t core, int32_t code)
{
    std::string spec;
    if (!mn::readEnvironmentVariable("QELCTMODEL_EXIT_DUMP", spec) || !cores_[core]->program)
        return;
    std::string path;
    uint64_t low = 0, high = 0;
    if (!qelct::parseExitDump(spec, path, low, high))
        return;
    struct Reader
    {
        Cluster* cluster;
        DirectMemory page;
        static uint8_t byte(void* self, uint64_t a)
        {
            Reader& r = *static_cast<Reader*>(self);
            if (!(r.page.pointer && r.page.low <= a && a <= r.page.high) &&
                !(r.cluster->busDirect(a, r.page) && r.page.readable)) {
                r.page = DirectMemory();
                uint64_t v = 0;
                r.cluster->busRead(a, 1, v);
                return static_cast<uint8_t>(v);
            }
            return r.page.pointer[a - r.page.low];
        }
    } reader{this, DirectMemory()};
    const std::string text =
        exitReport(cores_[core]->program->program(), code, low, high, &Reader::byte, &reader);
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
}

uint64_t Cluster::coreRegister(uint32_t core, uint32_t reg) const
{
    const Core& c = *cores_[core];
    if (c.program && c.program->running())
        return c.program->program().readRegister(reg);
    const auto held = c.heldRegisters.find(reg);
    if (held != c.heldRegisters.end())
        return held->second;
    // A core that has not started this run yet reads as it will start (a debugger connecting
    // before the first instant sees the entry); one whose run has ended reads 0.
    if (c.program && !c.halted)
        return c.program->program().resetValue(reg, entry_);
    return 0;
}

void Cluster::setCoreRegister(uint32_t core, uint32_t reg, uint64_t value)
{
    Core& c = *cores_[core];
    if (c.program && c.program->running())
        c.program->program().writeRegister(reg, value);
    else if (reg != 0) // x0 stays zero
        c.heldRegisters[reg] = value;
}

void Cluster::resetInput(int32_t index, mn::Signal::State state)
{
    Core& core = *cores_[static_cast<uint32_t>(index) / kResetInputs];
    const uint32_t bit = 1u << (static_cast<uint32_t>(index) % kResetInputs);
    const bool wasHeld = core.heldMask != 0;
    if (state == mn::Signal::Set)
        core.heldMask |= bit;
    else
        core.heldMask &= ~bit;
    if (!wasHeld && core.heldMask) {
        ++core.generation;
        core.started = false;
        // The core starts over: its breakpoints' ignored hits are counted afresh.
        if (core.debug)
            core.debug->clearBreakpointHits();
    }
    if (wasHeld != (core.heldMask != 0) && core.wake)
        core.wake->notify();
}

// The cluster's own reset (a system reset reaches it through the power controller) takes the
// private window's software interrupts: the secondary cores released after it wait to be
// started again, as at power-on, instead of starting at once on a request made before it, while
// core 0's startup code has not run yet. A request made after it still starts them. A core's
// own reset leaves its software interrupt as it was.
void Cluster::clusterReset(mn::Signal::State state)
{
    // mtime starts again from 0 where the cluster leaves its reset.
    if (state != mn::Signal::Set) {
        if (inClusterReset_ && scheduler_)
            clockEpoch_ = scheduler_->getCurrentSimulatedTime(uintptr_t(0));
        inClusterReset_ = false;
        return;
    }
    inClusterReset_ = true;
    for (auto& core : cores_) {
        core->msip = false;
        core->msipAt = 0;
        if (core->program)
            core->program->updateLines();
    }
}

void Cluster::deliver(int32_t c, uint32_t, bool pending)
{
    Core& core = *cores_[static_cast<uint32_t>(c)];
    if (programMode_) {
        core.external = pending;
        if (core.program)
            core.program->updateLines();
        if (core.wake)
            core.wake->notify();
        return;
    }
    if (!pending)
        return;
    core.pending = true;
    if (core.wake)
        core.wake->notify();
}

void Cluster::coreHalted()
{
    for (uint32_t c = 0; c < numCores_; ++c)
        if (script_.cores[c].present && !cores_[c]->halted)
            return;
    if (!stopOnHalt_)
        return;
    // Ending the run is the platform's: it passes quit up to the export layer.
    if (!controlPort().quit.isUnbound())
        controlPort().quit();
    else if (scheduler_)
        scheduler_->stopRequest();
}

pv::Tx_Result Cluster::read(int32_t, pv::ReadTransaction tx)
{
    std::memset(tx.getData(), 0, tx.getAccessByteWidth());
    return pv::Tx_Result::OK;
}

} // namespace qelct
