// The HD display controller: its register block behind the sub-instance "busslave", a frame
// timer on "timer" started by COMMAND, frames read from memory through "busmaster" and drawn into
// the window behind "display", and the interrupt on "intr". Frames come "force_frame_rate" times a
// second of the clock on "clk_in", or once per programmed frame of pixel clocks when it is 0.
#pragma once

#include "peripherals/board/vxdsp_frame_blit.h"
#include "peripherals/board/vxdsp_registers.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>
#include <memory>

namespace pv {
class StreamingTransactionGenerator;
}

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KH701_VXDSP : public GeneratedComponent
{
public:
    Component_KH701_VXDSP(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_KH701_VXDSP() override;
    static const ComponentDescription& description() { return KH701_VXDSP_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    const board::VxdspRegisters& registers() const { return regs_; }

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
    const ParameterId kDiagnosticsId{*this, "diagnostics"};
    const ParameterId kForceFrameRateId{*this, "force_frame_rate"};

    void stateReset();
    uint32_t frameTimerExpired();
    void drawFrame();
    board::ClcdDisplay display();
    void driveInterrupt(bool asserted);
    uint64_t clockFrequency();

    Component_ClockTimerThread* timer_ = nullptr;
    TimerCallback_39 timerCallback_;          // internal: the frame timer expired
    PVTransactionMaster_39 busmasterControl_; // internal: the frame buffer reader's factory
    std::unique_ptr<pv::StreamingTransactionGenerator> reader_;
    board::VxdspRegisters regs_;
    board::VxdspFrameBlit blit_;
    uint32_t diagnostics_ = 0;
    uint32_t forceFrameRate_ = 50;
    bool readerMissingTold_ = false;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
