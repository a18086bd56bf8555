// The audio codec interface: its register block behind the sub-instance "busslave", sample
// frames into the audio output behind "audio" (when "enabled"), a FIFO timer on "timer" that
// follows the output's fill level while channel 1 transmits, and the interrupt on "irq".
#pragma once

#include "peripherals/board/aaci_registers.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component__KA301_AACI : public GeneratedComponent
{
public:
    Component__KA301_AACI(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component__KA301_AACI() override;
    static const ComponentDescription& description() { return KA301_AACI_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    const board::AaciRegisters& registers() const { return regs_; }

protected:
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;

private:
    uint32_t audioTick();
    void driveInterrupt(bool asserted);

    Component__ClockTimerThread* timer_ = nullptr;
    TimerCallback_39 timerCallback_; // internal: the FIFO timer expired
    board::AaciRegisters regs_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
