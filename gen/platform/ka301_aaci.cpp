#include "gen/platform/ka301_aaci.h"

#include "gen/platform/port_wiring.h"
#include "peripherals/visualisation/audio_buffer.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const uint32_t kEnabledId = 0x100000AB;

} // namespace

Component__KA301_AACI::Component__KA301_AACI(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : GeneratedComponent(KA301_AACI_description, instanceName, context, params)
{
    construct(true);
}

Component__KA301_AACI::~Component__KA301_AACI() = default;

mn::ZumoBase* Component__KA301_AACI::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__KA301_AACI_Zumo(this, engine);
}

void Component__KA301_AACI::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component__KA301_AACI::audioTick>(this);
    regs_.driveInterrupt = [this](bool asserted) { driveInterrupt(asserted); };
    regs_.setFrameTimer = [this](uint32_t ticks) {
        if (timer_ == nullptr)
            return;
        if (ticks != 0)
            timer_->set(ticks);
        else
            timer_->cancel();
    };
}

void Component__KA301_AACI::connectSubInstancePorts()
{
    timer_ = &childAs<Component__ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"device", devicePort()}, {"timer_callback_handler", &timerCallback_}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clk_in_ref", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

// The bus slave spans the register block, whatever was given for it.
void Component__KA301_AACI::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

void Component__KA301_AACI::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    regs_.reset();
}

// The output's buffer is taken at the first reset: the output drops any buffer it held when it
// initialises, which may come after this component's own initialisation.
void Component__KA301_AACI::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    auto* audio = static_cast<AudioControl_39*>(portObject("audio"));
    if (regs_.output == nullptr && parameterBits(kEnabledId) != 0 && audio != nullptr &&
        !audio->getPVAudioBuffer.isUnbound())
        regs_.output = audio->getPVAudioBuffer(48000);
    regs_.reset();
}

void Component__KA301_AACI::behaviour_terminate()
{
    if (timer_ != nullptr)
        timer_->cancel();
    // The buffer is the output's: it may have gone with the output's own terminate already, so it
    // is only handed back through the port, which releases whatever the output holds.
    regs_.running = false;
    auto* audio = static_cast<AudioControl_39*>(portObject("audio"));
    if (regs_.output != nullptr && audio != nullptr && !audio->releasePVAudioBuffer.isUnbound())
        audio->releasePVAudioBuffer(regs_.output);
    regs_.output = nullptr;
    if (regs_.droppedFrames != 0)
        messagef(1, "%s: %llu audio frames dropped: the output was full\n", getUnprefixedName().c_str(),
                 static_cast<unsigned long long>(regs_.droppedFrames));
    GeneratedComponent::behaviour_terminate();
}

uint32_t Component__KA301_AACI::audioTick()
{
    if (!regs_.running)
        return 0;
    regs_.updateStatus();
    regs_.updateInterrupt();
    return regs_.framePeriod();
}

void Component__KA301_AACI::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("irq"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

uint32_t Component__KA301_AACI::registerRead(uint32_t offset) { return regs_.read(offset); }

void Component__KA301_AACI::registerWrite(uint32_t offset, uint32_t value) { regs_.write(offset, value); }

} // namespace Dorn_Kestr_Plxv8R_NMS
