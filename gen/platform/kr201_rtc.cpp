#include "gen/platform/kr201_rtc.h"

#include "framework/host/environment.h"
#include "framework/params/string_to_bool.h"
#include "gen/platform/port_wiring.h"

#include <ctime>
#include <stdexcept>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

Component_KR201_RTC::Component_KR201_RTC(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(KR201_RTC_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_KR201_RTC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KR201_RTC_Zumo(this, engine);
}

void Component_KR201_RTC::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component_KR201_RTC::tick>(this);
    regs_.driveInterrupt = [this](bool asserted) { driveInterrupt(asserted); };
    regs_.startClock = [this](uint32_t ticks) { timer_->set(ticks); };
}

void Component_KR201_RTC::connectSubInstancePorts()
{
    timer_ = &childAs<Component_ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"device", devicePort()}, {"timer_callback_handler", &timerCallback_}});
    w.connect("self.clock", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.finish();
}

void Component_KR201_RTC::behaviour_init()
{
    std::string checks;
    if (parameterBits(kUseCurrentTimeId) != 0 && mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks, true) &&
        mn::stringToBool(checks))
        message("Non-deterministic option (" + getFullName() + ".RTCDR_use_current_time=1", 0);
    GeneratedComponent::behaviour_init();
    stateReset();
}

void Component_KR201_RTC::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    timer_->cancel();
    stateReset();
}

// The counter from the host's time of day (seconds, wrapping at 32 bits) or the reset value;
// everything else cleared and the line updated.
void Component_KR201_RTC::stateReset()
{
    regs_.reset(parameterBits(kUseCurrentTimeId) != 0 ? static_cast<uint32_t>(std::time(nullptr))
                                                      : static_cast<uint32_t>(parameterBits(kResetValueId)));
}

uint32_t Component_KR201_RTC::tick()
{
    if (++regs_.data == regs_.match) {
        regs_.ris = 1;
        regs_.mis = regs_.imsc & 1;
        driveInterrupt(regs_.mis != 0);
    }
    return 1;
}

void Component_KR201_RTC::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("intr"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

uint32_t Component_KR201_RTC::registerRead(uint32_t offset) { return regs_.read(offset); }

void Component_KR201_RTC::registerWrite(uint32_t offset, uint32_t value) { regs_.write(offset, value); }

void* Component_KR201_RTC::registerStorage(uint32_t row)
{
    uint32_t* words[7] = {&regs_.data, &regs_.match, &regs_.load, &regs_.control, &regs_.imsc, &regs_.ris, &regs_.mis};
    return row < 7 ? words[row] : nullptr;
}

const GeneratedComponent::DeviceRegisterRow* Component_KR201_RTC::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"RTCDR", 0x000, 32, "Data Register", 0, -1, false},
        {"RTCMR", 0x004, 32, "Match Register", 0, -1, false},
        {"RTCLR", 0x008, 32, "Load Register", 0, -1, false},
        {"RTCCR", 0x00C, 32, "Control Register", 0, -1, false},
        {"RTCIMSC", 0x010, 32, "Interrupt Mask", 0, -1, false},
        {"RTCRIS", 0x014, 32, "Raw interrupt status", 0, -1, false},
        {"RTCMIS", 0x018, 32, "Masked interrupt status", 0, -1, false},
    };
    count = 7;
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
