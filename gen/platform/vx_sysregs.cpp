#include "gen/platform/vx_sysregs.h"

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

enum : uint32_t {
    SYS_ID = 0x00, SYS_SW = 0x04, SYS_LED = 0x08, SYS_100HZ = 0x24, SYS_FLAGS = 0x30, SYS_FLAGSCLR = 0x34,
    SYS_NVFLAGS = 0x38, SYS_NVFLAGSCLR = 0x3C, SYS_MCI = 0x48, SYS_FLASH = 0x4C, SYS_CFGSW = 0x58,
    SYS_24MHZ = 0x5C, SYS_MISC = 0x60, SYS_DMA = 0x64, SYS_PROCID0 = 0x84, SYS_PROCID1 = 0x88,
    SYS_PROCID2 = 0x8C, SYS_PROCID3 = 0x90, SYS_CFGDATA = 0xA0, SYS_CFGCTRL = 0xA4, SYS_CFGSTAT = 0xA8,
};

const uint32_t kOsc1Default = 23750000;
// A reboot holds the system reset for this many ticks of the 24 MHz clock (1 us).
const uint32_t kRebootHoldTicks = 24;

const WiredComposite::Row rows[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
    {"self.clock_24Mhz", "timer_24mhz.clk_in"},
    {"self.clock_100Hz", "timer_100Hz.clk_in"},
    {"self.clock_24Mhz", "reset_timer.clk_in"},
    {"timer_24mhz.timer_callback", "self.timer_24mhz_callback_handler"},
    {"timer_100Hz.timer_callback", "self.timer_100Hz_callback_handler"},
    {"reset_timer.timer_callback", "self.reset_timer_callback_handler"},
    {"self.timer_24mhz_control", "timer_24mhz.timer_control"},
    {"self.timer_100Hz_control", "timer_100Hz.timer_control"},
    {"self.reset_timer_control", "reset_timer.timer_control"},
};

} // namespace

Component_Vx_SysRegs::Component_Vx_SysRegs(const char* instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : WiredComposite(Vx_SysRegs_description, instanceName, context, params, rows, sizeof rows / sizeof rows[0])
{
    callback24_ = &addInternal<TimerCallback_39>("timer_24mhz_callback_handler");
    callback100_ = &addInternal<TimerCallback_39>("timer_100Hz_callback_handler");
    callbackReset_ = &addInternal<TimerCallback_39>("reset_timer_callback_handler");
    timer24_ = &addInternal<TimerControl_39>("timer_24mhz_control");
    timer100_ = &addInternal<TimerControl_39>("timer_100Hz_control");
    resetTimer_ = &addInternal<TimerControl_39>("reset_timer_control");
    construct(true);
}

void Component_Vx_SysRegs::bindPortBehaviours()
{
    callback24_->signal.bindBehaviour<&Component_Vx_SysRegs::tick24>(this);
    callback100_->signal.bindBehaviour<&Component_Vx_SysRegs::tick100>(this);
    callbackReset_->signal.bindBehaviour<&Component_Vx_SysRegs::releaseReset>(this);
    auto* present = static_cast<StateSignal_39*>(portObject("mmc_card_present"));
    present->setValue.bindBehaviour<&Component_Vx_SysRegs::cardPresent>(this);
    auto* sw = static_cast<ValueState_39*>(portObject("user_switches"));
    sw->getValue.bindBehaviour<&Component_Vx_SysRegs::switches>(this);
    sw->setValue.bindBehaviour<&Component_Vx_SysRegs::setSwitches>(this);
    static_cast<ValueState_39*>(portObject("leds"))->getValue.bindBehaviour<&Component_Vx_SysRegs::leds>(this);
    for (uint32_t i = 0; i < 3; ++i) {
        auto* mmb = static_cast<LCD_39*>(portObject("mmb", i));
        const auto k = static_cast<int32_t>(i);
        mmb->lock.bindBehaviourWithIndex(k, this, &Component_Vx_SysRegs::lock);
        mmb->unlock.bindBehaviourWithIndex(k, this, &Component_Vx_SysRegs::unlock);
        mmb->update.bindBehaviourWithIndex(k, this, &Component_Vx_SysRegs::update);
        mmb->setPreferredLayout.bindBehaviourWithIndex(k, this, &Component_Vx_SysRegs::setPreferredLayout);
    }
}

void Component_Vx_SysRegs::behaviour_reset(int level)
{
    WiredComposite::behaviour_reset(level);
    resetRegisters();
}

void Component_Vx_SysRegs::resetRegisters()
{
    sysId_ = uint32_t(parameterBits(kRevision)) << 28 | (uint32_t(parameterBits(kVariant)) & 0xF) << 12 | 0x200100;
    sysSw_ = uint32_t(parameterBits(kSwitches));
    sysLed_ = sysFlags_ = sysNvFlags_ = sysFlash_ = sysCfgSw_ = sysDma_ = sysCfgStat_ = 0;
    auto* present = static_cast<StateSignal_39*>(portObject("mmc_card_present"));
    sysMci_ = (!present->getValue.isUnbound() && present->getValue() == mn::Signal::Set) ? 1 : 0;
    sysMisc_ = parameterBits(kTilePresent) ? 0x302000 : 0x303000;
    for (uint32_t i = 0; i < 4; ++i)
        sysProcId_[i] = uint32_t(parameterBits(kProcId[i]));
    sysCfgData_ = 0;
    cfgStart_ = cfgWrite_ = cfgFunction_ = cfgSite_ = cfgPosition_ = cfgDevice_ = 0;
    dviMode_ = 0;
    count24_ = count100_ = 0;
    // Each counter is its reload count plus the time into its period, modulo 2^32, for any
    // period: whole seconds keep a period exact in the kernel's picoseconds, and long ones
    // spare a run that idles to the end of time a callback every simulated second.
    ref24_ = 24000000u * 44;   // 44 s, under the timer's 2^30-cycle step
    ref100_ = 100u * 100000;   // 10^5 s
    if (!timer24_->set.isUnbound())
        timer24_->set(ref24_);
    if (!timer100_->set.isUnbound())
        timer100_->set(ref100_);
    osc1_ = kOsc1Default;
    auto* rate = static_cast<ClockRateControl_39*>(portObject("clock_CLCD"));
    if (!rate->set.isUnbound())
        rate->set(osc1_, 1);
    mmbSite_ = static_cast<uint8_t>(parameterBits(kMmbSiteDefault));
}

uint32_t Component_Vx_SysRegs::counterValue(uint32_t reference, uint32_t count, TimerControl_39& timer) const
{
    const uint32_t remaining = timer.remaining.isUnbound() ? reference : timer.remaining();
    return reference + count - remaining;
}

const GeneratedComponent::DeviceRegisterRow* Component_Vx_SysRegs::deviceRegisters(uint32_t& count) const
{
    const int32_t rw = rezoza::ZUMO_REG_READ_WRITE, ro = rezoza::ZUMO_REG_READ_ONLY, wo = rezoza::ZUMO_REG_WRITE_ONLY;
    static const DeviceRegisterRow rows[] = {
        {"SYS_ID", SYS_ID, 32, "SYS_ID", rw, -1, false},
        {"SYS_SW", SYS_SW, 32, "SYS_SW", rw, -1, false},
        {"SYS_LED", SYS_LED, 32, "SYS_LED", rw, -1, false},
        {"SYS_100HZ", SYS_100HZ, 32, "SYS_100HZ", ro, -1, false},
        {"SYS_FLAGS", SYS_FLAGS, 32, "SYS_FLAGS and SYS_FLAGSSET", rw, -1, false},
        {"SYS_FLAGSCLR", SYS_FLAGSCLR, 32, "SYS_FLAGSCLR", wo, -1, false},
        {"SYS_NVFLAGS", SYS_NVFLAGS, 32, "SYS_NVFLAGS and SYS_NVFLAGSSET", rw, -1, false},
        {"SYS_NVFLAGSCLR", SYS_NVFLAGSCLR, 32, "SYS_NVFLAGSCLR", wo, -1, false},
        {"SYS_MCI", SYS_MCI, 32, "SYS_MCI", ro, -1, false},
        {"SYS_FLASH", SYS_FLASH, 32, "SYS_FLASH", rw, -1, false},
        {"SYS_CFGSW", SYS_CFGSW, 32, "SYS_CFGSW", rw, -1, false},
        {"SYS_24MHZ", SYS_24MHZ, 32, "SYS_24MHZ", ro, -1, false},
        {"SYS_MISC", SYS_MISC, 32, "SYS_MISC", rw, -1, false},
        {"SYS_DMA", SYS_DMA, 32, "SYS_DMA", rw, -1, false},
        {"SYS_PROCID0", SYS_PROCID0, 32, "SYS_PROCID0", rw, -1, false},
        {"SYS_PROCID1", SYS_PROCID1, 32, "SYS_PROCID1", rw, -1, false},
        {"SYS_PROCID2", SYS_PROCID2, 32, "SYS_PROCID2", rw, -1, false},
        {"SYS_PROCID3", SYS_PROCID3, 32, "SYS_PROCID3", rw, -1, false},
        {"SYS_CFGDATA", SYS_CFGDATA, 32, "SYS_CFGDATA", rw, -1, false},
        {"SYS_CFGCTRL", SYS_CFGCTRL, 32, "SYS_CFGCTRL", rw, -1, false},
        {"SYS_CFGSTAT", SYS_CFGSTAT, 32, "SYS_CFGSTAT", rw, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

void* Component_Vx_SysRegs::registerStorage(uint32_t row)
{
    uint32_t* words[] = {&sysId_,        &sysSw_,        &sysLed_,       &count100_,      &sysFlags_,
                         &unheldWords_[0], &sysNvFlags_, &unheldWords_[1], &sysMci_,      &sysFlash_,
                         &sysCfgSw_,     &count24_,      &sysMisc_,      &sysDma_,        &sysProcId_[0],
                         &sysProcId_[1], &sysProcId_[2], &sysProcId_[3], &sysCfgData_,    &unheldWords_[2],
                         &sysCfgStat_};
    return row < sizeof words / sizeof words[0] ? words[row] : nullptr;
}

uint32_t Component_Vx_SysRegs::registerRead(uint32_t offset)
{
    switch (offset) {
    case SYS_ID: return sysId_;
    case SYS_SW: return sysSw_;
    case SYS_LED: return sysLed_;
    case SYS_100HZ: return counterValue(ref100_, count100_, *timer100_);
    case SYS_FLAGS: return sysFlags_;
    case SYS_FLAGSCLR: return 0;
    case SYS_NVFLAGS: return sysNvFlags_;
    case SYS_NVFLAGSCLR: return 0;
    case SYS_MCI: return sysMci_;
    case SYS_FLASH: return sysFlash_;
    case SYS_CFGSW: return sysCfgSw_;
    case SYS_24MHZ: return counterValue(ref24_, count24_, *timer24_);
    case SYS_MISC: return sysMisc_;
    case SYS_DMA: return sysDma_;
    case SYS_PROCID0: case SYS_PROCID1: case SYS_PROCID2: case SYS_PROCID3:
        return sysProcId_[(offset - SYS_PROCID0) / 4];
    case SYS_CFGDATA: return sysCfgData_;
    case SYS_CFGCTRL:
        return cfgStart_ << 31 | cfgWrite_ << 30 | cfgFunction_ << 20 | cfgSite_ << 16 | cfgPosition_ << 12 | cfgDevice_;
    case SYS_CFGSTAT: return sysCfgStat_;
    default: return 0xDEADDEAD;
    }
}

void Component_Vx_SysRegs::registerWrite(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case SYS_ID: sysId_ = (sysId_ & 0x0FFFFFFF) | (value & 0xF0000000); return;
    case SYS_SW: sysSw_ = (sysSw_ & ~0xFFu) | (value & 0xFF); return;
    case SYS_LED: sysLed_ = (sysLed_ & ~0xFFu) | (value & 0xFF); return;
    case SYS_FLAGS: sysFlags_ |= value; return;
    case SYS_FLAGSCLR: sysFlags_ &= ~value; return;
    case SYS_NVFLAGS: sysNvFlags_ |= value; return;
    case SYS_NVFLAGSCLR: sysNvFlags_ &= ~value; return;
    case SYS_FLASH: sysFlash_ = value & 1; return;
    case SYS_CFGSW: sysCfgSw_ = (sysCfgSw_ & ~0xFFu) | (value & 0xFF); return;
    case SYS_MISC: sysMisc_ = (sysMisc_ & ~0x0FF80000u) | (value & 0x0FF80000u); return;
    case SYS_PROCID0: case SYS_PROCID1: sysProcId_[(offset - SYS_PROCID0) / 4] = value; return;
    case SYS_CFGDATA: sysCfgData_ = value; return;
    case SYS_CFGCTRL: configurationRequest(value); return;
    case SYS_CFGSTAT: sysCfgStat_ = value & 3; return;
    default: return;
    }
}

void Component_Vx_SysRegs::configurationRequest(uint32_t value)
{
    cfgStart_ = value >> 31;
    cfgWrite_ = (value >> 30) & 1;
    cfgFunction_ = (value >> 20) & 0x3F;
    cfgSite_ = (value >> 16) & 3;
    cfgPosition_ = (value >> 12) & 0xF;
    cfgDevice_ = value & 0xFFF;
    if (!cfgStart_)
        return;
    sysCfgStat_ &= ~3u;
    bool ok = true;
    if (cfgSite_ == 0) {
        ok = configureSite0(cfgWrite_ != 0);
    } else if (cfgSite_ == 3) {
        ok = false;
    } else if (cfgFunction_ == 7) {
        selectDisplaySource(static_cast<uint8_t>(sysCfgData_));
    } else {
        auto* cb = static_cast<VxCBProtocol_39*>(portObject("cb", cfgSite_ - 1));
        const auto function = static_cast<uint8_t>(cfgFunction_);
        const auto device = static_cast<uint16_t>(cfgDevice_);
        if (cfgWrite_)
            ok = !cb->write.isUnbound() && cb->write(function, device, sysCfgData_);
        else
            ok = !cb->read.isUnbound() && cb->read(function, device, &sysCfgData_);
    }
    sysCfgStat_ |= 1u | (ok ? 0u : 2u);
    cfgStart_ = 0;
}

bool Component_Vx_SysRegs::configureSite0(bool write)
{
    auto* reset = static_cast<Signal_39*>(portObject("system_reset"));
    switch (cfgFunction_) {
    case 1: { // oscillator 1, the LCD's pixel clock
        if (cfgDevice_ != 1)
            return false;
        auto* rate = static_cast<ClockRateControl_39*>(portObject("clock_CLCD"));
        if (!write) {
            sysCfgData_ = osc1_;
        } else if (!rate->set.isUnbound()) {
            osc1_ = sysCfgData_;
            rate->set(osc1_, 1);
        }
        return true;
    }
    case 7:
        selectDisplaySource(static_cast<uint8_t>(sysCfgData_));
        return true;
    case 8: // shutdown: the run ends when asked to; the board is held in reset either way
        if (write && cfgDevice_ == 0) {
            if (parameterBits(kExitOnShutdown))
                shutdownSimulation();
            if (!reset->setValue.isUnbound()) {
                reset->setValue(mn::Signal::Set);
                const uint32_t data = sysCfgData_;
                resetRegisters();
                sysCfgData_ = data;
            }
        }
        return true;
    case 9: // reboot: the system reset held briefly, then released by the reset timer
        if (write && cfgDevice_ == 0 && !reset->setValue.isUnbound()) {
            reset->setValue(mn::Signal::Set);
            if (!resetTimer_->set.isUnbound())
                resetTimer_->set(kRebootHoldTicks);
        }
        return true;
    default:
        return false;
    }
}

uint32_t Component_Vx_SysRegs::releaseReset()
{
    auto* reset = static_cast<Signal_39*>(portObject("system_reset"));
    if (!reset->setValue.isUnbound()) {
        reset->setValue(mn::Signal::Clear);
        resetRegisters();
    }
    return 0;
}

void Component_Vx_SysRegs::cardPresent(mn::Signal::State state)
{
    sysMci_ = (sysMci_ & ~1u) | (state == mn::Signal::Set ? 1u : 0u);
}

LCD_39* Component_Vx_SysRegs::selectedLcd(int32_t source) const
{
    if (source != mmbSite_)
        return nullptr;
    return static_cast<LCD_39*>(portObject("lcd"));
}

// Function 7 of a configuration request: the display mode byte, which is also the source the
// LCD shows from now on.
void Component_Vx_SysRegs::selectDisplaySource(uint8_t site)
{
    dviMode_ = site;
    mmbSite_ = site;
}

// A source that holds the LCD's lock keeps it until it unlocks, even when another source has been
// selected meanwhile: its unlock must still reach the LCD, or the display stays locked.
const VisRasterLayout* Component_Vx_SysRegs::lock(int32_t source)
{
    LCD_39* lcd = selectedLcd(source);
    if (!lcd || lcd->lock.isUnbound())
        return nullptr;
    const VisRasterLayout* layout = lcd->lock();
    if (layout)
        lockedBy_ = source;
    return layout;
}

void Component_Vx_SysRegs::unlock(int32_t source)
{
    if (source != lockedBy_)
        return;
    lockedBy_ = -1;
    auto* lcd = static_cast<LCD_39*>(portObject("lcd"));
    if (!lcd->unlock.isUnbound())
        lcd->unlock();
}

void Component_Vx_SysRegs::update(int32_t source, int x, int y, uint32_t w, uint32_t h)
{
    LCD_39* lcd = selectedLcd(source);
    if (lcd && !lcd->update.isUnbound())
        lcd->update(x, y, w, h);
}

void Component_Vx_SysRegs::setPreferredLayout(int32_t source, uint32_t w, uint32_t h, uint32_t depth)
{
    LCD_39* lcd = selectedLcd(source);
    if (lcd && !lcd->setPreferredLayout.isUnbound())
        lcd->setPreferredLayout(w, h, depth);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
