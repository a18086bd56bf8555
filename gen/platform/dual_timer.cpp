/*
 * Models a pair of down counters behind one register block, without doing work on each tick. A
 * counter hands its count to a timer in spans: pendingTicks_ holds the ticks not yet handed over,
 * and expired() supplies the next span until none are left, then raises the interrupt. The current
 * value is worked out from the time remaining plus the pending ticks. Load and control writes
 * restart the count, but before init has finished the restart is queued and run at the first
 * reset. The dual timer only decodes offsets, wires clocks and interrupts, and forwards register
 * accesses to the right counter.
 */
#include "gen/platform/dual_timer.h"

#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Offsets within one counter's 32-byte block; the dual timer removes the bits that choose the
// counter before it forwards an access.
const uint32_t kLoad = 0x00, kValue = 0x04, kControl = 0x08, kIntClr = 0x0C, kRIS = 0x10, kMIS = 0x14,
               kBGLoad = 0x18;
const uint32_t kEnable = 1u << 7, kPeriodic = 1u << 6, kIntEnable = 1u << 5, kSize32 = 1u << 1, kOneShot = 1u << 0;

// Turns the two-bit prescale field into a shift: 0 divides by 1, 1 by 16, and both 2 and 3 by 256.
uint32_t shiftOf(uint32_t prescale) { return prescale == 0 ? 0 : prescale == 1 ? 4 : 8; }

} // namespace

// ---------------------------------------------------------------- one counter

Component_CounterModule::Component_CounterModule(const char* instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
    : GeneratedComponent(CounterModule_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_CounterModule::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_CounterModule_Zumo(this, engine);
}

void Component_CounterModule::bindPortBehaviours()
{
    auto* callback = static_cast<TimerCallback_39*>(portObject("timer_callback_handler"));
    // The value expired() returns is the next span for the timer, so a running count goes on
    // without another set() call.
    callback->signal.bindBehaviour<&Component_CounterModule::expired>(this);
}

// The counter drives its timer only through timer_control, which it also publishes: a port
// connected there from outside reaches the same timer.
void Component_CounterModule::connectSubInstancePorts()
{
    // Cached for restart(), value() and reset, which use it without a null check.
    timerControl_ = static_cast<TimerControl_39*>(portObject("timer_control"));
    PortWiring w(*this);
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("self.timer_control", "timer.timer_control");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

void Component_CounterModule::behaviour_init()
{
    intEnable_ = true;
    pendingTicks_ = 0xFFFFFFFFu;
    GeneratedComponent::behaviour_init();
    // Set last, so that a reload during the base init is queued instead of reaching the timer.
    ready_ = true;
}

void Component_CounterModule::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    periodic_ = enable_ = size32_ = oneShot_ = rawInterrupt_ = false;
    intEnable_ = true;
    load_ = prescale_ = prescaleShift_ = 0;
    pendingTicks_ = 0xFFFFFFFFu;
    // The old count is stopped before the interrupt output is dropped, so that no expiry is left
    // over from before the reset.
    timerControl_->cancel();
    driveInterrupt(false);
    if (!resetOnce_) {
        resetOnce_ = true;
        std::vector<std::function<void()>> queued;
        // The queue is moved to a local first, so an action that queued another would not change
        // the vector being walked.
        queued.swap(deferred_);
        for (auto& action : queued)
            action();
    }
}

uint64_t Component_CounterModule::period() const
{
    // Periodic mode repeats the load value, free-running mode the full 32-bit or 16-bit range. A
    // load of 1000 with a shift of 4 gives 16000 ticks. The widening matters: 0xFFFFFFFF shifted
    // by 8 needs 40 bits.
    if (periodic_)
        return uint64_t(load_) << prescaleShift_;
    return uint64_t(size32_ ? 0xFFFFFFFFu : 0xFFFFu) << prescaleShift_;
}

uint32_t Component_CounterModule::nextSpan()
{
    const uint32_t span = nextTimerSpan();
    // Ticks leave the pending count as they are handed to the timer, so time remaining plus
    // pending ticks is the whole rest of the count. A span must not exceed what is pending.
    pendingTicks_ -= span;
    return span;
}

// The count reaches 0 only at the end of the whole period: a chunk's end just starts the next.
uint32_t Component_CounterModule::expired()
{
    if (pendingTicks_ == 0) {
        // The raw status is raised even while the interrupt is masked, so unmasking it later can
        // still drive the output.
        rawInterrupt_ = true;
        if (intEnable_)
            driveInterrupt(true);
        // A one-shot count stops here with nothing pending; enable_ stays set, and it takes a load
        // or control write to start it again.
        if (oneShot_)
            return 0;
        pendingTicks_ = period();
    }
    return nextSpan();
}

void Component_CounterModule::restart()
{
    // The first round starts from the load value in free-running mode too; only the following
    // rounds use period(). A disabled counter keeps the whole count pending, so value() reads back
    // the load value.
    pendingTicks_ = uint64_t(load_) << prescaleShift_;
    if (!enable_) {
        timerControl_->cancel();
        return;
    }
    // A count of 0 expires after zero time: the interrupt comes at once.
    timerControl_->set(nextSpan());
}

void Component_CounterModule::reload()
{
    if (ready_)
        restart();
    else
        deferred_.push_back([this] { restart(); });
}

void Component_CounterModule::writeControl(uint32_t value)
{
    // Concerns the interrupt enable bit, not the counter's own enable bit.
    const bool wasEnabled = intEnable_;
    enable_ = value & kEnable;
    periodic_ = value & kPeriodic;
    intEnable_ = value & kIntEnable;
    prescale_ = (value >> 2) & 3;
    size32_ = value & kSize32;
    oneShot_ = value & kOneShot;
    prescaleShift_ = shiftOf(prescale_);
    // The output is the masked status: unmasking a raised interrupt raises it, masking drops it.
    if (intEnable_ != wasEnabled && rawInterrupt_)
        driveInterrupt(intEnable_);
    // Any control write restarts the count from the load value, even one that changes only the
    // interrupt mask.
    reload();
}

void Component_CounterModule::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("intr_out"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

void Component_CounterModule::clearInterrupt()
{
    // Clearing affects the interrupt alone; the count runs on.
    rawInterrupt_ = false;
    driveInterrupt(false);
}

uint32_t Component_CounterModule::value()
{
    // With a load of 100 and a shift of 4 the count is 1600 ticks; after 40 of them 1560 are left,
    // which reads as 97. The prescaler's fraction is cut off.
    const uint64_t left = (timerControl_->isSet() ? timerControl_->remaining() : 0) + pendingTicks_;
    return static_cast<uint32_t>(left >> prescaleShift_);
}

uint32_t Component_CounterModule::control() const
{
    return uint32_t(enable_) << 7 | uint32_t(periodic_) << 6 | uint32_t(intEnable_) << 5 | prescale_ << 2 |
           uint32_t(size32_) << 1 | uint32_t(oneShot_);
}

uint32_t Component_CounterModule::registerRead(uint32_t offset)
{
    switch (offset & 0xFF) {
    case kLoad:
    case kBGLoad: return load_;
    case kValue: return value();
    case kControl: return control();
    case kRIS: return rawInterrupt_ ? 1 : 0;
    case kMIS: return rawInterrupt_ && intEnable_ ? 1 : 0;
    default: return 0;
    }
}

void Component_CounterModule::registerWrite(uint32_t offset, uint32_t value)
{
    switch (offset & 0xFF) {
    case kLoad:
        load_ = value;
        reload();
        break;
    case kControl: writeControl(value); break;
    case kIntClr: clearInterrupt(); break;
    // Unlike the load register, this leaves the running count alone: the new value applies from
    // the next periodic round or restart.
    case kBGLoad: load_ = value; break;
    default: break;
    }
}

// ---------------------------------------------------------------- the dual timer

Component_KN801_Timer::Component_KN801_Timer(const char* instanceName, mn::SimulationContext* context,
                                               const mn::Params& params)
    : GeneratedComponent(KN801_Timer_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_KN801_Timer::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KN801_Timer_Zumo(this, engine);
}

void Component_KN801_Timer::connectSubInstancePorts()
{
    // The counters are resolved and type-checked once here, because the register handlers use the
    // pointers unchecked.
    const char* const names[2] = {"counter0", "counter1"};
    for (uint32_t k = 0; k < 2; ++k) {
        counters_[k] = dynamic_cast<Component_CounterModule*>(subInstance(names[k]));
        if (counters_[k] == nullptr)
            throw std::runtime_error(getFullName() + ": sub-instance '" + names[k] + "' is not a counter module");
    }
    PortWiring w(*this, {{"device", devicePort()}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("counter0.intr_out", "self.irq_out0");
    w.connect("counter1.intr_out", "self.irq_out1");
    w.connect("self.clock", "clk_div1.clk_in");
    w.connect("self.clock", "clk_div0.clk_in");
    w.connect("clk_div0.clk_out", "counter0.clk_in");
    w.connect("clk_div1.clk_out", "counter1.clk_in");
    // Each enable input sets the rate of its counter's clock divider, so it acts on the clock and
    // not on the control register.
    w.connect("self.timer_en[0]", "clk_div0.rate");
    w.connect("self.timer_en[1]", "clk_div1.rate");
    w.finish();
}

void Component_KN801_Timer::behaviour_reset(int level)
{
    std::fill(std::begin(storage_), std::end(storage_), 0u);
    GeneratedComponent::behaviour_reset(level);
}

uint32_t Component_KN801_Timer::registerRead(uint32_t offset)
{
    static const uint32_t ids[8] = {0x04, 0x18, 0x14, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    // The range covers eight words: 0xFE0 picks entry 0, 0xFE8 entry 2 and 0xFFC entry 7.
    if (offset >= 0xFE0 && offset <= 0xFFC)
        return ids[(offset - 0xFE0) / 4];
    if (offset >= 0x40)
        return 0;
    // Answered here because the counter itself would return 0 for this offset.
    if ((offset & 0x1F) == kIntClr)
        return 0xFF;
    // Bit 5 picks the counter and the low five bits the register: 0x24 reads register 0x04 of the
    // second counter. The limit of 0x40 above keeps the index at 0 or 1.
    return counters_[offset >> 5]->registerRead(offset & 0x1F);
}

void Component_KN801_Timer::registerWrite(uint32_t offset, uint32_t value)
{
    // Writes from 0x40 upward are ignored, the identification range included.
    if (offset < 0x40)
        counters_[offset >> 5]->registerWrite(offset & 0x1F, value);
}

const GeneratedComponent::DeviceRegisterRow* Component_KN801_Timer::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"Timer1Load", 0x00, 32, "Load register", 0, -1, false},
        {"Timer1Value", 0x04, 32, "Current Value register", 0, -1, false},
        {"Timer1Control", 0x08, 32, "Control register", 0, -1, false},
        {"Timer1IntClr", 0x0C, 32, "Interrupt Clear register", 0, -1, false},
        {"Timer1RIS", 0x10, 32, "Raw Interrupt Status register", 0, -1, false},
        {"Timer1MIS", 0x14, 32, "Masked Interrupt Status register", 0, -1, false},
        {"Timer1BGLoad", 0x18, 32, "Background Load register", 0, -1, false},
        {"Timer2Load", 0x20, 32, "Load register", 0, -1, false},
        {"Timer2Value", 0x24, 32, "Current Value register", 0, -1, false},
        {"Timer2Control", 0x28, 32, "Control register", 0, -1, false},
        {"Timer2IntClr", 0x2C, 32, "Interrupt Clear register", 0, -1, false},
        {"Timer2RIS", 0x30, 32, "Raw Interrupt Status register", 0, -1, false},
        {"Timer2MIS", 0x34, 32, "Masked Interrupt Status register", 0, -1, false},
        {"Timer2BGLoad", 0x38, 32, "Background Load register", 0, -1, false},
    };
    // Must match the number of rows, seven for each counter; the second counter's offsets are the
    // first's plus 0x20.
    count = 14;
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
