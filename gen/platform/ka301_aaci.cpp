#include "gen/platform/ka301_aaci.h"

#include "gen/platform/port_wiring.h"
#include "peripherals/visualisation/audio_buffer.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

Component_KA301_AACI::Component_KA301_AACI(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : GeneratedComponent(KA301_AACI_description, instanceName, context, params)
{
    construct(true);
}

Component_KA301_AACI::~Component_KA301_AACI() = default;

mn::ZumoBase* Component_KA301_AACI::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KA301_AACI_Zumo(this, engine);
}

void Component_KA301_AACI::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component_KA301_AACI::audioTick>(this);
    regs_.driveInterrupt = [this](bool asserted) { driveInterrupt(asserted); };
    regs_.setFrameTimer = [this](uint32_t ticks) { setFrameTimer(ticks); };
    regs_.wakeFrameTimer = [this] { resumeFrameTimer(); };
}

void Component_KA301_AACI::connectSubInstancePorts()
{
    timer_ = &childAs<Component_ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"device", devicePort()}, {"timer_callback_handler", &timerCallback_}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clk_in_ref", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

// The bus slave spans the register block, whatever was given for it.
void Component_KA301_AACI::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

void Component_KA301_AACI::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    if (!beatTimer_) {
        scheduler_ = mn::findSchedulerInterface(getSimulationContext());
        beatCallback_.owner = this;
        beatCallback_.name = getFullName() + ".fifo_beat";
        if (scheduler_)
            beatTimer_.reset(scheduler_->createTimer(beatCallback_.name.c_str(), &beatCallback_));
    }
    regs_.reset();
}

// The output's buffer is taken at the first reset: the output drops any buffer it held when it
// initialises, which may come after this component's own initialisation.
void Component_KA301_AACI::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    auto* audio = static_cast<AudioControl_39*>(portObject("audio"));
    if (regs_.output == nullptr && parameterBits(kEnabledId) != 0 && audio != nullptr &&
        !audio->getPVAudioBuffer.isUnbound())
        regs_.output = audio->getPVAudioBuffer(48000);
    regs_.reset();
}

void Component_KA301_AACI::behaviour_terminate()
{
    if (timer_ != nullptr)
        timer_->cancel();
    if (beatTimer_)
        beatTimer_->cancel();
    regs_.timerIdle = false;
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

uint64_t Component_KA301_AACI::now() const
{
    return scheduler_ != nullptr ? scheduler_->getCurrentSimulatedTime(uintptr_t(0)) : 0;
}

void Component_KA301_AACI::setFrameTimer(uint32_t ticks)
{
    regs_.timerIdle = false;
    if (beatTimer_)
        beatTimer_->cancel();
    if (timer_ == nullptr)
        return;
    if (ticks != 0) {
        timer_->set(ticks);
        armedAt_ = now();
        armedPeriod_ = ticks;
    } else {
        timer_->cancel();
    }
}

// On the FIFO timer's thread, or from beatTick. A tick that finds the output empty, with the
// period it was armed with, idles: the timer stops.
uint32_t Component_KA301_AACI::audioTick()
{
    if (!regs_.running)
        return 0;
    regs_.updateStatus();
    regs_.updateInterrupt();
    const uint32_t period = regs_.framePeriod();
    const uint64_t t = now();
    if (beatTimer_ && period == armedPeriod_ && t > armedAt_ && regs_.outputEmpty()) {
        regs_.timerIdle = true;
        idleAt_ = t;
        beat_ = t - armedAt_;
        return 0;
    }
    armedAt_ = t;
    armedPeriod_ = period;
    return period;
}

// The next tick comes on the first beat of the idle tick's period from now; a write at the idle
// tick's own time (the tick already ran) waits for the next one.
void Component_KA301_AACI::resumeFrameTimer()
{
    if (!regs_.timerIdle || !beatTimer_)
        return;
    regs_.timerIdle = false;
    const uint64_t t = now();
    const uint64_t beats = t > idleAt_ ? (t - idleAt_ + beat_ - 1) / beat_ : 1;
    beatTimer_->set(idleAt_ + beats * beat_ - t);
}

uint64_t Component_KA301_AACI::BeatTimer::timerExpired()
{
    owner->beatTick();
    return 0;
}

// The tick the idle stretch left out: as the FIFO timer's own, armed a period ago.
void Component_KA301_AACI::beatTick()
{
    if (!regs_.running || timer_ == nullptr)
        return;
    armedAt_ = now() - beat_;
    if (const uint32_t next = audioTick())
        timer_->set(next);
}

void Component_KA301_AACI::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("irq"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

uint32_t Component_KA301_AACI::registerRead(uint32_t offset) { return regs_.read(offset); }

void Component_KA301_AACI::registerWrite(uint32_t offset, uint32_t value) { regs_.write(offset, value); }

const GeneratedComponent::DeviceRegisterRow* Component_KA301_AACI::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"RXCR1", 0x00, 32, "Channel Receive control", 0, -1, false},
        {"TXCR1", 0x04, 32, "Channel Transmit control", 0, -1, false},
        {"SR1", 0x08, 32, "Channel Status", 0, -1, false},
        {"ISR1", 0x0C, 32, "Channel Interrupt status", 0, -1, false},
        {"IE1", 0x10, 32, "Channel Interrupt enable", 0, -1, false},
        {"RXCR2", 0x14, 32, "Channel Receive control", 0, -1, false},
        {"TXCR2", 0x18, 32, "Channel Transmit control", 0, -1, false},
        {"SR2", 0x1C, 32, "Channel Status", 0, -1, false},
        {"ISR2", 0x20, 32, "Channel Interrupt status", 0, -1, false},
        {"IE2", 0x24, 32, "Channel Interrupt enable", 0, -1, false},
        {"RXCR3", 0x28, 32, "Channel Receive control", 0, -1, false},
        {"TXCR3", 0x2C, 32, "Channel Transmit control", 0, -1, false},
        {"SR3", 0x30, 32, "Channel Status", 0, -1, false},
        {"ISR3", 0x34, 32, "Channel Interrupt status", 0, -1, false},
        {"IE3", 0x38, 32, "Channel Interrupt enable", 0, -1, false},
        {"RXCR4", 0x3C, 32, "Channel Receive control", 0, -1, false},
        {"TXCR4", 0x40, 32, "Channel Transmit control", 0, -1, false},
        {"SR4", 0x44, 32, "Channel Status", 0, -1, false},
        {"ISR4", 0x48, 32, "Channel Interrupt status", 0, -1, false},
        {"IE4", 0x4C, 32, "Channel Interrupt enable", 0, -1, false},
        {"SL1RX", 0x50, 32, "Slot1 receive data", 0, -1, false},
        {"SL1TX", 0x54, 32, "Slot1 transmit data", 0, -1, false},
        {"SL2RX", 0x58, 32, "Slot2 receive data", 0, -1, false},
        {"SL2TX", 0x5C, 32, "Slot2 transmit data", 0, -1, false},
        {"SL12RX", 0x60, 32, "Slot12 receive data", 0, -1, false},
        {"SL12TX", 0x64, 32, "Slot12 transmit data", 0, -1, false},
        {"LSFR", 0x68, 32, "Slot flag register", 0, -1, false},
        {"SLISTAT", 0x6C, 32, "Slot interrupt status", 0, -1, false},
        {"SLIEN", 0x70, 32, "Slot interrupt enable", 0, -1, false},
        {"ALLINTCLR", 0x74, 32, "All interrupts clear", 0, -1, false},
        {"MAINCR", 0x78, 32, "Main control", 0, -1, false},
        {"RESET", 0x7C, 32, "Reset control", 0, -1, false},
        {"SYNC", 0x80, 32, "Sync control", 0, -1, false},
        {"ALLINTS", 0x84, 32, "All interrupts status", 0, -1, false},
        {"MAINFR", 0x88, 32, "Main flags", 0, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
