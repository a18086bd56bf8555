/*
 * Models a two-stage countdown watchdog behind a register block. Register writes start, stop or
 * restart a clock timer, whose first expiry latches a raw interrupt and whose next one, if the
 * interrupt was not cleared, latches a pending reset. Latches and enable bits are kept apart, and
 * the output lines are worked out from both, so a change to either must be followed by
 * driveInterrupt() or driveReset(). The timer pointer is set while the sub-instance ports are
 * connected, which has to come before any reset or register access.
 */
#include "gen/platform/kw901_watchdog.h"

#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const uint32_t kLoad = 0x000, kValue = 0x004, kControl = 0x008, kIntClr = 0x00C, kRIS = 0x010, kMIS = 0x014,
               kLock = 0xC00;

} // namespace

Component_KW901_Watchdog::Component_KW901_Watchdog(const char* instanceName, mn::SimulationContext* context,
                                                     const mn::Params& params)
    : GeneratedComponent(KW901_Watchdog_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_KW901_Watchdog::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KW901_Watchdog_Zumo(this, engine);
}

void Component_KW901_Watchdog::bindPortBehaviours()
{
    static_cast<Signal_39*>(portObject("reset_in"))->setValue.bindBehaviour<&Component_KW901_Watchdog::resetSignal>(
        this);
    timerCallback_.signal.bindBehaviour<&Component_KW901_Watchdog::expired>(this);
}

void Component_KW901_Watchdog::connectSubInstancePorts()
{
    timer_ = &childAs<Component_ClockTimerThread>(*this, "clocktimer");
    PortWiring w(*this, {{"device", devicePort()}, {"timer_callback_handler", &timerCallback_}});
    w.connect("self.pvbus_s", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clk_in", "clocktimer.clk_in");
    w.connect("clocktimer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

void Component_KW901_Watchdog::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    load_ = 0xFFFFFFFFu;
    rawInterrupt_ = intEnable_ = resetPending_ = resetEnable_ = locked_ = false;
}

// Unlike a pulse on reset_in, this also zeroes the register storage, before the base class reset
// runs.
void Component_KW901_Watchdog::behaviour_reset(int level)
{
    std::fill(std::begin(storage_), std::end(storage_), 0u);
    GeneratedComponent::behaviour_reset(level);
    watchdogReset();
}

void Component_KW901_Watchdog::resetSignal(mn::Signal::State state)
{
    if (state == mn::Signal::Set) {
        GeneratedComponent::behaviour_reset(0);
        watchdogReset();
    }
}

// Leaves the block unlocked with both enables off. The drives come last so that they put out the
// cleared state.
void Component_KW901_Watchdog::watchdogReset()
{
    load_ = 0xFFFFFFFFu;
    rawInterrupt_ = intEnable_ = resetPending_ = resetEnable_ = locked_ = false;
    timer_->cancel();
    driveInterrupt();
    driveReset();
}

bool Component_KW901_Watchdog::simhalt() const { return parameterBits(kSimhaltId) != 0; }

// An absent or unbound port is skipped, so the outputs may be left unconnected.
void Component_KW901_Watchdog::drive(const char* port, bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject(port));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

void Component_KW901_Watchdog::driveInterrupt() { drive("irq_out", intEnable_ && rawInterrupt_); }

void Component_KW901_Watchdog::driveReset()
{
    // With simhalt set, an enabled pending reset stops the simulation and reset_out is not driven
    // at all.
    if (simhalt()) {
        if (resetEnable_ && resetPending_)
            haltSimulation();
        return;
    }
    drive("reset_out", resetEnable_ && resetPending_);
}

// A zero load value counts as expired at once: no timer is set and the raw interrupt is latched
// here.
void Component_KW901_Watchdog::reload()
{
    if (load_ != 0) {
        timer_->set(load_);
        return;
    }
    timer_->cancel();
    rawInterrupt_ = true;
    driveInterrupt();
}

// With load_ at 100, the first expiry after 100 ticks raises the interrupt; the returned 100 is
// the next interval, and its end makes the reset pending.
uint32_t Component_KW901_Watchdog::expired()
{
    if (rawInterrupt_) {
        resetPending_ = true;
        driveReset();
    } else {
        rawInterrupt_ = true;
        driveInterrupt();
    }
    return load_;
}

uint32_t Component_KW901_Watchdog::registerRead(uint32_t offset)
{
    static const uint32_t ids[8] = {0x05, 0x18, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    // Offsets step by 4 through the eight entries: 0xFE8 gives index 2, hence 0x14.
    if (offset >= 0xFE0 && offset <= 0xFFC)
        return ids[(offset - 0xFE0) / 4];
    switch (offset) {
    case kLoad: return load_;
    case kValue: return timer_->isSet() ? timer_->remaining() : 0;
    case kControl: return uint32_t(resetEnable_) << 1 | uint32_t(intEnable_);
    case kRIS: return rawInterrupt_ ? 1 : 0;
    case kMIS: return rawInterrupt_ && intEnable_ ? 1 : 0;
    case kLock: return locked_ ? 1 : 0;
    default: return 0;
    }
}

void Component_KW901_Watchdog::registerWrite(uint32_t offset, uint32_t value)
{
    // Tested ahead of the lock check, since otherwise a locked block could not be unlocked. Reads
    // ignore the lock.
    if (offset == kLock) {
        locked_ = value != kUnlockValue;
        return;
    }
    if (locked_)
        return;
    switch (offset) {
    case kLoad:
        load_ = value;
        reload();
        break;
    case kControl:
        // Only a change of bit 0 from 0 to 1 restarts the count; writing 1 again leaves it
        // running. This needs the old intEnable_, so the fields are updated afterwards.
        if (!(value & 1))
            timer_->cancel();
        else if (!intEnable_)
            reload();
        intEnable_ = value & 1;
        resetEnable_ = value & 2;
        driveInterrupt();
        driveReset();
        break;
    case kIntClr:
        // The written value is ignored. Latches are cleared before reload(), which may set the raw
        // interrupt again when load_ is 0.
        rawInterrupt_ = resetPending_ = false;
        if (intEnable_)
            reload();
        driveInterrupt();
        driveReset();
        break;
    default: break;
    }
}

const GeneratedComponent::DeviceRegisterRow* Component_KW901_Watchdog::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"KW901_WDOG_Load", 0x000, 32, "Load Register", 0, -1, false},
        {"KW901_WDOG_VALUE", 0x004, 32, "Value Register", 0, -1, false},
        {"KW901_WDOG_CONTROL", 0x008, 32, "Control Register", 0, -1, false},
        {"KW901_WDOG_INT_CLR", 0x00C, 32, "Interrupt Clear Register", 0, -1, false},
        {"KW901_WDOG_RAW_INT_STATUS", 0x010, 32, "Raw Interrupt Status Register", 0, -1, false},
        {"KW901_WDOG_MASKED_INT_STATUS", 0x014, 32, "Masked Interrupt Status Register", 0, -1, false},
        {"KW901_WDOG_LOCK", 0xC00, 32, "Lock Register", 0, -1, false},
    };
    // Must equal the number of rows above.
    count = 7;
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
