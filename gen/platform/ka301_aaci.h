// The audio codec interface: its register block behind the sub-instance "busslave", sample
// frames into the audio output behind "audio" (when "enabled"), a FIFO timer on "timer" that
// follows the output's fill level while channel 1 transmits, and the interrupt on "irq".
#pragma once

#include "framework/component/scheduler_access.h"
#include "peripherals/board/aaci_registers.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KA301_AACI : public GeneratedComponent
{
public:
    Component_KA301_AACI(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_KA301_AACI() override;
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
    // The own parameters it reads, by their names in its description table.
    const ParameterId kEnabledId{*this, "enabled"};

    uint32_t audioTick();
    void driveInterrupt(bool asserted);
    void setFrameTimer(uint32_t ticks);
    // The FIFO timer idles while the output holds nothing: until a frame is written no tick could
    // change a register or the interrupt, so none is scheduled. A frame written (or a new period)
    // brings the next tick back where it would have come, on the beat of the idle tick.
    void resumeFrameTimer();
    void beatTick();
    uint64_t now() const;

    Component_ClockTimerThread* timer_ = nullptr;
    TimerCallback_39 timerCallback_; // internal: the FIFO timer expired
    board::AaciRegisters regs_;

    struct BeatTimer : mn::v1_scheduler::TimerCallback
    {
        Component_KA301_AACI* owner = nullptr;
        std::string name;
        const char* getName() override { return name.c_str(); }
        uint64_t timerExpired() override;
    };
    mn::SchedulerInterface* scheduler_ = nullptr;
    BeatTimer beatCallback_;
    std::unique_ptr<mn::v1_scheduler::Timer> beatTimer_; // the first tick after an idle stretch
    // When the FIFO timer was last armed and with which period; the idle tick's time and the
    // length of its period, in scheduler ticks.
    uint64_t armedAt_ = 0, idleAt_ = 0, beat_ = 0;
    uint32_t armedPeriod_ = 0;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
