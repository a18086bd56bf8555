#include "outside/qelctmodel/cluster.h"

#include "framework/params.h"

#include <systemc>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qelct {

namespace {

const char* const kInterruptOutputs[] = {"CNTHPIRQ", "CNTHPSIRQ", "CNTHVSIRQ", "CNTPNSIRQ", "CNTPSIRQ",
                                         "CNTVIRQ",  "commirq",   "ctidbgirq", "pmuirq",    "vcpumntirq"};
const char* const kResetInputNames[] = {"cpuporeset", "reset", "presetdbg", "external_trace_reset", "trace_unit_reset"};

std::string readFile(const std::string& path)
{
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
    mn::v1_scheduler::ThreadSignal* wake = nullptr;
    mn::v1_scheduler::SchedulerThread* thread = nullptr;
    std::unique_ptr<Runner> runner;

    void dropTrigger(uint32_t) {}
    void ignoreSignal(mn::Signal::State) {}
};

class Cluster::Runner : public mn::v1_scheduler::SchedulerRunnable
{
public:
    Runner(Cluster& cluster, Core& core) : cluster_(cluster), core_(core), name_(cluster.getName() + ".core" + std::to_string(core.index)) {}
    const char* getName() override { return name_.c_str(); }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool getThreadProperty(int, uint64_t*) override { return false; }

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
        if (!core_.standbywfi.setValue.isUnbound())
            core_.standbywfi.setValue(mn::Signal::Set);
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
        if (!core_.standbywfi.setValue.isUnbound())
            core_.standbywfi.setValue(mn::Signal::Clear);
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

Cluster::Cluster(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    numCores_ = static_cast<uint32_t>(mn::getParameterIntInRange(params, "NUM_CORES", 1, 1, 4));
    stopOnHalt_ = mn::getParameterBoolOr(params, "stop_on_halt", true);
    expectFailureHalts_ = mn::getParameterBoolOr(params, "expect_failure_halts", true);
    ticksPerCommand_ = static_cast<uint64_t>(mn::getParameterIntInRange(params, "ticks_per_command", 1, 0, 1000000));
    const std::string path = mn::getParameterTextOr(params, "script_file", "");
    if (!path.empty()) {
        std::string why;
        if (!parseScript(readFile(path), script_, why))
            throw std::runtime_error("core script '" + path + "' " + why);
    }

    // Trace plug-ins find the cluster's messages through its debug map.
    messages_.reset(new ScriptMessages(getFullName()));
    addZumoTarget("", messages_.get());
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    event_.setValue.bindBehaviour(this, &Cluster::ignoreSignal);
    l2reset_.setValue.bindBehaviour(this, &Cluster::ignoreSignal);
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
        core.niden.setValue.bindBehaviour(&core, &Core::ignoreSignal);
        core.dbgen.setValue.bindBehaviour(&core, &Core::ignoreSignal);
        publishPortIndexed("niden", &core.niden, c);
        publishPortIndexed("dbgen", &core.dbgen, c);
    }
    controlPort().init.bindBehaviour(this, &Cluster::init);
}

Cluster::~Cluster()
{
    removeZumoTarget("");
    // The scheduler's threads are the scheduler's; the runnables they point to go with the
    // component, after the simulation has ended.
}

uint64_t Cluster::executed(uint32_t core) const { return cores_[core]->executed; }
uint32_t Cluster::runState(uint32_t core) const { return cores_[core]->state; }

void Cluster::init()
{
    scheduler_ = mn::findSchedulerInterface(getSimulationContext());
    if (!scheduler_)
        return;
    for (uint32_t c = 0; c < numCores_; ++c) {
        Core& core = *cores_[c];
        if (!script_.cores[c].present || core.thread)
            continue;
        core.wake = scheduler_->createThreadSignal((getName() + ".core" + std::to_string(c) + ".wake").c_str());
        core.runner.reset(new Runner(*this, core));
        core.thread = scheduler_->createThread(core.runner->getName(), core.runner.get());
        if (core.thread)
            core.thread->start();
    }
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
    if (!wasHeld && core.heldMask)
        ++core.generation;
    if (wasHeld != (core.heldMask != 0) && core.wake)
        core.wake->notify();
}

void Cluster::deliver(int32_t c, uint32_t, bool pending)
{
    Core& core = *cores_[static_cast<uint32_t>(c)];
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
