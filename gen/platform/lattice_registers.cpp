/*
 * Serves a 64 KiB register window for an interconnect, decoded as 4 KiB regions for control and
 * ID, slave interface, cycle counter and event counter registers. Bus accesses are checked for
 * shape and memory type, then dispatched by region; override, snoop and error registers pass
 * through to controlInterface_, while QoS values and counter state are held here. The cycle count
 * is worked out from scheduler time on demand, and a timer wakes only to catch its wrap. Event
 * counters attach to published sources only while both they and the monitor are enabled. A reset
 * must clear the registers and then obtain the control interface, without which the pass-through
 * registers read zero.
 */
#include "gen/platform/lattice_registers.h"

#include "bus/print_downstream_request.h"
#include "framework/text/number_text.h"
#include "framework/component/scheduler_access.h"
#include "gen/platform/port_wiring.h"
#include "gen/simcontrol/clock_components.h"
#include "trace/component_trace.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Control and ID registers (region 0).
const uint32_t kControlOverride = 0x000, kSpeculationControl = 0x004, kSecureAccess = 0x008, kStatus = 0x00C,
               kImpreciseError = 0x010, kPerformanceMonitorControl = 0x100;
// Slave interface registers.
const uint32_t kSnoopControl = 0x000, kShareableOverride = 0x004, kReadQoS = 0x100, kWriteQoS = 0x104,
               kQoSControl = 0x10C, kMaxOT = 0x110, kTargetLatency = 0x130, kLatencyRegulation = 0x134,
               kQoSRange = 0x138;
// Slave interfaces with a shareable override and a Max OT register.
const uint32_t kFullSlaveInterfaces = 3;

std::string hex32(uint32_t v)
{
    std::ostringstream s;
    mn::writeHex32(s, v);
    return s.str();
}

std::string hex64(uint64_t v)
{
    std::ostringstream s;
    mn::writeHex64(s, v);
    return s.str();
}

bool deviceOrStronglyOrdered(const pv::MemoryAttributes& a) { return a.innerType() <= 1 || a.outerType() <= 1; }

// A register's value as the four bytes of a little-endian word.
inline void putWord(uint8_t* data, uint32_t v)
{
    data[0] = static_cast<uint8_t>(v);
    data[1] = static_cast<uint8_t>(v >> 8);
    data[2] = static_cast<uint8_t>(v >> 16);
    data[3] = static_cast<uint8_t>(v >> 24);
}

// The text numbers chosen in the switches of readSlave and writeSlave index this table, from 0 for
// read QoS to 6 for the QoS range, so its order has to change together with both of them.
const char* const kSlaveReadTexts[] = {" - Read Channel QoS Value Override : ", " - Write Channel QoS Value Override : ",
                                       " - QoS Control Register : ",           " - Max OT Register : ",
                                       " - Target Latency Register : ",        " - Latency Regulation Register : ",
                                       " - QoS Range Register : "};
// Indexed by register offset / 4: offset 0x000 takes entry 0 and 0x00C takes entry 3. The order
// therefore follows the register layout.
const char* const kCounterTexts[] = {" - Event Select Register : ", " - Count Register : ",
                                     " - Count Control Register : ", " - Overflow Flag Status Register : "};

} // namespace

// One performance counter: counts the events of the source its event number selects while it and
// the performance monitor are both enabled. It watches its source only while it counts; otherwise
// it holds its count.
class Component_LatticeRegisters::EventCounter : public mn::EventCounter
{
public:
    // The index is this counter's position in the owner's eventCounters_; it is handed back on
    // overflow so that the owner can find the counter again. The owner must outlive it.
    EventCounter(Component_LatticeRegisters& owner, uint32_t index) : owner_(owner), index_(index) {}
    // A source being watched was given a pointer to this object, so the counter has to leave the
    // source before it is destroyed.
    ~EventCounter() override { detach(); }

    // The flag and the notice to the interconnect are the owner's business; the counter only says
    // which one it is.
    void overflow() override { owner_.counterOverflowed(index_); }

    uint32_t count() const { return getValue(); }
    // The count becomes v; while watching, the source aims at the new wrap.
    void setCount(uint32_t v)
    {
        // While attached, the count is relative to the source, so two values are set: v as the
        // start and the source's present total as the base. With the source at 500 events and v =
        // 10, start becomes 10 and base 500. The source must then recompute its next target, since
        // the distance to the wrap has changed.
        EventSourceBase* s = getSource();
        if (s) {
            setStartValue(v);
            setBaseCount(s->getEventCount());
            s->updateNextCounterTarget();
        } else {
            // With no source attached the stored value is the count itself, and follow() uses it
            // as the start value when counting begins.
            setStoredValue(v);
        }
    }
    // The source selected (or null) and whether the counter counts now; the count carries over.
    void follow(mn::EventSourceBase* selected, bool counting)
    {
        // A counter that must not count is treated like one without a source: both cases want
        // null, and so end up detached.
        mn::EventSourceBase* want = counting ? selected : nullptr;
        // Nothing to change when the wanted source is already attached. This makes repeated calls
        // harmless, and a running counter is not disturbed by them.
        if (want == getSource())
            return;
        // The old source has to be left before the stored value is read below, as that value is
        // where the new source continues from.
        detach();
        if (want) {
            setStartValue(getStoredValue());
            want->addCounterObserver(this);
            want->updateNextCounterTarget();
        }
    }
    void detach()
    {
        // Does nothing when no source is attached, so it may be called at any time. After the
        // removal the source picks its next target again, because the old one may have been this
        // counter's wrap.
        if (EventSourceBase* s = getSource()) {
            s->removeCounterObserver(this);
            s->updateNextCounterTarget();
        }
    }

    // Indexes eventSources_ directly, so that table needs a slot for every value from 0 to 255.
    // Zero after a reset, which selects source 0.
    uint8_t eventSelect = 0;
    // Holds only bit 0, the counter's own enable; counting also needs bit 0 of the performance
    // monitor control.
    uint32_t countControl = 0;
    // Sticky: set when the counter overflows, and kept until a 1 is written to bit 0 of its
    // register or a reset clears it.
    uint32_t overflowFlag = 0;

private:
    using EventSourceBase = mn::EventSourceBase;
    Component_LatticeRegisters& owner_;
    uint32_t index_;
};

Component_LatticeRegisters::Component_LatticeRegisters(const char* instanceName, mn::SimulationContext* context,
                                                         const mn::Params& params)
    : GeneratedComponent(LatticeRegisters_description, instanceName, context, params)
{
    device_.setName("device");
    device_.setParent(this);
    // The counters are created before construct() because resetRegisters and behaviour_terminate
    // use them without a null test.
    for (uint32_t c = 0; c < kEventCounters; ++c)
        eventCounters_[c].reset(new EventCounter(*this, c));
    construct(true);
    // logLevel_ is a cached copy of a parameter, so it is loaded once the base class has been
    // constructed.
    refreshLogLevel();
}

Component_LatticeRegisters::~Component_LatticeRegisters()
{
    // Destroyed by hand while the rest of the object is still whole: each counter's destructor
    // detaches it from its source, and each holds a reference to this component.
    for (auto& c : eventCounters_)
        c.reset();
    releaseTraceSources();
}

mn::ZumoBase* Component_LatticeRegisters::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_LatticeRegisters_Zumo(this, engine);
}

// Applied to the parameters of sub-instance k before use; only the bus slave is touched. The size
// matches the decoding in readRegister and registerWrite: four region bits and twelve offset bits,
// 16 * 4096 = 65536. The name is compared as a std::string so that the characters are compared and
// not the pointers.
void Component_LatticeRegisters::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    // The bus slave spans the 64 KiB register window, whatever was given for it.
    if (std::string(description().subInstances[k].name) == "busslave")
        mn::ParameterValue(child, "size").assign(int64_t(65536));
}

void Component_LatticeRegisters::bindPortBehaviours()
{
    // Ports are found by name and cast without a check, so each name here must belong to a port of
    // exactly the type it is cast to.
    static_cast<EventBus_39*>(portObject("event_bus_s"))
        ->publishEventSource.bindBehaviour(this, &Component_LatticeRegisters::publishEventSource);
    static_cast<TimerCallback_39*>(portObject("timer_callback_handler"))
        ->signal.bindBehaviour(this, &Component_LatticeRegisters::cycleTimerExpired);
    static_cast<Signal_39*>(portObject("reset_in"))
        ->setValue.bindBehaviour(this, &Component_LatticeRegisters::resetInput);
    // Bound at compile time: a register read calls busRead itself, not through a member pointer.
    device_.read.bindBehaviour<&Component_LatticeRegisters::busRead>(this);
    // Debug accesses run the same functions as ordinary ones, so they meet the same checks, fire
    // the same traces and have the same side effects on registers.
    device_.debugRead.bindBehaviour<&Component_LatticeRegisters::busRead>(this);
    device_.write.bindBehaviour(this, &Component_LatticeRegisters::busWrite);
    device_.debugWrite.bindBehaviour(this, &Component_LatticeRegisters::busWrite);
}

void Component_LatticeRegisters::connectSubInstancePorts()
{
    // The timer is required and its absence throws below. The divider and the scheduler may be
    // null: dividedClockPeriod then returns 0 and the cycle count stands still.
    clockTimer_ = dynamic_cast<Component_ClockTimerThread*>(subInstance("clocktimer"));
    divider_ = dynamic_cast<mn::ClockDivider*>(subInstance("clockdivider"));
    scheduler_ = mn::findSchedulerInterface(getSimulationContext());
    if (clockTimer_ == nullptr)
        throw std::runtime_error(getFullName() + ": sub-instance 'clocktimer' is not a thread-backed clock timer");
    // The two internal ports are given names here so that the connections below can refer to them
    // as "self.device" and "self.clockdivider_rate".
    PortWiring w(*this, {{"device", &device_}, {"clockdivider_rate", &rateControl_}});
    w.connect("self.pvbus_s", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    // The clock reaches the timer through the divider, so a timer tick is a divided tick. That is
    // the same unit as cycleCount_, and lets ticksToWrap be passed to the timer unchanged.
    w.connect("self.clk", "clockdivider.clk_in");
    w.connect("clockdivider.clk_out", "clocktimer.clk_in");
    w.connect("clocktimer.timer_callback", "self.timer_callback_handler");
    w.connect("self.clockdivider_rate", "clockdivider.rate");
    w.finish();
}

// ---------------------------------------------------------------- life cycle

void Component_LatticeRegisters::clearRegisterState()
{
    // Runs from behaviour_reset, ahead of resetRegisters, and wipes more than that does: the
    // control interface, the flag beside it and the storage words are cleared only here. The reset
    // values that are not zero are put in afterwards by resetRegisters.
    stopCycleCounter();
    // From here until obtainControlInterface has run, haveControl() reports an access as coming
    // before initialisation.
    controlInterface_ = nullptr;
    controlInterfaceInitialised_ = false;
    secureAccess_ = 0;
    performanceMonitorControl_ = 0;
    for (uint32_t& id : peripheralId_)
        id = 0;
    for (SlaveInterface& s : slaveInterface_)
        s = SlaveInterface{};
    cycleCount_ = cycleCountControl_ = cycleCountOverflow_ = 0;
    for (auto& c : eventCounters_) {
        if (!c)
            continue;
        // Detached before the values are zeroed, so that no source is still driving the counter
        // when its stored and start values are set.
        c->detach();
        c->setStoredValue(0);
        c->setStartValue(0);
        c->eventSelect = 0;
        c->countControl = 0;
        c->overflowFlag = 0;
        c->setEnabled(false);
    }
    for (uint32_t& w : storage_)
        w = 0;
}

void Component_LatticeRegisters::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    refreshLogLevel();
    trace_ = nullptr;
    // Allows the missing interconnect to be reported once more for this initialisation.
    warnedMissingControl_ = false;
    resetRegisters();
}

// The order matters: clearRegisterState zeroes everything, resetRegisters then sets the non-zero
// reset values, and the interface is fetched last because the first step has dropped it.
void Component_LatticeRegisters::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    clearRegisterState();
    resetRegisters();
    obtainControlInterface();
}

// Counters leave their sources and the timer is cancelled before the base class terminates, so
// neither an event nor an expiry is aimed at this component afterwards.
void Component_LatticeRegisters::behaviour_terminate()
{
    for (auto& c : eventCounters_)
        c->detach();
    stopCycleCounter();
    GeneratedComponent::behaviour_terminate();
}

void Component_LatticeRegisters::obtainControlInterface()
{
    // The port must be tested for a binding before it is called. A bound port may still answer
    // null, which is handled like an unbound one.
    auto* port = static_cast<LatticeInterconnectControl_39*>(portObject("latticeinterconnect_control"));
    controlInterface_ = nullptr;
    if (port && !port->getControlIf.isUnbound())
        controlInterface_ = port->getControlIf();
    // Until the interconnect answers, every reset would say the same: once is enough.
    if (!controlInterface_ && !warnedMissingControl_) {
        warnedMissingControl_ = true;
        message(getFullName() + " failed to get LatticeInterconnectControl. Is latticeinterconnect_control connected?",
                0);
    }
    // Set even when the attempt failed: it records that the interface was asked for. Later
    // accesses then stay silent, as the message above has already reported the cause.
    controlInterfaceInitialised_ = true;
}

// Acts when the signal is set and ignores its release. Unlike behaviour_reset it keeps the control
// interface that was already obtained.
void Component_LatticeRegisters::resetInput(mn::Signal::State state)
{
    if (state == mn::Signal::Set)
        resetRegisters();
}

// Drops ticks that have passed but were not yet counted. A caller that wants to keep them must
// call catchUpCycleCount first, as updateCycleCounterRunState does; the resets need not, since
// they zero the count anyway.
void Component_LatticeRegisters::stopCycleCounter()
{
    // The timer is still null if this runs before the sub-instance ports have been connected.
    if (clockTimer_)
        clockTimer_->cancel();
    cycleCounterRunning_ = false;
}

void Component_LatticeRegisters::resetRegisters()
{
    stopCycleCounter();
    // The slots are emptied, so a source has to be published again after a reset before it can be
    // counted. Detaching below does not need them, because each counter knows its own source.
    for (mn::EventSourceBase*& s : eventSources_)
        s = nullptr;
    for (auto& c : eventCounters_) {
        c->detach();
        c->setStoredValue(0);
        c->setStartValue(0);
        c->eventSelect = 0;
        c->countControl = 0;
        c->overflowFlag = 0;
        c->setEnabled(false);
    }
    secureAccess_ = 0;
    // Both enables start at 0. Writes replace only the low six bits of this register, so the
    // 0x2000 set here reads back until the next reset.
    performanceMonitorControl_ = 0x2000;
    std::string revision;
    // Read anew at each reset, so a changed revision parameter shows in the ID register from the
    // next reset on.
    parameter_read_string_func(kRevisionId, revision);
    // The r0p0 value, also used for a string that is not known. With "r1p1" the word at 0xFE8
    // reads 0x6B, with "r1p2" 0x7B.
    uint32_t id2 = 0x0B;
    if (revision == "r1p1")
        id2 = 0x6B;
    else if (revision == "r1p2")
        id2 = 0x7B;
    else if (revision != "r0p0" && logLevel() > 0)
        log("Unknown revision string, treating as r0p0 for ID register\n");
    // PeripheralID4, PeripheralID0 to 3, ComponentID0 to 3.
    const uint32_t ids[9] = {0x44, 0x20, 0xB4, id2, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (uint32_t i = 0; i < 9; ++i)
        peripheralId_[i] = ids[i];
    for (SlaveInterface& s : slaveInterface_)
        s = SlaveInterface{};
    cycleCount_ = cycleCountControl_ = cycleCountOverflow_ = 0;
    // The divider is driven only if it was left at 64. This comes after the stop and the zeroing
    // above, so the change of rate has no ticks to catch up.
    if (dividedBy64_)
        setDividerRatio(false);
    updateCycleCounterRunState();
}

// ---------------------------------------------------------------- traces and event sources

void Component_LatticeRegisters::defineTraceSources(mn::ComponentTrace* trace)
{
    // Both sources are created together, so testing one is enough to make a second call harmless.
    if (readTrace_)
        return;
    writeTrace_ = new mn::EventSource<uint32_t, uint32_t>();
    readTrace_ = new mn::EventSource<uint32_t, uint32_t>();
    writeTrace_->setName("LATTICE_REGISTER_WRITE");
    writeTrace_->setDescription("A valid write to the register file.  (Access violations are not traced)");
    writeTrace_->addField("Offset", "Offset into the register block", Xolt::v1::Unsigned, 4, 4);
    writeTrace_->addField("Value", "Value written", Xolt::v1::Unsigned, 4, 4);
    readTrace_->setName("LATTICE_REGISTER_READ");
    readTrace_->setDescription("A valid read from the register file. (Access violations are not traced.)");
    readTrace_->addField("Offset", "Offset into the register block", Xolt::v1::Unsigned, 4, 4);
    readTrace_->addField("Value", "Value read", Xolt::v1::Unsigned, 4, 4);
    trace_ = trace;
    // With a trace component the sources are handed over to it; without one they belong to this
    // object and releaseTraceSources has to delete them.
    ownsTraceSources_ = trace == nullptr;
    if (trace) {
        trace->addOwnedTraceSource(writeTrace_);
        trace->addOwnedTraceSource(readTrace_);
    }
}

void Component_LatticeRegisters::releaseTraceSources()
{
    // Sources handed to a trace component are only forgotten here, since deleting them would free
    // them twice. The pointers are cleared in either case, so another call does nothing.
    if (ownsTraceSources_) {
        delete readTrace_;
        delete writeTrace_;
    }
    readTrace_ = writeTrace_ = nullptr;
    ownsTraceSources_ = false;
}

// Stores or, with a null source, withdraws the source of one event number, and moves the counters
// that select this number over to it.
void Component_LatticeRegisters::publishEventSource(uint32_t index, mn::EventSourceBase* source)
{
    if (index >= kEventSources) {
        messagef(0, "%s: event source %u has no slot (0 to %u); it is not counted\n", getFullName().c_str(), index,
                 kEventSources - 1);
        return;
    }
    // The slot is filled whether or not a counter wants it now: a later change of event select or
    // of an enable looks the source up here.
    eventSources_[index] = source;
    const bool monitorOn = (performanceMonitorControl_ & 1) != 0;
    // A counter selecting this event attaches only if it and the monitor are enabled; otherwise
    // follow() leaves it detached and its count held. With a null source it is detached in any
    // case.
    for (auto& c : eventCounters_)
        if (c->eventSelect == index)
            c->follow(source, monitorOn && (c->countControl & 1));
    if (!source)
        return;
    // The source's own counter runs with the monitor's enable, independently of whether an event
    // counter watches it.
    source->getEventCounter().setEnabled(monitorOn);
    source->updateNextCounterTarget();
    source->updateActivity();
    // Published again after a reset, a source is listed once.
    if (trace_ && source->getOwner() != trace_)
        trace_->addTraceSource(source);
}

// Called through the counter's overflow(). The flag is kept even without a control interface; the
// interconnect is told only if there is one. The cycle counter reports through the same call under
// number 4.
void Component_LatticeRegisters::counterOverflowed(uint32_t c)
{
    eventCounters_[c]->overflowFlag = 1;
    if (controlInterface_)
        controlInterface_->setEventCounterOverflow(c, true);
}

// ---------------------------------------------------------------- diagnostics

void Component_LatticeRegisters::refreshLogLevel()
{
    // The parameter's low 32 bits are taken as a signed number, so 0xFFFFFFFF becomes -1 and
    // silences logging just as 0 does.
    logLevel_ = static_cast<int32_t>(static_cast<uint32_t>(parameterBits(kLogEnabledId)));
}

// Keeps the cached log level in step when the parameter changes at run time. Other parameters need
// no action here; the revision, for one, is read at reset.
uint32_t Component_LatticeRegisters::afterParameterWrite(uint32_t id, uint64_t)
{
    if (id == kLogEnabledId)
        refreshLogLevel();
    return 0;
}

void Component_LatticeRegisters::log(const std::string& text) const
{
    // The line is put together first and written with one call, so its prefix and text stay
    // together; the flush makes it visible at once.
    const std::string line = getFullName() + ": " + text;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Component_LatticeRegisters::logValue(const std::string& text, uint32_t value) const
{
    log(text + hex32(value) + "\n");
}

// Every use of controlInterface_ by a register handler goes behind this test. When it is false, a
// read yields 0 and a write has no effect, yet the bus access itself still succeeds.
bool Component_LatticeRegisters::haveControl()
{
    if (controlInterface_)
        return true;
    reportUninitialised();
    return false;
}

void Component_LatticeRegisters::reportUninitialised()
{
    // Speaks only before the first attempt to obtain the interface. After a failed attempt the
    // missing connection has been reported and this stays quiet.
    if (!controlInterface_ && !controlInterfaceInitialised_)
        message("Tried to access " + getFullName() + " but it has not been initialised yet", 0);
}

// ---------------------------------------------------------------- bus side

inline Component_LatticeRegisters::RegisterReadResult Component_LatticeRegisters::readRegister(uint64_t offset,
                                                                                                bool isDebug,
                                                                                                bool isNonSecure)
{
    // Bits 15 to 12 choose the region and bits 11 to 0 the register; higher bits are ignored, so
    // the window repeats every 64 KiB. For 0xA004 the region is 10 and the register 0x004, the
    // count of event counter 0.
    const uint32_t region = static_cast<uint32_t>(offset >> 12) & 0xF;
    const uint32_t reg = static_cast<uint32_t>(offset) & 0xFFF;
    // Bit 0 of SecureAccess opens the control and slave interface regions to Non-secure accesses.
    // The counter regions from 9 on do not use this.
    const bool refused = isNonSecure && (secureAccess_ & 1) == 0;
    if (region == 0) {
        bool violation = refused;
        // The violation flag goes in with the general refusal and may be raised for one particular
        // register. A value is returned even with a violation, so callers must test the flag
        // before using it.
        const uint32_t v = readControl(reg, isDebug, isNonSecure, violation);
        return {v, violation};
    }
    // Region 0 was handled above, so region - 1 is a valid interface index: offset 0x3110 is
    // region 3, which is interface 2, register 0x110.
    if (region <= kSlaveInterfaces)
        return {readSlave(region - 1, reg), refused};
    if (region == 9)
        return {readCycleCounter(reg), false};
    if (region >= 10 && region <= 13)
        return {readEventCounter(region - 10, reg), false};
    std::fputs("Reserved\n", stdout);
    std::fflush(stdout);
    return {0, false};
}

pv::Tx_Result Component_LatticeRegisters::busRead(const pv::ReadTransaction& tx)
{
    // Stands in when a transaction carries no attributes, so the checks below always have an
    // object to ask.
    static const pv::MemoryAttributes none;
    // Field by field: the slave has just stored them one by one, and a 16-byte load of the access
    // and attributes together would wait for both stores to drain.
    const pv::bus_access_t* access = *static_cast<pv::bus_access_t* const volatile*>(&tx.access);
    const pv::MemoryAttributes* given = *static_cast<const pv::MemoryAttributes* const volatile*>(&tx.attributes);
    const pv::MemoryAttributes& attributes = given ? *given : none;
    const uint64_t address = tx.getAddress();
    // A missing access gives size 0 and null data, which fails the test below and sends the
    // transaction to busReadGeneral.
    const uint64_t size = access != nullptr ? access->beatBytes() : 0;
    uint8_t* data = access != nullptr ? access->data : nullptr;
    // The common case first: one aligned word, device memory, a register that is not refused.
    if (size == 4 && (address & 3) == 0 && data && access->beatCount == 1 && deviceOrStronglyOrdered(attributes)) {
        const RegisterReadResult r = readRegister(address, false, attributes.isNonSecure());
        // One test covers both rare cases, a refusal and an active read trace, and keeps them out
        // of the fast path.
        if (r.violation || readTrace_)
            return finishRead(address, r, data);
        putWord(data, r.value);
        return pv::Tx_Result::OK;
    }
    // Everything the fast path did not take ends here, both valid narrow reads and reads to be
    // refused; the checks are made again there, with a message for each failure.
    return busReadGeneral(tx);
}

// Callers must have a violation or a read trace: without a violation readTrace_ is used with no
// null test.
pv::Tx_Result Component_LatticeRegisters::finishRead(uint64_t address, const RegisterReadResult& r, uint8_t* data)
{
    if (r.violation)
        return refuseRead(address);
    readTrace_->fire(static_cast<uint32_t>(address), r.value);
    putWord(data, r.value);
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component_LatticeRegisters::busReadGeneral(pv::ReadTransaction tx)
{
    static const pv::MemoryAttributes none;
    const pv::MemoryAttributes& attributes = tx.attributes ? *tx.attributes : none;
    const uint64_t address = tx.getAddress();
    // Narrower reads are allowed here, unlike writes, which must be a whole word.
    const uint64_t size = tx.getAccessByteWidth();
    uint8_t* data = tx.getData();
    const bool logging = logLevel() > 0;
    // Shared by the checks below, which all end in DECODEABORT. The text, and on request a print
    // of the transaction, is put together only if logging is on.
    auto refuse = [&](const char* text, bool withRequest) {
        if (logging) {
            std::ostringstream s;
            s << text;
            if (withRequest) {
                s << "     ";
                pv::print_downstream_request(s, address, tx.access, attributes);
                s << "\n";
            }
            log(s.str());
        }
        return pv::Tx_Result::DECODEABORT;
    };
    if (size > 4)
        return refuse("Larger than word reads to Lattice register file generates aborts.\n", true);
    // The size is tested first because a zero width would make the remainder a division by zero.
    if (size != 0 && address % size != 0)
        return refuse("Unaligned reads to Lattice register file generates aborts.\n", true);
    if (tx.access && tx.access->beatCount != 1)
        return refuse("Multi-beat reads are not supported to the Lattice register file.\n", false);
    if (!deviceOrStronglyOrdered(attributes))
        return refuse("Lattice register file reads should be addressed with device or strongly ordered transactions.  "
                      "We expect both the inner and outer attributes to be DV/SO.  Abort generated.\n",
                      false);
    // The register file is read by whole words, so the low two address bits are removed here and
    // used below to pick the bytes.
    const RegisterReadResult r = registerRead(address & ~uint64_t(3), false, attributes.isNonSecure());
    if (r.violation)
        return refuseRead(address);
    // The trace gets the address as it was asked for and the value of the whole word, even for a
    // byte or halfword read.
    if (readTrace_)
        readTrace_->fire(static_cast<uint32_t>(address), r.value);
    // The position of the first byte within the word. For a halfword at an address ending in 2 and
    // a value of 0x11223344, lane is 2, so data[0] is 0x22 and data[1] is 0x11. For widths of 1, 2
    // and 4 the alignment check keeps lane + i within 0 to 3.
    const unsigned lane = static_cast<unsigned>(address & 3);
    for (uint64_t i = 0; data && i < size; ++i)
        data[i] = static_cast<uint8_t>(r.value >> (8 * (lane + i)));
    return pv::Tx_Result::OK;
}

// The log shows the offset within the 64 KiB window, though the address passed in may have higher
// bits set.
pv::Tx_Result Component_LatticeRegisters::refuseRead(uint64_t address)
{
    if (logLevel() > 0)
        log("Access violation for read from Lattice register at offset " + hex64(address & 0xFFFF) + "\n");
    return pv::Tx_Result::DECODEABORT;
}

pv::Tx_Result Component_LatticeRegisters::busWrite(pv::WriteTransaction tx)
{
    static const pv::MemoryAttributes none;
    const pv::MemoryAttributes& attributes = tx.attributes ? *tx.attributes : none;
    const uint64_t address = tx.getAddress();
    const bool logging = logLevel() > 0;
    const uint8_t* data = tx.getData();
    // The register file takes whole words only. This case answers ABORT, where the later refusals
    // answer DECODEABORT.
    if (tx.getAccessByteWidth() != 4 || !data) {
        if (logging)
            log("Non-word writes to Lattice register file are not supported by the model.\n");
        return pv::Tx_Result::ABORT;
    }
    if (tx.access->beatCount != 1) {
        if (logging)
            log("Multi-beat write are not supported to the Lattice register file.\n");
        return pv::Tx_Result::DECODEABORT;
    }
    if (!deviceOrStronglyOrdered(attributes)) {
        if (logging)
            log("Lattice register file writes should be addressed with device or strongly ordered transactions.  "
                "We expect both the inner and outer attributes to be DV/SO.  Abort generated.\n");
        return pv::Tx_Result::DECODEABORT;
    }
    // The bytes are joined with the lowest address least significant: 0x78, 0x56, 0x34, 0x12 give
    // 0x12345678. The casts come before the shifts so that data[3] << 24 does not overflow a
    // signed int.
    const uint32_t value =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    // True means the write was refused and nothing was changed. Writes to read-only or reserved
    // registers are not refusals: they are ignored, traced and answered with OK.
    if (registerWrite(static_cast<uint32_t>(address), value, attributes.isNonSecure())) {
        if (logging)
            log("Access violation for write to Lattice register at offset " + hex64(address & 0xFFFF) + "\n");
        return pv::Tx_Result::DECODEABORT;
    }
    // Fired after the register has taken the value, so side effects of the write have already
    // happened when a listener hears of it.
    if (writeTrace_)
        writeTrace_->fire(static_cast<uint32_t>(address), value);
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- the register file

Component_LatticeRegisters::RegisterReadResult Component_LatticeRegisters::registerRead(uint64_t offset,
                                                                                         bool isDebug,
                                                                                         bool isNonSecure)
{
    // The out-of-line entry to the same decoding that busRead uses inline.
    return readRegister(offset, isDebug, isNonSecure);
}

// Returns true if the access is refused. The test comes before any handler runs, so while
// SecureAccess is closed a Non-secure write cannot open it: that register lies in region 0 itself.
bool Component_LatticeRegisters::registerWrite(uint64_t offset, uint32_t value, bool isNonSecure)
{
    const uint32_t region = static_cast<uint32_t>(offset >> 12) & 0xF;
    const uint32_t reg = static_cast<uint32_t>(offset) & 0xFFF;
    if (region <= kSlaveInterfaces && isNonSecure && (secureAccess_ & 1) == 0)
        return true;
    if (region == 0)
        writeControl(reg, value);
    else if (region <= kSlaveInterfaces)
        writeSlave(region - 1, reg, value);
    else if (region == 9)
        writeCycleCounter(reg, value);
    else if (region >= 10 && region <= 13)
        writeEventCounter(region - 10, reg, value);
    else if (logLevel() >= 2)
        log("write to Reserved region\n");
    return false;
}

// Gathers the value from the interconnect for the pass-through registers and from stored state for
// the rest. The caller sets violation to the general refusal; this function may raise it but does
// not clear it.
inline uint32_t Component_LatticeRegisters::readControl(uint32_t offset, bool isDebug, bool isNonSecure, bool& violation)
{
    const int32_t level = logLevel();
    uint32_t v = 0;
    switch (offset) {
    case kControlOverride:
        if (isNonSecure) {
            // Never readable from the Non-secure side, whatever SecureAccess says.
            violation = true;
            if (level >= 1)
                log("read Control and ID - Control Override registers : ACCESS VIOLATION\n");
            return 0;
        }
        // Four separate switches are packed into bits 3 to 0. With override bit 3 and snoop
        // disable set, the register reads 0x9.
        if (haveControl())
            v = uint32_t(controlInterface_->getOverrideBit3()) << 3 | uint32_t(controlInterface_->getOverrideBit2()) << 2 |
                uint32_t(controlInterface_->getDvmDisableOverride()) << 1 |
                uint32_t(controlInterface_->getSnoopDisableOverride());
        if (level >= 3)
            logValue("read Control and ID - Control Override registers : ", v);
        return v;
    case kSpeculationControl:
        if (haveControl())
            for (uint32_t b = 0; b < 3; ++b)
                v |= uint32_t(controlInterface_->getSpeculationControlBit(b)) << b;
        if (level >= 2)
            logValue("read Control and ID - Speculation Control register : ", v);
        return v;
    case kSecureAccess:
        v = secureAccess_;
        if (level >= 3)
            logValue("read Control and ID - Secure Access registers : ", v);
        return v;
    case kStatus:
        if (haveControl())
            v = controlInterface_->isChangePending(isDebug) ? 1 : 0;
        if (level >= 3)
            logValue("read Control and ID - Status register : ", v);
        return v;
    case kImpreciseError:
        // Upstream errors start at bit 16, one bit per slave interface, and downstream errors use
        // bits 0 to 2. Errors on upstream 2 and downstream 0 read as 0x00040001.
        if (haveControl()) {
            for (uint32_t i = 0; i < kSlaveInterfaces; ++i)
                v |= uint32_t(controlInterface_->getUpstreamImpreciseError(i)) << (16 + i);
            for (uint32_t j = 0; j < 3; ++j)
                v |= uint32_t(controlInterface_->getDownstreamImpreciseError(j)) << j;
        }
        if (level >= 3)
            logValue("read Control and ID - Imprecise Error registers : ", v);
        return v;
    case kPerformanceMonitorControl:
        v = performanceMonitorControl_;
        if (level >= 3)
            logValue("read Control and ID - Performance Monitor Control registers : ", v);
        return v;
    default:
        break;
    }
    // The stored IDs leave a gap: entry 0 is at 0xFD0, entries 1 to 8 run from 0xFE0 to 0xFFC, and
    // 0xFD4 to 0xFDC read 0. For 0xFE8 the index is 1 + 8 / 4 = 3, the entry that depends on the
    // revision.
    if (offset >= 0xFD0 && offset <= 0xFFC && (offset & 3) == 0) {
        if (offset == 0xFD0)
            v = peripheralId_[0];
        else if (offset >= 0xFE0)
            v = peripheralId_[1 + (offset - 0xFE0) / 4];
        if (level >= 3)
            log("read Control and ID - Peripheral ID Registers : offset = " + hex32(offset) + " : " + hex32(v) + "\n");
        return v;
    }
    if (level >= 3)
        log("Control and ID - Reserved\n");
    return 0;
}

// Refusals have been dealt with by registerWrite, so each case here may act at once. Read-only
// registers are logged and left alone.
void Component_LatticeRegisters::writeControl(uint32_t offset, uint32_t value)
{
    const int32_t level = logLevel();
    switch (offset) {
    case kControlOverride:
        if (level >= 2)
            logValue("write Control and ID - Control Override registers : ", value);
        if (haveControl()) {
            controlInterface_->setOverrideBit3(value & 8);
            controlInterface_->setOverrideBit2(value & 4);
            controlInterface_->setDvmDisableOverride(value & 2);
            controlInterface_->setSnoopDisableOverride(value & 1);
        }
        return;
    case kSpeculationControl:
        if (level >= 2)
            logValue("write Control and ID - Speculation Control registers : ", value);
        if (haveControl())
            for (int b = 2; b >= 0; --b)
                controlInterface_->setSpeculationControlBit(static_cast<uint32_t>(b), (value >> b) & 1);
        return;
    case kSecureAccess:
        if (level >= 2)
            logValue("write Control and ID - Secure Access registers : ", value);
        // Only bit 0 exists. It governs the next access on, as readRegister and registerWrite look
        // at it each time.
        secureAccess_ = value & 1;
        return;
    case kStatus:
        if (level >= 2)
            log("write Control and ID - Status register : " + hex32(value) + " WRITE IGNORED\n");
        return;
    case kImpreciseError:
        if (level >= 2)
            logValue("write Control and ID - Imprecise Error registers : ", value);
        // Writing 1 to a bit clears that error and writing 0 leaves it. For 0x00020001 upstream
        // error 1 and downstream error 0 are cleared.
        if (haveControl()) {
            for (int i = static_cast<int>(kSlaveInterfaces) - 1; i >= 0; --i)
                if ((value >> (16 + i)) & 1)
                    controlInterface_->clearUpstreamImpreciseError(static_cast<uint32_t>(i));
            for (int j = 2; j >= 0; --j)
                if ((value >> j) & 1)
                    controlInterface_->clearDownstreamImpreciseError(static_cast<uint32_t>(j));
        }
        return;
    case kPerformanceMonitorControl:
        if (level >= 2)
            logValue("write Control and ID - Performance Monitor Control registers : ", value);
        writePerformanceMonitorControl(value);
        return;
    default:
        break;
    }
    if (offset >= 0xFD0 && offset <= 0xFFC) {
        if (level >= 1)
            log("write Control and ID - Peripheral ID Registers : WRITE IGNORED\n");
        return;
    }
    if (level >= 2)
        log("write Control and ID - Reserved\n");
}

// Compares the new value with the stored one to find which enables and rates change, so the stored
// register may be updated only after these steps. The run state of the cycle counter comes last,
// since it reads the stored register.
void Component_LatticeRegisters::writePerformanceMonitorControl(uint32_t value)
{
    const bool on = value & 1;
    if (on != ((performanceMonitorControl_ & 1) != 0)) {
        // Counters attach or detach only when the monitor's enable changes; each one also needs
        // its own enable. A detached counter holds its count.
        for (auto& c : eventCounters_) {
            const bool counting = on && (c->countControl & 1);
            c->setEnabled(counting);
            c->follow(eventSources_[c->eventSelect], counting);
        }
        for (mn::EventSourceBase* s : eventSources_)
            if (s)
                s->getEventCounter().setEnabled(on);
    }
    // Bit 1 is a command to zero the event counts. The sources go first: a counter that is
    // watching takes its source's present total as its base, and this has to be the new zero.
    if (value & 2) {
        for (mn::EventSourceBase* s : eventSources_)
            if (s)
                s->getEventCounter().setStoredValue(0);
        // The counters watching a source count from its new zero.
        for (auto& c : eventCounters_)
            c->setCount(0);
    }
    if (value & 4)
        setCycleCount(0);
    // The divider is set only if bit 3 changes, because setting it restarts the current tick even
    // when the ratio stays the same.
    if (((value >> 3) & 1) != ((performanceMonitorControl_ >> 3) & 1))
        setDividerRatio(value & 8);
    // Bits 0, 3, 4 and 5 are stored. Bits 1 and 2 are commands and read back as 0, and the bits
    // above 5 keep their reset value. Writing 0x3F to 0x2000 gives 0x2039.
    performanceMonitorControl_ = (performanceMonitorControl_ & ~0x3Fu) | (value & 0x39u);
    updateCycleCounterRunState();
}

// i is the region number less one. The snoop and shareable settings come from the interconnect;
// the QoS, latency and Max OT values are the masked words that writeSlave stored.
uint32_t Component_LatticeRegisters::readSlave(uint32_t i, uint32_t offset)
{
    const int32_t level = logLevel();
    const std::string who = "read Slave interface " + mn::intToString(static_cast<int32_t>(i));
    const SlaveInterface& s = slaveInterface_[i];
    uint32_t v = 0;
    int text = -1;
    switch (offset) {
    // Bits 31 and 30 tell what the interface supports and bits 1 and 0 what is enabled. With both
    // supported and only snoops enabled, the register reads 0xC0000001.
    case kSnoopControl:
        if (haveControl())
            v = uint32_t(controlInterface_->isDvmSupported(i)) << 31 | uint32_t(controlInterface_->isSnoopSupported(i)) << 30 |
                uint32_t(controlInterface_->getDvmEnable(i)) << 1 | uint32_t(controlInterface_->getSnoopEnable(i));
        if (level >= 3)
            logValue(who + " - Snoop Control Register : ", v);
        return v;
    case kShareableOverride:
        // An interface without this register reads 0 and does not ask the interconnect.
        if (i < kFullSlaveInterfaces && haveControl())
            v = controlInterface_->getShareableOverride(i);
        if (level >= 3)
            logValue(who + " - Shareable Override Register Register : ", v);
        return v;
    case kReadQoS: v = s.readQoSOverride; text = 0; break;
    case kWriteQoS: v = s.writeQoSOverride; text = 1; break;
    case kQoSControl: v = s.qosControl; text = 2; break;
    case kMaxOT:
        if (i >= kFullSlaveInterfaces) {
            if (level >= 3)
                log(who + " - Max OT Register : INVALID SLAVE\n");
            return 0;
        }
        v = s.maxOT;
        text = 3;
        break;
    case kTargetLatency: v = s.targetLatency; text = 4; break;
    case kLatencyRegulation: v = s.latencyRegulation; text = 5; break;
    case kQoSRange: v = s.qosRange; text = 6; break;
    default:
        if (level >= 3)
            logValue("read Slave interface %d - Reserved : ", 0);
        return 0;
    }
    if (level >= 3)
        logValue(who + kSlaveReadTexts[text], v);
    return v;
}

void Component_LatticeRegisters::writeSlave(uint32_t i, uint32_t offset, uint32_t value)
{
    const int32_t level = logLevel();
    const std::string who = "write Slave interface " + mn::intToString(static_cast<int32_t>(i));
    SlaveInterface& s = slaveInterface_[i];
    // The switch picks a destination and a mask for the registers stored here, and one masked
    // store follows it. Cases that have no stored field return inside the switch, so field is not
    // null at the store.
    uint32_t* field = nullptr;
    uint32_t mask = 0;
    int text = -1;
    switch (offset) {
    case kSnoopControl:
        if (level >= 2)
            logValue(who + " - Snoop Control Register : ", value);
        // Only the two enables can be written; the support bits 31 and 30 of the value are
        // ignored.
        if (haveControl()) {
            controlInterface_->setDvmEnable(i, value & 2);
            controlInterface_->setSnoopEnable(i, value & 1);
        }
        return;
    case kShareableOverride:
        if (i >= kFullSlaveInterfaces) {
            if (level >= 2)
                log(who + " - Shareable Override Register : NON-EXISTENT\n");
            return;
        }
        if (level >= 2)
            logValue(who + " - Shareable Override Register : ", value);
        if (haveControl())
            controlInterface_->setShareableOverride(i, value & 3);
        return;
    case kReadQoS: field = &s.readQoSOverride; mask = 0xF; text = 0; break;
    case kWriteQoS: field = &s.writeQoSOverride; mask = 0xF; text = 1; break;
    case kQoSControl: field = &s.qosControl; mask = 0xF; text = 2; break;
    case kMaxOT:
        if (i >= kFullSlaveInterfaces) {
            if (level >= 2)
                log(who + " - Max OT Register : INVALID SLAVE\n");
            return;
        }
        field = &s.maxOT;
        mask = 0x1F3FFF;
        text = 3;
        break;
    case kTargetLatency: field = &s.targetLatency; mask = 0x0FFF0FFF; text = 4; break;
    case kLatencyRegulation: field = &s.latencyRegulation; mask = 0x707; text = 5; break;
    case kQoSRange: field = &s.qosRange; mask = 0x0F0F0F0F; text = 6; break;
    default:
        if (level >= 2)
            logValue(who + " - Reserved : ", value);
        return;
    }
    *field = value & mask;
    // The log shows the value as it was written, which may have more bits set than the masked
    // value that was stored.
    if (level >= 2)
        logValue(who + kSlaveReadTexts[text], value);
}

// ---------------------------------------------------------------- the cycle counter

uint64_t Component_LatticeRegisters::schedulerNow() const
{
    // Without a scheduler time stands at 0, so catchUpCycleCount finds no ticks.
    return scheduler_ ? scheduler_->getCurrentSimulatedTime(uintptr_t(0)) : 0;
}

// The length of one tick of the divided clock in scheduler time, or 0 if it cannot be known. Users
// of period_ take 0 as "no ticks", which also keeps them from dividing by it.
uint64_t Component_LatticeRegisters::dividedClockPeriod() const
{
    if (!scheduler_ || !divider_)
        return 0;
    mn::v1_scheduler::FrequencySource* source = divider_->getOutputClock();
    // Written as a negated comparison so that a frequency that is not a number is turned away
    // together with zero and negative ones.
    if (!source || !(source->getFrequency() > 0.0))
        return 0;
    // What a clock timer armed for one tick of this clock waits.
    return mn::cyclesToSchedulerTicks(scheduler_, 1, source);
}

// Brings cycleCount_ up to the present. Nothing runs per clock tick, so this has to be called
// before the count, its overflow flag, the rate or the run state is used or changed.
void Component_LatticeRegisters::catchUpCycleCount()
{
    if (!cycleCounterRunning_ || period_ == 0)
        return;
    const uint64_t now = schedulerNow();
    // The times are unsigned, so a subtraction with now before lastTick_ would give a huge number
    // of ticks.
    if (now <= lastTick_)
        return;
    const uint64_t ticks = (now - lastTick_) / period_;
    if (ticks == 0)
        return;
    // Moves on by whole ticks only, so a started tick is not lost. With period 10, lastTick_ 100
    // and now 135, three ticks are counted and lastTick_ becomes 130, leaving 5 towards the next.
    lastTick_ += ticks * period_;
    // Added in 64 bits so that the carry can be seen: 0xFFFFFFFE + 3 is 0x100000001, which leaves
    // a count of 1 and sets the overflow flag.
    const uint64_t total = uint64_t(cycleCount_) + ticks;
    cycleCount_ = static_cast<uint32_t>(total);
    if (total >> 32) {
        cycleCountOverflow_ = 1;
        if (controlInterface_)
            controlInterface_->setEventCounterOverflow(4, true);
    }
}

uint32_t Component_LatticeRegisters::cycleCount()
{
    catchUpCycleCount();
    return cycleCount_;
}

uint32_t Component_LatticeRegisters::ticksToWrap() const
{
    // From 0 a whole lap is more than the timer takes: it wakes half way and is armed again.
    const uint32_t toWrap = 0u - cycleCount_;
    // From 0xFFFFFFF0 the wrap is 0x10 ticks away and the timer waits just that long. From 1 it is
    // 0xFFFFFFFF ticks away, more than the limit, so 0x80000000 is returned and the rest is waited
    // for later.
    return toWrap == 0 || toWrap > 0x80000000u ? 0x80000000u : toWrap;
}

// The timer is there so that an overflow is noticed in time even if nobody reads the count.
// Callers check clockTimer_ for null first.
void Component_LatticeRegisters::armWrapTimer()
{
    clockTimer_->cancel();
    if (period_ != 0)
        clockTimer_->set(ticksToWrap());
}

uint32_t Component_LatticeRegisters::cycleTimerExpired()
{
    // Stopped, or armed again since it expired: nothing to do here.
    if (!cycleCounterRunning_ || period_ == 0 || clockTimer_->isSet())
        return 0;
    // Counting the ticks here is what sets the overflow flag and tells the interconnect. The
    // distance returned next is then measured from the new count.
    catchUpCycleCount();
    return ticksToWrap();
}

// Brings the counter into line with the two enable bits, the monitor's and its own. It acts only
// on a change, so it may be called after any write to either register.
void Component_LatticeRegisters::updateCycleCounterRunState()
{
    const bool running = (performanceMonitorControl_ & 1) && (cycleCountControl_ & 1);
    if (running == cycleCounterRunning_)
        return;
    if (!running) {
        // Ticks up to now are counted while the counter is still marked as running; after
        // stopCycleCounter they would be lost.
        catchUpCycleCount();
        stopCycleCounter();
        return;
    }
    // The count goes on from where it stood, but the time spent stopped is not counted: ticks are
    // measured from now. The timer is armed last because it needs the period.
    cycleCounterRunning_ = true;
    lastTick_ = schedulerNow();
    period_ = dividedClockPeriod();
    if (clockTimer_)
        armWrapTimer();
}

void Component_LatticeRegisters::setCycleCount(uint32_t value)
{
    // The clock's phase stays: the next tick comes when it would have.
    catchUpCycleCount();
    // Ticks from before the write have been counted already, so a wrap among them still sets the
    // flag. The distance to the next wrap is new, and the timer has to be armed again.
    cycleCount_ = value;
    if (cycleCounterRunning_ && clockTimer_)
        armWrapTimer();
}

void Component_LatticeRegisters::setDividerRatio(bool by64)
{
    // What was counted so far was at the old rate; the new one counts from now.
    catchUpCycleCount();
    dividedBy64_ = by64;
    // The divider's rate is (multiplier, divisor): counting every 64th clock divides by 64.
    if (!rateControl_.set.isUnbound())
        rateControl_.set(1, by64 ? 64 : 1);
    // The period is read after the divider has been set, so that it is the new one. Starting from
    // now drops the unfinished tick of the old rate.
    if (cycleCounterRunning_) {
        lastTick_ = schedulerNow();
        period_ = dividedClockPeriod();
        if (clockTimer_)
            armWrapTimer();
    }
}

// Offsets other than 0x004, 0x008 and 0x00C are reserved and read 0.
uint32_t Component_LatticeRegisters::readCycleCounter(uint32_t offset)
{
    const int32_t level = logLevel();
    uint32_t v = 0;
    const char* text = nullptr;
    switch (offset) {
    case 0x004: v = cycleCount(); text = "read Cycle Counter Registers - Count Register : "; break;
    case 0x008: v = cycleCountControl_; text = "read Cycle Counter Registers - Count Control Register : "; break;
    case 0x00C:
        // A wrap that is due by now must show in the flag even if the timer has not reported it
        // yet.
        catchUpCycleCount();
        v = cycleCountOverflow_;
        text = "read Cycle Counter Registers - Overflow Flag Status Register : ";
        break;
    default:
        if (level >= 3)
            log("read Cycle Counter Registers - Reserved\n");
        return 0;
    }
    if (level >= 3)
        logValue(text, v);
    return v;
}

void Component_LatticeRegisters::writeCycleCounter(uint32_t offset, uint32_t value)
{
    const int32_t level = logLevel();
    switch (offset) {
    case 0x004:
        if (level >= 2)
            logValue("write Cycle Counter Registers - Count Register : ", value);
        setCycleCount(value);
        return;
    case 0x008:
        if (level >= 2)
            logValue("write Cycle Counter Registers - Count Control Register : ", value);
        // Stored whole, so it reads back as written, but only bit 0 has an effect. It is stored
        // before the run state is worked out from it.
        cycleCountControl_ = value;
        updateCycleCounterRunState();
        return;
    case 0x00C:
        if (level >= 2)
            logValue("write Cycle Counter Registers - Overflow Flag Status Register : ", value);
        // Writing 1 to bit 0 clears the flag; with bit 0 clear the flag stays.
        if (value & 1)
            cycleCountOverflow_ = 0;
        return;
    default:
        if (level >= 2)
            log("write Cycle Counter Registers - Reserved\n");
        return;
    }
}

// ---------------------------------------------------------------- performance counters

uint32_t Component_LatticeRegisters::readEventCounter(uint32_t c, uint32_t offset)
{
    // c is the region less 10, so 0 to 3. Other offsets return inside the switch, which keeps
    // offset / 4 within kCounterTexts below.
    const EventCounter& counter = *eventCounters_[c];
    uint32_t v = 0;
    switch (offset) {
    case 0x000: v = counter.eventSelect; break;
    case 0x004: v = counter.count(); break;
    case 0x008: v = counter.countControl; break;
    case 0x00C: v = counter.overflowFlag; break;
    default: return 0;
    }
    if (logLevel() >= 3)
        logValue("read Performance Counter " + mn::intToString(static_cast<int32_t>(c)) + kCounterTexts[offset / 4], v);
    return v;
}

void Component_LatticeRegisters::writeEventCounter(uint32_t c, uint32_t offset, uint32_t value)
{
    // Offsets that are not one of the four registers are dropped here without a message, so that
    // offset / 4 is a valid index into kCounterTexts.
    if (offset > 0x00C || (offset & 3) != 0)
        return;
    if (logLevel() >= 2)
        logValue("write Performance Counter " + mn::intToString(static_cast<int32_t>(c)) + kCounterTexts[offset / 4],
                 value);
    EventCounter& counter = *eventCounters_[c];
    const bool monitorOn = (performanceMonitorControl_ & 1) != 0;
    switch (offset) {
    case 0x000: {
        // Only the low eight bits select an event: writing 0x123 selects 0x23.
        const uint8_t event = static_cast<uint8_t>(value);
        // Selecting the same event again leaves a running counter attached and undisturbed.
        if (event == counter.eventSelect)
            return;
        // Left before the selection changes, so that events of the old source stop counting here;
        // the count reached is carried over to the new one by follow().
        counter.detach();
        counter.eventSelect = event;
        counter.follow(eventSources_[event], monitorOn && (counter.countControl & 1));
        return;
    }
    case 0x004:
        // Only a counter that has a source to count takes a new count.
        if (eventSources_[counter.eventSelect])
            counter.setCount(value);
        return;
    case 0x008:
        // Acts only when the enable bit changes. A counter whose event has no source yet keeps its
        // enable and starts when publishEventSource fills the slot.
        if ((value & 1) != (counter.countControl & 1)) {
            counter.countControl = value & 1;
            const bool counting = monitorOn && (value & 1);
            counter.setEnabled(counting);
            counter.follow(eventSources_[counter.eventSelect], counting);
        }
        return;
    case 0x00C:
        if (value & 1)
            counter.overflowFlag = 0;
        return;
    }
}

// ---------------------------------------------------------------- debug table

const GeneratedComponent::DeviceRegisterRow* Component_LatticeRegisters::deviceRegisters(uint32_t& count) const
{
    // Built on the first call and then shared by every instance, so the pointers returned stay
    // valid for the rest of the program. Nothing specific to one instance may go into it.
    static const std::vector<DeviceRegisterRow> rows = [] {
        // Each name keeps a copy in this list, so the rows may point at it.
        static std::vector<std::string> names;
        struct Row
        {
            std::string name;
            uint32_t offset;
            const char* description;
        };
        std::vector<Row> r;
        const char* const id = "Peripheral ID Registers";
        r.push_back({"ControlOverride", 0x000, "Control Override Register"});
        r.push_back({"SpeculationControl", 0x004, "Speculation Control Register"});
        r.push_back({"SecureAccess", 0x008, "Secure Access Register"});
        r.push_back({"Status", 0x00C, "Status Register"});
        r.push_back({"ImpreciseError", 0x010, "Imprecise Error Register"});
        r.push_back({"PerformanceMonitorControl", 0x100, "Performance Monitor Control Register"});
        // The name's number and the offset differ in start: PeripheralID4 is at 0xFD0 and
        // PeripheralID7 at 0xFDC, ahead of PeripheralID0 at 0xFE0.
        for (uint32_t n = 4; n < 8; ++n)
            r.push_back({"PeripheralID" + std::to_string(n), 0xFD0 + 4 * (n - 4), id});
        for (uint32_t n = 0; n < 4; ++n)
            r.push_back({"PeripheralID" + std::to_string(n), 0xFE0 + 4 * n, id});
        for (uint32_t n = 0; n < 4; ++n)
            r.push_back({"ComponentID" + std::to_string(n), 0xFF0 + 4 * n, id});
        for (uint32_t i = 0; i < kSlaveInterfaces; ++i) {
            // Interface 0 begins at 0x1000, the inverse of the region - 1 used when decoding an
            // access.
            const uint32_t base = 0x1000 * (i + 1);
            const std::string n = std::to_string(i);
            // The first three interfaces alone have the shareable override and Max OT rows, in
            // line with the checks in readSlave and writeSlave.
            const bool full = i < kFullSlaveInterfaces;
            r.push_back({"SnoopControl" + n, base + kSnoopControl, "Snoop Control Register"});
            if (full)
                r.push_back({"ShareableOverride" + n, base + kShareableOverride, "Shareable Override Register"});
            r.push_back({"ReadChannelQoSValueOverride" + n, base + kReadQoS, "Read Channel QoS Value Override"});
            r.push_back({"WriteChannelQoSValueOverride" + n, base + kWriteQoS, "Write Channel QoS Value Overrride"});
            r.push_back({"QoSControl" + n, base + kQoSControl, "QoS Control Register"});
            if (full)
                r.push_back({"MaxOT" + n, base + kMaxOT, "Max OT Register"});
            r.push_back({"TargetLatency" + n, base + kTargetLatency, "Target Latency Register"});
            r.push_back({"LatencyRegulation" + n, base + kLatencyRegulation, "Latency Regulation Register"});
            r.push_back({"QoSRange" + n, base + kQoSRange, "QoS Range Register"});
        }
        r.push_back({"CycleCounter", 0x9004, "Cycle Counter"});
        r.push_back({"CycleCounterControl", 0x9008, "Cycle Counter Control"});
        r.push_back({"CycleCounterOverflowFlagStatus", 0x900C, "Cycle Counter Overflow flag Status"});
        for (uint32_t c = 0; c < kEventCounters; ++c) {
            // Event counter 0 begins at 0xA000, which is region 10 in the decoding; each further
            // counter lies 0x1000 higher.
            const uint32_t base = 0xA000 + 0x1000 * c;
            const std::string n = std::to_string(c);
            r.push_back({"EventSelect" + n, base, "Event Select Register"});
            r.push_back({"Count" + n, base + 4, "Count Register"});
            r.push_back({"CountControl" + n, base + 8, "Count Control Register"});
            r.push_back({"OverflowFlagStatus" + n, base + 0xC, "Overflow Flag Status Register"});
        }
        // Reserved before the first c_str() is taken: if the vector grew later, its strings would
        // move, and the pointer to a short name, which may lie inside the string object, would
        // dangle.
        names.reserve(r.size());
        std::vector<DeviceRegisterRow> out;
        for (const Row& row : r) {
            names.push_back(row.name);
            out.push_back({names.back().c_str(), row.offset, 32, row.description, 0, -1, false});
        }
        return out;
    }();
    count = static_cast<uint32_t>(rows.size());
    return rows.data();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
