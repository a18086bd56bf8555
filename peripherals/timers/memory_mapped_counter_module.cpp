#include "peripherals/timers/memory_mapped_counter_module.h"

#include "framework/registry/ca_vantor_interface.h"
#include "framework/params/params.h"
#include "framework/component/simulation_context.h"
#include "gen/simcontrol/clock_timer.h"
#include "peripherals/common/register_access.h"
#include "peripherals/timers/memory_mapped_counter_module_debug.h"
#include "peripherals/timers/realtime_clock_timer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace {

using kt_peripherals::loadLittleEndian;
using kt_peripherals::storeLittleEndian;

const uint32_t kCNTCR = 0x000, kCNTSR = 0x004, kCNTCV_LO = 0x008, kCNTCV_HI = 0x00C, kCNTSCR = 0x010,
               kCNTID = 0x01C, kCNTFID0 = 0x020, kCNTENCR = 0x0C0, kCNTSAMPVAL_L = 0x0C8, kCNTSAMPVAL_U = 0x0CC,
               kCNTINCR = 0x0D0, kFirstId = 0xFD0, kLastId = 0xFFC;
const uint32_t kEN = 1u << 0, kSCEN = 1u << 2, kFCREQ0 = 1u << 8;
// Targets kept per kind of update. Past it the latest goes: every client asks again for what it
// still waits for whenever an update comes, and an earlier target always comes first.
const size_t kMaxWaitingTargets = 1024;

bool isIdentification(uint32_t offset) { return offset >= kFirstId && offset <= kLastId && (offset & 3) == 0; }
bool isAdditional(uint32_t offset) { return offset >= kCNTENCR && offset <= kCNTINCR; }

} // namespace

// ---------------------------------------------------------------- construction

MemoryMappedCounterModule::MemoryMappedCounterModule(const std::string& instanceName, mn::SimulationContext* context,
                                                     const mn::Params& params)
    : mn::Component(instanceName, context), controlInterface_(*this), readInterface_(*this)
{
    readParameters(params);
    traceUnknown_.declareFields();
    buildDebugAdapters(instanceName, context, params);
    CNTFID0 = config_.base_frequency;

    publishPort("pvbus_control_s", &pvbus_control_s);
    publishPort("pvbus_read_s", &pvbus_read_s);
    publishPort("clk_in", &clk_in);
    publishPort("cntvalueb", &cntvalueb);
    publishPort("counter_reset", &counter_reset);
    pvbus_control_s.init(context, 0, "pvbus_control_s", 0x1000, &controlInterface_, this, false,
                         pv::slave_config_t(), nullptr);
    pvbus_read_s.init(context, 0, "pvbus_read_s", 0x1000, &readInterface_, this, false, pv::slave_config_t(),
                      nullptr);

    buildSubTimers(instanceName, context);

    cntvalueb.getCounterValue.bindBehaviour<&MemoryMappedCounterModule::getCounterValue>(this);
    cntvalueb.requestSignalUpdate.bindBehaviour<&MemoryMappedCounterModule::requestSignalUpdate>(this);
    cntvalueb.requestEventUpdate.bindBehaviour<&MemoryMappedCounterModule::requestEventUpdate>(this);
    counter_reset.setValue.bindBehaviour<&MemoryMappedCounterModule::counterResetSignal>(this);
    controlPort().init.bindBehaviour<&MemoryMappedCounterModule::controlInit>(this);
    controlPort().reset.bindBehaviour<&MemoryMappedCounterModule::controlReset>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    CNTID = config_.has_counter_scaling ? 1 : 0;
}

MemoryMappedCounterModule::~MemoryMappedCounterModule()
{
    // The sub-timers call back into this module: they go first.
    for (auto& t : hostTimers_)
        t.reset();
    for (auto& t : clockTimers_)
        t.reset();
    if (zumo_)
        removeZumoTarget("");
    vantor_.reset();
    zumo_.reset();
}

void MemoryMappedCounterModule::readParameters(const mn::Params& params)
{
    Config& c = config_;
    mn::ParameterLookup(params, "non_arch_start_at_default").getBool(c.non_arch_start_at_default);
    mn::ParameterLookup(params, "base_frequency").getU32(c.base_frequency);
    mn::ParameterLookup(params, "use_real_time").getBool(c.use_real_time);
    mn::ParameterLookup(params, "non_arch_fixed_frequency").getU32(c.non_arch_fixed_frequency);
    mn::ParameterLookup(params, "cntcidr0123_C").getU32(c.cntcidr0123_C);
    mn::ParameterLookup(params, "cntpidr0123_C").getU32(c.cntpidr0123_C);
    mn::ParameterLookup(params, "cntpidr4567_C").getU32(c.cntpidr4567_C);
    mn::ParameterLookup(params, "cntcidr0123_R").getU32(c.cntcidr0123_R);
    mn::ParameterLookup(params, "cntpidr0123_R").getU32(c.cntpidr0123_R);
    mn::ParameterLookup(params, "cntpidr4567_R").getU32(c.cntpidr4567_R);
    mn::ParameterLookup(params, "readonly_is_WI").getBool(c.readonly_is_WI);
    mn::ParameterLookup(params, "diagnostics").getU32(c.diagnostics);
    mn::ParameterLookup(params, "has_counter_scaling").getBool(c.has_counter_scaling);
    mn::ParameterLookup(params, "has_additional_registers").getBool(c.has_additional_registers);
}

void MemoryMappedCounterModule::buildDebugAdapters(const std::string& instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
{
    zumo_.reset(new MemoryMappedCounterModuleZumo(*this, context));
    zumo_->setTargetInfo(*kt_peripherals::describedOnce<MemoryMappedCounterModuleDescription>().entry(), params);
    zumo_->getComponentTrace().addTraceSource(&traceUnknown_);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    // Without an instance debug transport the module has no instance there.
    if (context != nullptr && mn::getVantorInterface(context->getGlobalInterface()) != nullptr)
        vantor_.reset(new MemoryMappedCounterModuleVantor(*this, context, getFullName()));
}

void MemoryMappedCounterModule::buildSubTimers(const std::string& instanceName, mn::SimulationContext* context)
{
    static const char* const kClockSuffix[3] = {".timer", ".signalTimer", ".eventTimer"};
    static const char* const kHostSuffix[3] = {".timer_realtime", ".signalTimer_realtime", ".eventTimer_realtime"};
    for (int i = 0; i < 3; ++i)
        clockTimers_[i].reset(new mn::ClockTimer64(instanceName + kClockSuffix[i], context));
    for (int i = 0; i < 3; ++i)
        hostTimers_[i].reset(new RealtimeClockTimer(instanceName + kHostSuffix[i], context));
    for (int i = 0; i < 3; ++i)
        clk_in.connect(&clockTimers_[i]->clk_in);

    clockTimers_[0]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::mainExpired>(this);
    clockTimers_[1]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::signalExpired>(this);
    clockTimers_[2]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::eventExpired>(this);
    hostTimers_[0]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::mainExpired>(this);
    hostTimers_[1]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::signalExpired>(this);
    hostTimers_[2]->timer_callback.signal.bindBehaviour<&MemoryMappedCounterModule::eventExpired>(this);
    for (int i = 0; i < 3; ++i)
        internalControlPort().connect(&clockTimers_[i]->controlPort());
    for (int i = 0; i < 3; ++i)
        internalControlPort().connect(&hostTimers_[i]->controlPort());

    SubTimer* mine[3] = {&main_, &signalTimer_, &eventTimer_};
    for (int i = 0; i < 3; ++i) {
        if (config_.use_real_time)
            mine[i]->host = hostTimers_[i].get();
        else
            mine[i]->clock = clockTimers_[i].get();
    }
    signal_.timer = &signalTimer_;
    signal_.callback = &cntvalueb.signalUpdate;
    event_.timer = &eventTimer_;
    event_.callback = &cntvalueb.eventUpdate;
}

// ---------------------------------------------------------------- sub-timers and queues

bool MemoryMappedCounterModule::SubTimer::set(uint64_t ticks) { return clock ? clock->set(ticks) : host->set(ticks); }
void MemoryMappedCounterModule::SubTimer::cancel() { clock ? clock->cancel() : host->cancel(); }
bool MemoryMappedCounterModule::SubTimer::isSet() { return clock ? clock->isSet() : host->isSet(); }
uint64_t MemoryMappedCounterModule::SubTimer::remaining() { return clock ? clock->remaining() : host->remaining(); }

MemoryMappedCounterModule::Snapshot::Snapshot(MemoryMappedCounterModule& m)
    : m_(m), value_(m.snapshot_), held_(m.snapshotHeld_)
{
    const uint64_t c = m.runningCount();
    m.snapshot_ = c;
    m.snapshotHeld_ = true;
}

MemoryMappedCounterModule::Snapshot::~Snapshot()
{
    m_.snapshot_ = value_;
    m_.snapshotHeld_ = held_;
}

// ---------------------------------------------------------------- counting

bool MemoryMappedCounterModule::isRunning() { return main_.isSet(); }

bool MemoryMappedCounterModule::scalingApplies() const
{
    return config_.has_counter_scaling && (CNTCR & kSCEN) != 0 && appliedScale_ != kUnitScale;
}

uint64_t MemoryMappedCounterModule::scaled(uint64_t raw) const
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(appliedScale_) * raw) >> 24);
}

uint64_t MemoryMappedCounterModule::runningCount()
{
    if (!main_.isSet())
        return storedCount_;
    if (snapshotHeld_)
        return snapshot_;
    const uint64_t raw = ~main_.remaining();
    return scalingApplies() ? scaled(raw) : raw;
}

uint64_t MemoryMappedCounterModule::currentCount()
{
    if (!main_.isSet())
        return storedCount_;
    return std::max(runningCount(), floor_);
}

uint64_t MemoryMappedCounterModule::ticksUntil(uint64_t target)
{
    if (!scalingApplies()) {
        const uint64_t c = runningCount();
        return target > c ? target - c : 0;
    }
    // The scale multiplies the raw count: the raw count that first reaches the target, less
    // the raw count now.
    if (appliedScale_ == 0)
        return ~uint64_t(0);
    const unsigned __int128 need =
        ((static_cast<unsigned __int128>(target) << 24) + appliedScale_ - 1) / appliedScale_;
    if (need > ~uint64_t(0))
        return ~uint64_t(0);
    const uint64_t raw = ~main_.remaining();
    return need > raw ? static_cast<uint64_t>(need) - raw : 0;
}

void MemoryMappedCounterModule::notify(UpdateQueue& q)
{
    if (mn::hasListener(*q.callback))
        (*q.callback)();
}

void MemoryMappedCounterModule::schedule(UpdateQueue& q)
{
    if (!main_.isSet() || q.inExpiry || q.empty())
        return;
    const uint64_t ticks = ticksUntil(q.top());
    if (ticks != ~uint64_t(0))
        q.timer->set(ticks);
}

void MemoryMappedCounterModule::request(UpdateQueue& q, uint64_t at)
{
    const uint64_t d = currentCount();
    if (d >= at) {
        notify(q);
        return;
    }
    // The sub-timer waits for the first target: a later one (a watchdog refreshed, a timer
    // parked far ahead again and again) leaves it as it is. Setting it again each time would
    // leave the kernel a cancelled notification per request, kept until its far time came.
    const bool first = q.empty() || at < q.top();
    q.push(at);
    if (q.targets.size() > kMaxWaitingTargets)
        q.targets.erase(std::prev(q.targets.end()));
    bool removed = false;
    while (!q.empty() && q.top() <= d) {
        q.pop();
        removed = true;
    }
    if (removed)
        notify(q);
    if (first || removed) {
        if (!q.inExpiry && q.timer->isSet())
            q.timer->cancel();
        schedule(q);
    }
}

uint64_t MemoryMappedCounterModule::expiry(UpdateQueue& q)
{
    Snapshot snapshot(*this);
    q.inExpiry = true;
    if (!q.empty()) {
        // A timer reading the count from within its update sees at least its target.
        floor_ = std::max(floor_, q.top());
        q.pop();
    }
    notify(q);
    const uint64_t d = currentCount();
    while (!q.empty() && q.top() <= d)
        q.pop();
    uint64_t next = 0;
    if (!q.empty() && main_.isSet()) {
        next = ticksUntil(q.top());
        if (next == ~uint64_t(0))
            next = 0;
        else if (next == 0)
            next = 1; // never 0 while a target waits: that would stop the sub-timer
    }
    q.inExpiry = false;
    return next;
}

uint64_t MemoryMappedCounterModule::mainExpired()
{
    // The count wrapped: another full period from 0.
    floor_ = 0;
    return ~uint64_t(0);
}

uint64_t MemoryMappedCounterModule::getCounterValue()
{
    Snapshot snapshot(*this);
    return currentCount();
}

void MemoryMappedCounterModule::requestSignalUpdate(uint64_t at)
{
    Snapshot snapshot(*this);
    if (config_.diagnostics >= 1) {
        std::printf("%s: cntvalueb_requestSignalUpdate(at=0x%" PRIx64 "),PhysicalCount 0x%" PRIx64 "\n",
                    getFullName().c_str(), at, currentCount());
        std::fflush(stdout);
    }
    request(signal_, at);
}

void MemoryMappedCounterModule::requestEventUpdate(uint64_t at)
{
    Snapshot snapshot(*this);
    request(event_, at);
}

void MemoryMappedCounterModule::start()
{
    if (mn::hasListener(cntvalueb.setEnabled))
        cntvalueb.setEnabled(true);
    if (!main_.isSet()) {
        main_.set(~storedCount_);
        storedCount_ = 0;
        schedule(signal_);
        schedule(event_);
    }
    enabled_ = true;
}

void MemoryMappedCounterModule::stop()
{
    if (mn::hasListener(cntvalueb.setEnabled))
        cntvalueb.setEnabled(false);
    if (main_.isSet()) {
        storedCount_ = currentCount();
        main_.cancel();
    }
    if (signalTimer_.isSet())
        signalTimer_.cancel();
    if (eventTimer_.isSet())
        eventTimer_.cancel();
    enabled_ = false;
}

void MemoryMappedCounterModule::sendFrequency()
{
    const uint64_t f = config_.non_arch_fixed_frequency != 0 ? config_.non_arch_fixed_frequency : CNTFID0;
    hostTimers_[0]->setFrequency(f);
    hostTimers_[2]->setFrequency(f);
    hostTimers_[1]->setFrequency(f);
}

// ---------------------------------------------------------------- reset and control

void MemoryMappedCounterModule::moduleReset()
{
    CNTFID0 = config_.base_frequency;
    CNTSR = 0;
    sendFrequency();
    writeCNTCR(0);
    storedCount_ = 0;
    floor_ = 0;
    if (config_.non_arch_start_at_default)
        writeCNTCR(kEN | kFCREQ0);
    snapshot_ = 0;
    snapshotHeld_ = false;
    CNTENCR = 0;
    CNTINCR = 0;
    appliedScale_ = kUnitScale;
}

void MemoryMappedCounterModule::controlInit()
{
    signal_.inExpiry = false;
    event_.inExpiry = false;
    storedCount_ = 0;
    floor_ = 0;
}

void MemoryMappedCounterModule::controlReset(int) { moduleReset(); }

void MemoryMappedCounterModule::counterResetSignal(mn::Signal::State state)
{
    if (state == mn::Signal::Set)
        moduleReset();
}

void MemoryMappedCounterModule::fireUnknown(const char* reason) { traceUnknown_.fire(reason); }

void MemoryMappedCounterModule::diagnostic(const std::string& text) { message(getFullName() + ": " + text, 1); }

void MemoryMappedCounterModule::traceUnknown_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Warning.UnknownBehaviour");
    if (!*GetDescription())
        setDescription("Behaviour is architecturally UNKNOWN.\nDISPLAY UNKNOWN behaviour triggered due to %{REASON}");
    if (GetNumFields() == 0)
        declareField<0>("REASON", "The reason for the UNKNOWN behaviour");
}

// ---------------------------------------------------------------- registers

uint32_t MemoryMappedCounterModule::identificationByte(uint32_t offset, Frame frame) const
{
    const uint32_t k = (offset - kFirstId) / 4; // CounterID0 to 11
    const bool c = frame == ControlFrame;
    const uint32_t words[3] = {c ? config_.cntpidr4567_C : config_.cntpidr4567_R,
                               c ? config_.cntpidr0123_C : config_.cntpidr0123_R,
                               c ? config_.cntcidr0123_C : config_.cntcidr0123_R};
    return (words[k / 4] >> (8 * (3 - k % 4))) & 0xFF;
}

std::pair<bool, uint64_t> MemoryMappedCounterModule::readRegister64(uint32_t offset, Frame frame)
{
    if ((frame == ControlFrame && offset == kCNTCV_LO) || (frame == ReadFrame && offset == 0x000))
        return {true, currentCount()};
    const std::pair<bool, uint32_t> r = readRegister32(offset, frame);
    return {r.first, r.second};
}

std::pair<bool, uint32_t> MemoryMappedCounterModule::readRegister32(uint32_t offset, Frame frame)
{
    if (isIdentification(offset))
        return {true, identificationByte(offset, frame)};
    if (frame == ReadFrame) {
        if (offset == 0x000)
            return {true, static_cast<uint32_t>(currentCount())};
        if (offset == 0x004)
            return {true, static_cast<uint32_t>(currentCount() >> 32)};
        return {false, 0};
    }
    switch (offset) {
    case kCNTCR: return {true, CNTCR};
    case kCNTSR: return {true, CNTSR};
    case kCNTCV_LO: return {true, static_cast<uint32_t>(currentCount())};
    case kCNTCV_HI: return {true, static_cast<uint32_t>(currentCount() >> 32)};
    case kCNTSCR: return {true, CNTSCR};
    case kCNTID: return {true, CNTID};
    case kCNTFID0: return {true, CNTFID0};
    default: break;
    }
    if (!isAdditional(offset))
        return {false, 0};
    if (!config_.has_additional_registers) {
        if (config_.diagnostics >= 3)
            diagnostic("Read : register @offset " + std::to_string(offset) + " not present");
        return {false, 0};
    }
    const uint64_t sample = currentCount() * CNTINCR;
    switch (offset) {
    case kCNTENCR: return {true, CNTENCR};
    case kCNTSAMPVAL_L: return {true, static_cast<uint32_t>(sample)};
    case kCNTSAMPVAL_U: return {true, static_cast<uint32_t>(sample >> 32)};
    case kCNTINCR: return {true, CNTINCR};
    default: return {false, 0};
    }
}

bool MemoryMappedCounterModule::writeControlRegister(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCNTCR:
        writeCNTCR(value);
        return true;
    case kCNTCV_LO:
        if (enabled_) {
            fireUnknown("a write to CNTCV_LO when counter is enabled");
            return false;
        }
        storedCount_ = (storedCount_ & ~uint64_t(0xFFFFFFFF)) | value;
        floor_ = 0;
        return true;
    case kCNTCV_HI:
        if (enabled_) {
            fireUnknown("a write to CNTCV_HI when counter is enabled");
            return false;
        }
        storedCount_ = (storedCount_ & 0xFFFFFFFFull) | (uint64_t(value) << 32);
        return true;
    case kCNTSCR:
        if (enabled_) {
            fireUnknown("a write to CNTSCR when counter is enabled");
            return false;
        }
        CNTSCR = value;
        return true;
    case kCNTFID0:
        writeCNTFID0(value);
        return true;
    default:
        break;
    }
    if (!isAdditional(offset))
        return false;
    if (!config_.has_additional_registers) {
        if (config_.diagnostics >= 3)
            diagnostic("Write : register @offset " + std::to_string(offset) + " not present");
        return false;
    }
    if (offset == kCNTENCR) {
        CNTENCR = value;
        return true;
    }
    if (offset == kCNTINCR) {
        writeCNTINCR(value);
        return true;
    }
    return false;
}

void MemoryMappedCounterModule::writeCNTCR(uint32_t value)
{
    const uint32_t v = config_.has_counter_scaling ? value : value & ~kSCEN;
    const uint32_t old = CNTCR;
    const bool wasScaled = scalingApplies();
    const uint32_t oldScale = appliedScale_;
    CNTCR = v;
    if (v & kFCREQ0)
        CNTSR |= kFCREQ0;
    if (v & kSCEN) {
        if (old & kEN)
            fireUnknown("changing CNTCR.SCEN while CNTCR.EN is set");
        appliedScale_ = CNTSCR;
    } else {
        appliedScale_ = kUnitScale;
    }
    // A new scale moves the count under the waiting targets: their sub-timers are set again.
    if ((v & kEN) && main_.isSet() && (wasScaled != scalingApplies() || oldScale != appliedScale_)) {
        for (UpdateQueue* q : {&signal_, &event_}) {
            if (!q->inExpiry && q->timer->isSet())
                q->timer->cancel();
            schedule(*q);
        }
    }
    if (v & kEN)
        start();
    else
        stop();
}

void MemoryMappedCounterModule::writeCNTFID0(uint32_t value)
{
    CNTFID0 = value;
    sendFrequency();
    // Host-time counting follows the new frequency: the waiting targets are reached at new times.
    if (config_.use_real_time && main_.isSet()) {
        for (UpdateQueue* q : {&signal_, &event_}) {
            if (!q->inExpiry && q->timer->isSet())
                q->timer->cancel();
            schedule(*q);
        }
    }
}

void MemoryMappedCounterModule::writeCNTINCR(uint32_t value)
{
    if ((value == 0 || (value & (value - 1)) != 0) && config_.diagnostics >= 3)
        diagnostic("The value programmed should be power of 2");
    CNTINCR = value & 0x1F;
}

void MemoryMappedCounterModule::writeWholeCount(uint64_t value)
{
    if (enabled_) {
        fireUnknown("a write to CNTCV when counter is enabled");
        return;
    }
    storedCount_ = value;
    floor_ = 0;
}

bool MemoryMappedCounterModule::parameterValue(uint64_t id, uint64_t& value) const
{
    const Config& c = config_;
    switch (id) {
    case 0: value = c.non_arch_start_at_default; return true;
    case 1: value = c.base_frequency; return true;
    case 2: value = c.use_real_time; return true;
    case 3: value = c.non_arch_fixed_frequency; return true;
    case 4: value = c.cntcidr0123_C; return true;
    case 5: value = c.cntpidr0123_C; return true;
    case 6: value = c.cntpidr4567_C; return true;
    case 7: value = c.cntcidr0123_R; return true;
    case 8: value = c.cntpidr0123_R; return true;
    case 9: value = c.cntpidr4567_R; return true;
    case 10: value = c.readonly_is_WI; return true;
    case 11: value = c.diagnostics; return true;
    case 12: value = c.has_counter_scaling; return true;
    case 13: value = c.has_additional_registers; return true;
    default: return false;
    }
}

void MemoryMappedCounterModule::describeRegisters(MemoryMappedCounterModuleDebug& sink) const
{
    sink.beginControlFrameGroup("CNTControlBase", "");
    sink.addRegister("CNTCR", kCNTCR, 32, "Counter Control Register", "");
    sink.addRegister("CNTSR", kCNTSR, 32, "Counter Status Register", "r");
    sink.addRegister("CNTCV_LO", kCNTCV_LO, 32, "Count Value register, lower 32 bits", "");
    sink.addRegister("CNTCV_HI", kCNTCV_HI, 32, "Count Value register, higher 32 bits", "");
    sink.addRegister("CNTSCR", kCNTSCR, 32, "Counter Scale Register", "");
    sink.addRegister("CNTID", kCNTID, 32, "Counter Identification Register", "r");
    sink.addRegister("CNTFID0", kCNTFID0, 32, "Counter Frequency ID", "");
    for (uint32_t k = 0; k < 12; ++k)
        sink.addRegister("CounterID" + std::to_string(k), kFirstId + 4 * k, 32,
                         "Counter ID registers " + std::to_string(k), "r");
    sink.addRegister("CNTENCR", kCNTENCR, 32, "Counter Enable Control Register", "");
    sink.addRegister("CNTSAMPVAL_L", kCNTSAMPVAL_L, 32, "Counter Sample Counter Lower Value Register", "r");
    sink.addRegister("CNTSAMPVAL_U", kCNTSAMPVAL_U, 32, "Counter Sample Counter Upper Value Register", "r");
    sink.addRegister("CNTINCR", kCNTINCR, 32, "Counter Increment Register", "");
    sink.beginReadFrameGroup("CNTReadBase", "");
    sink.addRegister("CNTCV_LO", 0x000, 32, "Count Value register, lower 32 bits", "r");
    sink.addRegister("CNTCV_HI", 0x004, 32, "Count Value register, higher 32 bits", "r");
    for (uint32_t k = 0; k < 12; ++k)
        sink.addRegister("CounterID" + std::to_string(k), kFirstId + 4 * k, 32,
                         "Counter ID registers " + std::to_string(k), "r");
}

// ---------------------------------------------------------------- bus frames

pv::Tx_Result MemoryMappedCounterModule::ControlInterface::read(int32_t, pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    if (width == 0 || (address & (width - 1)) != 0)
        return pv::Tx_Result::ABORT;
    if (!kt_peripherals::isRegisterWidth(width))
        return pv::Tx_Result::OK;
    Snapshot snapshot(module_);
    const uint64_t v = module_.readRegister64(static_cast<uint32_t>(address & 0xFFC), ControlFrame).second;
    if (width == 8)
        storeLittleEndian(tx.getData(), v, 8);
    else
        storeLittleEndian(tx.getData(), static_cast<uint32_t>(v) >> (8 * (address & 3)), width);
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::ControlInterface::write(int32_t, pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t address = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    Snapshot snapshot(module_);
    if (width == 8 && address == kCNTCV_LO) {
        module_.writeWholeCount(loadLittleEndian(tx.getData(), 8));
        return pv::Tx_Result::OK;
    }
    if (width != 4 || (address & 3) != 0)
        return pv::Tx_Result::ABORT;
    module_.writeControlRegister(address, static_cast<uint32_t>(loadLittleEndian(tx.getData(), 4)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::ReadInterface::read(int32_t, pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress() & 0xFFF;
    if (width == 8) {
        // Only a whole, aligned doubleword is a 64-bit register read.
        if ((address & 7) != 0)
            return pv::Tx_Result::ABORT;
        Snapshot snapshot(module_);
        storeLittleEndian(tx.getData(), module_.readRegister64(static_cast<uint32_t>(address), ReadFrame).second, 8);
        return pv::Tx_Result::OK;
    }
    if (width != 1 && width != 2 && width != 4)
        return pv::Tx_Result::OK;
    Snapshot snapshot(module_);
    const uint32_t v = module_.readRegister32(static_cast<uint32_t>(address & ~uint64_t(3)), ReadFrame).second;
    // Bytes past the end of the register read as 0.
    const unsigned lane = static_cast<unsigned>(address & 3);
    storeLittleEndian(tx.getData(), uint64_t(v) >> (8 * lane), width);
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedCounterModule::ReadInterface::write(int32_t, pv::WriteTransaction)
{
    return module_.config().readonly_is_WI ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
}

// ---------------------------------------------------------------- factory

void MemoryMappedCounterModuleDescription::describe()
{
    setPeripheral("MemoryMappedCounterModule", "Memory Mapped Counter Module for Generic Timers", nullptr);
    const int64_t u32 = 0xFFFFFFFFll;
    addBoolParameter("non_arch_start_at_default", false, false,
                     "Firmware is expected to enable the timer at boot time. However, turning this parameter on is "
                     "a model-specific way of enabling the counter module out of reset.",
                     0);
    addIntParameter("base_frequency", 0, u32, 100000000, false, "Reset value for CNTFID0, base frequency in Hz", 1);
    addBoolParameter("use_real_time", false, false,
                     "**Deprecated, this parameter will be removed in future versions** Update the Generic Timer "
                     "counter at a real-time base frequency instead of simulator time",
                     2);
    addIntParameter("non_arch_fixed_frequency", 0, u32, 0, false,
                    "If set, ignore CNTFID0 and instead use this frequency in Hz", 3);
    addIntParameter("cntcidr0123_C", 0, u32, 0, false, "Values to be returned for control-frame CIDR registers", 4);
    addIntParameter("cntpidr0123_C", 0, u32, 0, false, "Values to be returned for control-frame PIDR registers 0-3",
                    5);
    addIntParameter("cntpidr4567_C", 0, u32, 0, false, "Values to be returned for control-frame PIDR registers 4-7",
                    6);
    addIntParameter("cntcidr0123_R", 0, u32, 0, false, "Values to be returned for read-frame CIDR registers", 7);
    addIntParameter("cntpidr0123_R", 0, u32, 0, false, "Values to be returned for read-frame PIDR registers 0-3", 8);
    addIntParameter("cntpidr4567_R", 0, u32, 0, false, "Values to be returned for read-frame PIDR registers 4-7", 9);
    addBoolParameter("readonly_is_WI", false, false, "Ignore (rather than failing) on writes to read-frame", 10);
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 11);
    addBoolParameter("has_counter_scaling", false, false, "Implements QELv8.4 generic counter scaling (FEAT_CNTSC).",
                     12);
    addBoolParameter("has_additional_registers", false, false, "Implements additional REFCLK CNT control registers",
                     13);
}

mn::ComponentFactory* MemoryMappedCounterModule_GetFactory() { return new MemoryMappedCounterModuleComponentFactory(); }
