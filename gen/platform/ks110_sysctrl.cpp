#include "gen/platform/ks110_sysctrl.h"

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const uint32_t kSysId = 0x100000E5, kUseS8 = 0x100000E6;

const WiredComposite::Row rows[] = {
    {"self.pvbus", "busslave.pvbus_s"},       {"busslave.device", "self.device"},
    {"self.ref_clk_in", "clkdiv_clk0.clk_in"}, {"self.ref_clk_in", "clkdiv_clk1.clk_in"},
    {"self.ref_clk_in", "clkdiv_clk2.clk_in"}, {"self.ref_clk_in", "clkdiv_clk3.clk_in"},
};

const uint8_t kIds[8] = {0x10, 0x18, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

} // namespace

Component__KS110_SysCtrl::Component__KS110_SysCtrl(const char* instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
    : WiredComposite(KS110_SysCtrl_description, instanceName, context, params, rows, sizeof rows / sizeof rows[0])
{
    construct(true);
}

void Component__KS110_SysCtrl::behaviour_reset(int level)
{
    WiredComposite::behaviour_reset(level);
    const bool s8 = parameterBits(kUseS8) != 0;
    scctrl_ = s8 ? 0x209 : 9;
    scimctrl_ = 0;
    scimstat_ = false;
    scsysstat_ = scxtalctrl_ = scpllctrl_ = scpllfctrl_ = scperctrl0_ = scperctrl1_ = scperstat_ = 0;
    sysId_ = uint32_t(parameterBits(kSysId));
    scperclken_ = 0xFFFFFFFF;
    std::copy(kIds, kIds + 8, ids_);
    refDivisor_ = 35000000;
    controlUpdate();
}

// Each timer channel n runs from its override bit (16 + 2n: the bus clock undivided), else its
// select bit (15 + 2n: 1 MHz from the 35 MHz reference), else the 32768 Hz reference.
void Component__KS110_SysCtrl::controlUpdate()
{
    for (int n = 3; n >= 0; --n) {
        const bool override = (scctrl_ >> (16 + 2 * n)) & 1;
        const bool select = (scctrl_ >> (15 + 2 * n)) & 1;
        timerOverride_[n] = override;
        auto* out = static_cast<ClockRateControl_39*>(portObject("timer_clk_en", uint32_t(n)));
        if (out->set.isUnbound())
            continue;
        if (override)
            out->set(1, 1);
        else if (select)
            out->set(1, 35);
        else
            out->set(32768, refDivisor_);
    }
    if (scctrl_ & (1u << 8)) {
        auto* remap = static_cast<StateSignal_39*>(portObject("remap_clear"));
        if (!remap->setValue.isUnbound())
            remap->setValue(mn::Signal::Set);
        scctrl_ &= ~(1u << 9);
    } else {
        scctrl_ |= 1u << 9;
    }
    if (scctrl_ & 0x78)
        scctrl_ |= modeStatusBits_;
}

uint32_t Component__KS110_SysCtrl::registerRead(uint32_t offset)
{
    switch (offset) {
    case 0x000: return scctrl_;
    case 0x004: return scsysstat_;
    case 0x008: return scimctrl_;
    case 0x00C: return scimstat_ ? 1 : 0;
    case 0x010: return scxtalctrl_;
    case 0x014: return scpllctrl_;
    case 0x018: return scpllfctrl_;
    case 0x01C: return scperctrl0_;
    case 0x020: return scperctrl1_;
    case 0x02C: return scperclken_;
    case 0x030: return scperstat_;
    case 0xEE0: case 0xEE4: case 0xEE8: case 0xEEC:
        return (sysId_ >> (8 * ((offset - 0xEE0) / 4))) & 0xFF;
    default:
        if (offset >= 0xFE0 && offset <= 0xFFC)
            return ids_[(offset - 0xFE0) / 4];
        return 0;
    }
}

void Component__KS110_SysCtrl::registerWrite(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case 0x000: scctrl_ = value; controlUpdate(); return;
    case 0x004: scsysstat_ = value; return;
    case 0x008: scimctrl_ = value; return;
    case 0x00C: scimstat_ = value != 0; return;
    case 0x010: scxtalctrl_ = value; return;
    case 0x014: scpllctrl_ = value; return;
    case 0x018: scpllfctrl_ = value; return;
    case 0x01C: scperctrl0_ = value; return;
    case 0x020: scperctrl1_ = value; return;
    case 0xEE0: case 0xEE4: case 0xEE8: case 0xEEC:
        sysId_ |= (value & 0xFF) << (8 * ((offset - 0xEE0) / 4)); // bits are only ever added
        return;
    default: return;
    }
}

} // namespace Dorn_Kestr_Plxv8R_NMS
