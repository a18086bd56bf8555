#include "gen/platform/kh701_vxdsp.h"

#include "bus/master/streaming_generator.h"
#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

Component_KH701_VXDSP::Component_KH701_VXDSP(const char* instanceName, mn::SimulationContext* context,
                                               const mn::Params& params)
    : GeneratedComponent(KH701_VXDSP_description, instanceName, context, params), blit_(regs_)
{
    construct(true);
}

Component_KH701_VXDSP::~Component_KH701_VXDSP() = default;

mn::ZumoBase* Component_KH701_VXDSP::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KH701_VXDSP_Zumo(this, engine);
}

void Component_KH701_VXDSP::bindPortBehaviours()
{
    timerCallback_.signal.bindBehaviour<&Component_KH701_VXDSP::frameTimerExpired>(this);
    regs_.driveInterrupt = [this](bool asserted) { driveInterrupt(asserted); };
    regs_.frameTimerEnable = [this](bool start) {
        if (timer_ == nullptr)
            return;
        if (start)
            timer_->set(1);
        else
            timer_->cancel();
    };
    regs_.message = [this](int severity, const std::string& text) {
        // Severity 1 texts are the DMA range report, shown from diagnostics level 1.
        if (severity == 0 || diagnostics_ >= 1)
            message(getUnprefixedName() + ": " + text, severity);
    };
    blit_.warn = [this](const std::string& text) { message(getUnprefixedName() + ": " + text + "\n", 0); };
}

void Component_KH701_VXDSP::connectSubInstancePorts()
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
void Component_KH701_VXDSP::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    if (std::strcmp(description().subInstances[k].name, "busslave") == 0)
        mn::ParameterValue(child, "size").assign(int64_t(4096));
}

void Component_KH701_VXDSP::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    diagnostics_ = static_cast<uint32_t>(parameterBits(kDiagnosticsId));
    forceFrameRate_ = static_cast<uint32_t>(parameterBits(kForceFrameRateId));
    stateReset();
}

void Component_KH701_VXDSP::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    if (diagnostics_ > 2)
        message(getUnprefixedName() + ": reset\n", 1);
    stateReset();
}

void Component_KH701_VXDSP::behaviour_terminate()
{
    if (timer_ != nullptr)
        timer_->cancel();
    reader_.reset();
    GeneratedComponent::behaviour_terminate();
}

// Registers to their reset values, the frame timer stopped, an empty frame buffer range and the
// screen forgotten, so that the first frame after reset draws every line.
void Component_KH701_VXDSP::stateReset()
{
    if (timer_ != nullptr)
        timer_->cancel();
    if (reader_)
        reader_->setWindow(0, 0);
    regs_.reset();
    regs_.dmaRemapNeeded = true;
    blit_.reset();
    const board::ClcdDisplay screen = display();
    if (screen.lock) {
        const VisRasterLayout* layout = screen.lock();
        if (layout != nullptr && layout->width > 0 && layout->height > 0 && layout->bytesPerPixel > 0 &&
            layout->fullRedraw)
            blit_.forceRedraw();
        // Unlocked whatever the display answered: a display left locked would never show again.
        if (layout != nullptr && screen.unlock)
            screen.unlock();
    }
}

uint32_t Component_KH701_VXDSP::frameTimerExpired()
{
    if (diagnostics_ >= 4)
        messagef(1, "%s: timer fired; enabled=%d\n", getUnprefixedName().c_str(), regs_.enabled ? 1 : 0);
    if (!regs_.enabled)
        return 0;
    regs_.applyPendingChanges();
    drawFrame();
    const uint64_t hz = clockFrequency();
    uint64_t ticks = regs_.frameTicks(hz, forceFrameRate_);
    // At most fifty frames a second of this controller's clock, whatever the timings ask.
    if (forceFrameRate_ == 0)
        ticks = std::max<uint64_t>(ticks, std::min<uint64_t>((hz + 25) / 50, 0xFFFFFFFFu));
    return static_cast<uint32_t>(ticks);
}

board::ClcdDisplay Component_KH701_VXDSP::display()
{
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
    return display;
}

void Component_KH701_VXDSP::drawFrame()
{
    if (diagnostics_ >= 4)
        messagef(1, "%s: blit frame\n", getUnprefixedName().c_str());
    if (!reader_ && !busmasterControl_.createStreamingTransactionGenerator.isUnbound())
        reader_.reset(busmasterControl_.createStreamingTransactionGenerator());
    if (!reader_ && !readerMissingTold_) {
        readerMissingTold_ = true;
        messagef(0, "%s: no bus master to read the frame buffer through\n", getUnprefixedName().c_str());
    }
    blit_.blit(reader_.get(), display());
}

uint64_t Component_KH701_VXDSP::clockFrequency()
{
    auto* clock = static_cast<ClockSignal_39*>(portObject("clk_in"));
    if (clock == nullptr || clock->rateInHz.isUnbound())
        return 0;
    const double hz = clock->rateInHz();
    return hz > 0 ? static_cast<uint64_t>(hz + 0.5) : 0;
}

void Component_KH701_VXDSP::driveInterrupt(bool asserted)
{
    auto* out = static_cast<Signal_39*>(portObject("intr"));
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

uint32_t Component_KH701_VXDSP::registerRead(uint32_t offset)
{
    const uint32_t value = regs_.read(offset);
    if (diagnostics_ >= 2)
        messagef(1, "%s: VXDSP register read %03x -> %08x\n", getUnprefixedName().c_str(), offset, value);
    return value;
}

void Component_KH701_VXDSP::registerWrite(uint32_t offset, uint32_t value)
{
    if (diagnostics_ >= 2)
        messagef(1, "%s: VXDSP register write %03x -> %08x\n", getUnprefixedName().c_str(), offset, value);
    regs_.write(offset, value);
}

const GeneratedComponent::DeviceRegisterRow* Component_KH701_VXDSP::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"VXDSP_VERSION", 0x000, 32, "Version(RO)", 0, -1, false},
        {"VXDSP_INT_RAWSTAT", 0x010, 32, "Int Raw Status(RW)", 0, -1, false},
        {"VXDSP_INT_CLEAR", 0x014, 32, "Int Clear(WO)", 0, -1, false},
        {"VXDSP_INT_MASK", 0x018, 32, "Int Mask(RW)", 0, -1, false},
        {"VXDSP_INT_STATUS", 0x01C, 32, "Int Status(RW)", 0, -1, false},
        {"VXDSP_FB_BASE", 0x100, 32, "Frame Buffer Base Address(RW)", 0, -1, false},
        {"VXDSP_FB_LINE_LENGTH", 0x104, 32, "Frame Buffer Line Length(RW)", 0, -1, false},
        {"VXDSP_FB_LINE_COUNT", 0x108, 32, "Frame Buffer Line Count(RW)", 0, -1, false},
        {"VXDSP_FB_LINE_PITCH", 0x10C, 32, "Frame Buffer Line Pitch(RW)", 0, -1, false},
        {"VXDSP_BUS_OPTIONS", 0x110, 32, "Bus Options(RW)", 0, -1, false},
        {"VXDSP_V_SYNC", 0x200, 32, "Vertical Synch Width(RW)", 0, -1, false},
        {"VXDSP_V_BACK_PORCH", 0x204, 32, "Vertical Back Porch(RW)", 0, -1, false},
        {"VXDSP_V_DATA", 0x208, 32, "Vertical Data Width(RW)", 0, -1, false},
        {"VXDSP_V_FRONT_PORCH", 0x20C, 32, "Vertical Front Porch(RW)", 0, -1, false},
        {"VXDSP_H_SYNC", 0x210, 32, "Horizontal Synch Width(RW)", 0, -1, false},
        {"VXDSP_H_BACK_PORCH", 0x214, 32, "Horizontal Back Porch(RW)", 0, -1, false},
        {"VXDSP_H_DATA", 0x218, 32, "Horizontal Data Width(RW)", 0, -1, false},
        {"VXDSP_H_FRONT_PORCH", 0x21C, 32, "Horizontal Front Porch(RW)", 0, -1, false},
        {"VXDSP_POLARITIES", 0x220, 32, "Polarities(RW)", 0, -1, false},
        {"VXDSP_COMMAND", 0x230, 32, "Command(RW)", 0, -1, false},
        {"VXDSP_PIXELFORMAT", 0x240, 32, "Pixel Format(RW)", 0, -1, false},
        {"VXDSP_REDSELECT", 0x244, 32, "Red Select(RW)", 0, -1, false},
        {"VXDSP_GREENSELECT", 0x248, 32, "Green Select(RW)", 0, -1, false},
        {"VXDSP_BLUESELECT", 0x24C, 32, "Blue Select(RW)", 0, -1, false},
        {"VXDSPPERIPHID0", 0xFE0, 8, "Peripheral identification register bits [7:0](RO)", 0, -1, false},
        {"VXDSPPERIPHID1", 0xFE4, 8, "Peripheral identification register bits [15:8](RO)", 0, -1, false},
        {"VXDSPPERIPHID2", 0xFE8, 8, "Peripheral identification register bits [23:16](RO)", 0, -1, false},
        {"VXDSPPERIPHID3", 0xFEC, 8, "Peripheral identification register bits [31:23](RO)", 0, -1, false},
        {"VXDSPTAYMID0", 0xFF0, 8, "Taymor identification register bits [7:0](RO)", 0, -1, false},
        {"VXDSPTAYMID1", 0xFF4, 8, "Taymor identification register bits [15:8](RO)", 0, -1, false},
        {"VXDSPTAYMID2", 0xFF8, 8, "Taymor identification register bits [23:16](RO)", 0, -1, false},
        {"VXDSPTAYMID3", 0xFFC, 8, "Taymor identification register bits [31:23](RO)", 0, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
