#include "gen/platform/kl50x_clcd.h"

#include "bus/master/streaming_generator.h"
#include "gen/platform/port_wiring.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

Component_KL50x_CLCD::Component_KL50x_CLCD(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : GeneratedComponent(KL50x_CLCD_description, instanceName, context, params), renderer_(regs_), step_(regs_)
{
    construct(true);
}

Component_KL50x_CLCD::~Component_KL50x_CLCD() = default;

mn::ZumoBase* Component_KL50x_CLCD::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KL50x_CLCD_Zumo(this, engine);
}

void Component_KL50x_CLCD::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component_KL50x_CLCD::frameTimerExpired>(this);
    static_cast<Value_39*>(portObject("control"))->setValue.bindBehaviour<&Component_KL50x_CLCD::setControl>(this);
    regs_.driveInterrupt = [this](bool asserted) { driveInterrupt(asserted); };
    regs_.controlWritten = [this](uint32_t value) { frameTimer_.update(value); };
    frameTimer_.frameStep = [this] {
        step_.running = true;
        return step_.frameTick();
    };
    frameTimer_.setTimer = [this](uint32_t ticks) {
        if (ticks != 0)
            timer_->set(ticks);
    };
    frameTimer_.cancelTimer = [this] {
        step_.running = false;
        timer_->cancel();
    };
    step_.drawFrame = [this] { drawFrame(); };
    step_.clockFrequency = [this] { return clockFrequency(); };
    renderer_.warn = [this](const std::string& text) { message(getFullName() + ": " + text + "\n", 1); };
}

void Component_KL50x_CLCD::connectSubInstancePorts()
{
    timer_ = &childAs<Component_ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"device", devicePort()},
                         {"timer_callback_handler", &timerCallback_},
                         {"busmaster_control", &busmasterControl_}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("busmaster.pvbus_m", "self.pvbus_m");
    w.connect("self.busmaster_control", "busmaster.control");
    w.finish();
}

// The bus slave spans the register block, whatever was given for it.
void Component_KL50x_CLCD::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

void Component_KL50x_CLCD::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    regs_.cursorVariant = parameterBits(kBehaviourId) != 0;
    renderer_.pixelDoubleLimit = static_cast<uint32_t>(parameterBits(kPixelDoubleLimitId));
    stateReset();
}

void Component_KL50x_CLCD::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    stateReset();
}

void Component_KL50x_CLCD::behaviour_terminate()
{
    if (timer_ != nullptr)
        timer_->cancel();
    step_.running = false;
    reader_.reset();
    GeneratedComponent::behaviour_terminate();
}

// Registers to their reset values, the frame timer stopped and the screen forgotten, so that the
// first frame after reset draws every line.
void Component_KL50x_CLCD::stateReset()
{
    if (timer_ != nullptr)
        timer_->cancel();
    frameTimer_.reset();
    step_.running = false;
    step_.timerArmed = 0;
    const int32_t format = regs_.externalFormat;
    regs_.reset();
    regs_.externalFormat = format;
    renderer_.reset();
}

uint32_t Component_KL50x_CLCD::frameTimerExpired()
{
    step_.running = frameTimer_.running != 0;
    const uint32_t next = step_.frameTick();
    if (next == 0)
        frameTimer_.running = 0;
    return next;
}

void Component_KL50x_CLCD::drawFrame()
{
    if (!reader_ && !busmasterControl_.createStreamingTransactionGenerator.isUnbound())
        reader_.reset(busmasterControl_.createStreamingTransactionGenerator());
    if (!reader_ && !readerMissingTold_) {
        readerMissingTold_ = true;
        messagef(1, "%s: no bus master to read the frame buffer through\n", getFullName().c_str());
    }
    board::ClcdDisplay display;
    auto* lcd = static_cast<LCD_39*>(portObject("display"));
    if (lcd != nullptr && !lcd->lock.isUnbound()) {
        display.lock = [lcd] { return lcd->lock(); };
        if (!lcd->unlock.isUnbound())
            display.unlock = [lcd] { lcd->unlock(); };
        if (!lcd->update.isUnbound())
            display.update = [lcd](int32_t x, int32_t y, int32_t w, int32_t h) {
                lcd->update(x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
            };
        if (!lcd->setPreferredLayout.isUnbound())
            display.setPreferredLayout = [lcd](int32_t w, int32_t h, int32_t bpp) {
                lcd->setPreferredLayout(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(bpp));
            };
    }
    renderer_.renderFrame(reader_.get(), display);
}

uint64_t Component_KL50x_CLCD::clockFrequency()
{
    auto* clock = static_cast<ClockSignal_39*>(portObject("clk_in"));
    if (clock == nullptr || clock->rateInHz.isUnbound())
        return 0;
    const double hz = clock->rateInHz();
    return hz > 0 ? static_cast<uint64_t>(hz) : 0;
}

void Component_KL50x_CLCD::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("intr"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

uint32_t Component_KL50x_CLCD::registerRead(uint32_t offset) { return regs_.read(offset); }

void Component_KL50x_CLCD::registerWrite(uint32_t offset, uint32_t value) { regs_.write(offset, value); }

} // namespace Dorn_Kestr_Plxv8R_NMS
