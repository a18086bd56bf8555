#include "gen/platform/kr201_rtc.h"

#include "framework/environment.h"
#include "framework/string_to_bool.h"
#include "gen/clock_factories.h"
#include "gen/clock_timer.h"

#include <ctime>
#include <stdexcept>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const uint32_t kResetValueId = 0x100000DF, kUseCurrentTimeId = 0x100000E0;
const uint32_t kClear = 0x1C;

} // namespace

Component__KR201_RTC::Component__KR201_RTC(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(KR201_RTC_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component__KR201_RTC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__KR201_RTC_Zumo(this, engine);
}

// The thread-backed clock timer is a drop-in for the library clock timer, with the same ports
// and the same expiries in simulated time; the library one counts here until it is built.
FactoryFunction Component__KR201_RTC::subInstanceFactory(uint32_t k)
{
    if (std::string(description().subInstances[k].name) == "timer")
        return &mn::ClockTimer_GetFactory;
    return GeneratedComponent::subInstanceFactory(k);
}

void Component__KR201_RTC::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component__KR201_RTC::tick>(this);
}

void Component__KR201_RTC::connectSubInstancePorts()
{
    timer_ = dynamic_cast<mn::ClockTimer*>(subInstance("timer"));
    if (timer_ == nullptr)
        throw std::runtime_error(getFullName() + ": sub-instance 'timer' is not a clock timer");
    mn::ComponentBase* busslave = subInstance("busslave");
    portObject("clock")->connect(&timer_->clk_in);
    timer_->timer_callback.connect(&timerCallback_);
    portObject("pvbus")->connect(busslave->findPort("pvbus_s"));
    busslave->findPort("device")->connect(devicePort());
}

void Component__KR201_RTC::behaviour_init()
{
    std::string checks;
    if (parameterBits(kUseCurrentTimeId) != 0 && mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks, true) &&
        mn::stringToBool(checks))
        message("Non-deterministic option (" + getFullName() + ".RTCDR_use_current_time=1", 0);
    GeneratedComponent::behaviour_init();
    stateReset();
}

void Component__KR201_RTC::behaviour_reset(int level)
{
    for (uint32_t& r : regs_)
        r = 0;
    GeneratedComponent::behaviour_reset(level);
    stateReset();
    timer_->cancel();
    updateInterrupt();
}

void Component__KR201_RTC::stateReset()
{
    for (uint32_t& r : regs_)
        r = 0;
    regs_[DR] = parameterBits(kUseCurrentTimeId) != 0 ? static_cast<uint32_t>(std::time(nullptr))
                                                       : static_cast<uint32_t>(parameterBits(kResetValueId));
}

uint32_t Component__KR201_RTC::tick()
{
    if (++regs_[DR] == regs_[MR]) {
        regs_[RIS] = 1;
        regs_[MIS] = regs_[IMSC] & 1;
        driveInterrupt(regs_[MIS] != 0);
    }
    return 1;
}

void Component__KR201_RTC::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("intr"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

void Component__KR201_RTC::updateInterrupt()
{
    regs_[MIS] = regs_[RIS] & regs_[IMSC];
    driveInterrupt(regs_[MIS] != 0);
}

uint32_t Component__KR201_RTC::registerRead(uint32_t offset)
{
    static const uint32_t ids[8] = {0x31, 0x10, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    if (offset >= 0xFE0 && offset <= 0xFFC)
        return ids[(offset - 0xFE0) / 4];
    if (offset < 0x1C && (offset & 3) == 0)
        return regs_[offset / 4];
    return 0;
}

void Component__KR201_RTC::registerWrite(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case 0x04: regs_[MR] = value; break;
    case 0x08: regs_[LR] = regs_[DR] = value; break;
    case 0x0C:
        // A started clock cannot be stopped.
        if ((value & 1) && regs_[CR] != 1) {
            regs_[CR] = 1;
            timer_->set(1);
        }
        break;
    case 0x10:
        regs_[IMSC] = value & 1;
        updateInterrupt();
        break;
    case kClear:
        if (value & 1) {
            regs_[RIS] = regs_[MIS] = 0;
            driveInterrupt(false);
        }
        break;
    default: break;
    }
}

const GeneratedComponent::DeviceRegisterRow* Component__KR201_RTC::deviceRegisters(uint32_t& count) const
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
