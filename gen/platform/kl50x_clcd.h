// The colour LCD controller: its register block behind the sub-instance "busslave", a frame
// timer on "timer" started and stopped by the LCD enable bit, frames read from memory through
// "busmaster" and drawn into the window behind "display", and the combined interrupt on "intr".
// "kl50x_behavior" 1 gives the controller with a hardware cursor, 0 the older one; the value on
// "control" chooses the 16-bit layout of format code 4.
#pragma once

#include "peripherals/board/clcd_frame_renderer.h"
#include "peripherals/board/clcd_frame_step.h"
#include "peripherals/board/clcd_registers.h"
#include "peripherals/board/lcd_frame_timer.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>
#include <memory>

namespace pv {
class StreamingTransactionGenerator;
}

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KL50x_CLCD : public GeneratedComponent
{
public:
    Component_KL50x_CLCD(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_KL50x_CLCD() override;
    static const ComponentDescription& description() { return KL50x_CLCD_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    const board::ClcdRegisters& registers() const { return regs_; }

protected:
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kPixelDoubleLimitId{*this, "pixel_double_limit"};
    const ParameterId kBehaviourId{*this, "kl50x_behavior"};

    void stateReset();
    uint32_t frameTimerExpired();
    void drawFrame();
    void driveInterrupt(bool asserted);
    void setControl(uint32_t value) { regs_.externalFormat = static_cast<int32_t>(value); }
    uint64_t clockFrequency();

    Component_ClockTimerThread* timer_ = nullptr;
    TimerCallback_39 timerCallback_;       // internal: the frame timer expired
    PVTransactionMaster_39 busmasterControl_; // internal: the frame buffer reader's factory
    std::unique_ptr<pv::StreamingTransactionGenerator> reader_;
    board::ClcdRegisters regs_;
    board::ClcdFrameRenderer renderer_;
    board::ClcdFrameStep step_;
    board::LcdFrameTimer frameTimer_;
    bool readerMissingTold_ = false;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
