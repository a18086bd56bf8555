// The dual timer: two down-counters (CounterModule sub-instances counter0 and counter1) behind one
// 4 KiB register block, each clocked through its own divider and raising its own interrupt.
//
// Per counter (counter 1 at 0x00, counter 2 at 0x20):
//   +0x00 Load     +0x04 Value (read-only)   +0x08 Control   +0x0C IntClr (write-only)
//   +0x10 RIS      +0x14 MIS                  +0x18 BGLoad
// Control: bit 7 enable, 6 periodic, 5 interrupt enable, 3:2 prescale (1/16/256), 1 32-bit, 0 one-shot.
#pragma once

#include "gen/platform/generated_component.h"
#include "gen/platform/descriptions/descriptions.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

// One counter. The count is never stored: it is what remains on the sub-instance "timer" (a
// 32-bit clock timer, driven through timer_control) plus the part of a period longer than 32
// bits still to run after it.
class Component_CounterModule : public GeneratedComponent
{
public:
    Component_CounterModule(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return CounterModule_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    // The counter's operations the dual timer's window uses.
    uint32_t value();
    uint32_t control() const;
    void clearInterrupt();
    bool rawInterrupt() const { return rawInterrupt_; }
    uint32_t load() const { return load_; }
    // The ticks the timer is armed with for the count still to run: all of it when it fits in
    // 32 bits, else 0xFFFFFFFF with the rest left for the following step.
    uint32_t nextTimerSpan() const { return timerSpanFor(pendingTicks_); }
    static uint32_t timerSpanFor(uint64_t remaining)
    {
        return remaining < 0x100000000ull ? static_cast<uint32_t>(remaining) : 0xFFFFFFFFu;
    }

protected:
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    void writeControl(uint32_t value);
    // Loads the period from the load value and arms the timer when enabled; queued until init.
    void reload();
    void restart();
    uint64_t period() const;
    // The next chunk of the period, at most 32 bits of ticks; the rest stays pending.
    uint32_t nextSpan();
    uint32_t expired();
    void driveInterrupt(bool asserted);

    TimerControl_39* timerControl_ = nullptr;
    uint32_t load_ = 0;
    bool periodic_ = false, enable_ = false, intEnable_ = true, size32_ = false, oneShot_ = false;
    uint32_t prescale_ = 0;
    uint32_t prescaleShift_ = 0;
    uint64_t pendingTicks_ = 0xFFFFFFFFu;
    bool rawInterrupt_ = false;
    bool ready_ = false;
    bool resetOnce_ = false;
    std::vector<std::function<void()>> deferred_;
};

class Component_KN801_Timer : public GeneratedComponent
{
public:
    Component_KN801_Timer(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KN801_Timer_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    Component_CounterModule* counter(uint32_t k) const { return counters_[k]; }

protected:
    void connectSubInstancePorts() override;
    void behaviour_reset(int level) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override { return row < 14 ? &storage_[row] : nullptr; }
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    Component_CounterModule* counters_[2] = {nullptr, nullptr};
    uint32_t storage_[14] = {}; // the debug table's storage words; the handlers never use them
};

} // namespace Dorn_Kestr_Plxv8R_NMS
