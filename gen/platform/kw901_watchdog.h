// The watchdog module: a down-counter on the sub-instance "clocktimer" reloaded from the load
// register. Its first expiry raises the interrupt; an expiry while the interrupt is still raised
// raises the reset (or, with simhalt, halts the simulation). A lock register guards every other
// register against stray writes.
//
//   0x000 Load   0x004 Value (read-only)   0x008 Control: bit 0 interrupt (and counting) enable,
//   bit 1 reset enable   0x00C IntClr   0x010 RIS   0x014 MIS   0xC00 Lock   IDs at 0xFE0.
#pragma once

#include "framework/connect/clock_ports.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KW901_Watchdog : public GeneratedComponent
{
public:
    // Written to the lock register it unlocks the others; any other value locks them.
    static const uint32_t kUnlockValue = 0x5AFE0901u;

    Component_KW901_Watchdog(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KW901_Watchdog_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

protected:
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override { return row < 7 ? &storage_[row] : nullptr; }
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kSimhaltId{*this, "simhalt"};

    void resetSignal(mn::Signal::State state);
    void watchdogReset();
    void reload();
    uint32_t expired();
    void driveInterrupt();
    void driveReset();
    bool simhalt() const;
    void drive(const char* port, bool asserted);

    Component_ClockTimerThread* timer_ = nullptr;
    mn::TimerCallbackPort timerCallback_; // internal: the clock timer's expiries
    uint32_t load_ = 0xFFFFFFFFu;
    bool intEnable_ = false, resetEnable_ = false, rawInterrupt_ = false, resetPending_ = false, locked_ = false;
    uint32_t storage_[7] = {}; // the debug table's storage words; the handlers never use them
};

} // namespace Dorn_Kestr_Plxv8R_NMS
