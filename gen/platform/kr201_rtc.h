// The real-time clock: a 32-bit seconds counter ticked once per period of its 1 Hz "clock" by
// the sub-instance "timer", started by software and never stopped, with a match interrupt.
//
//   0x00 RTCDR data (read-only)   0x04 RTCMR match   0x08 RTCLR load (also sets RTCDR)
//   0x0C RTCCR start (bit 0)      0x10 RTCIMSC mask  0x14 RTCRIS  0x18 RTCMIS  0x1C clear
// Reset loads RTCDR with the host's time of day in seconds, or RTCDR_reset_value.
#pragma once

#include "framework/connect/clock_ports.h"
#include "peripherals/board/rtc_registers.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KR201_RTC : public GeneratedComponent
{
public:
    Component_KR201_RTC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KR201_RTC_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

protected:
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kResetValueId{*this, "RTCDR_reset_value"};
    const ParameterId kUseCurrentTimeId{*this, "RTCDR_use_current_time"};

    void stateReset();
    uint32_t tick();
    void driveInterrupt(bool asserted);

    Component_ClockTimerThread* timer_ = nullptr;
    mn::TimerCallbackPort timerCallback_; // internal: one call per clock period once started
    board::RtcRegisters regs_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
