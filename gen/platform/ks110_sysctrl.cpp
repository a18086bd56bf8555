#include "gen/platform/ks110_sysctrl.h"

#include <algorithm>
#include <iterator>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const WiredComposite::Row rows[] = {
    {"self.pvbus", "busslave.pvbus_s"},       {"busslave.device", "self.device"},
    {"self.ref_clk_in", "clkdiv_clk0.clk_in"}, {"self.ref_clk_in", "clkdiv_clk1.clk_in"},
    {"self.ref_clk_in", "clkdiv_clk2.clk_in"}, {"self.ref_clk_in", "clkdiv_clk3.clk_in"},
};

const uint8_t kIds[8] = {0x10, 0x18, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

} // namespace

Component_KS110_SysCtrl::Component_KS110_SysCtrl(const char* instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
    : WiredComposite(KS110_SysCtrl_description, instanceName, context, params, rows, sizeof rows / sizeof rows[0])
{
    construct(true);
}

void Component_KS110_SysCtrl::behaviour_reset(int level)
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
    std::fill(std::begin(tableWords_), std::end(tableWords_), 0u);
    controlUpdate();
}

// Each timer channel n runs from its override bit (16 + 2n: the bus clock undivided), else its
// select bit (15 + 2n: 1 MHz from the 35 MHz reference), else the 32768 Hz reference.
void Component_KS110_SysCtrl::controlUpdate()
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

const GeneratedComponent::DeviceRegisterRow* Component_KS110_SysCtrl::deviceRegisters(uint32_t& count) const
{
    // Read-only and write-only registers are read-write here: the handlers ignore what they
    // do not keep.
    static const DeviceRegisterRow rows[] = {
        {"SCCTRL", 0x000, 32, "System Control (RW)", 0, -1, false},
        {"SCSYSSTAT", 0x004, 32, "System Status (RW)", 0, -1, false},
        {"SCIMCTRL", 0x008, 8, "Interrupt Mode Control (RW)", 0, -1, false},
        {"SCIMSTAT", 0x00C, 8, "Interrupt Mode Status (RW)", 0, -1, false},
        {"SCXTALCTRL", 0x010, 32, "Crystal Control (RW)", 0, -1, false},
        {"SCPLLCTRL", 0x014, 32, "PLL Control (RW)", 0, -1, false},
        {"SCPLLFCTRL", 0x018, 32, "PLL Frequency Control (RW)", 0, -1, false},
        {"SCPERCTRL0", 0x01C, 32, "Peripheral Control (RW)", 0, -1, false},
        {"SCPERCTRL1", 0x020, 32, "Peripheral Control (RW)", 0, -1, false},
        {"SCPEREN", 0x024, 32, "Peripheral Clock Enable (WO)", 0, -1, false},
        {"SCPERDIS", 0x028, 32, "Peripheral Clock Disable (WO)", 0, -1, false},
        {"SCPERCLKEN", 0x02C, 32, "Peripheral Clock Enable Status (RO)", 0, -1, false},
        {"SCPERSTAT", 0x030, 32, "Peripheral Clock Status (RO)", 0, -1, false},
        {"SCSysID0", 0xEE0, 8, "System Identification 0 (RO)", 0, -1, false},
        {"SCSysID1", 0xEE4, 8, "System Identification 1 (RO)", 0, -1, false},
        {"SCSysID2", 0xEE8, 8, "System Identification 2 (RO)", 0, -1, false},
        {"SCSysID3", 0xEEC, 8, "System Identification 3 (RO)", 0, -1, false},
        {"SCITCR", 0xF00, 8, "Integration Test Control (RW)", 0, -1, false},
        {"SCITIR0", 0xF04, 16, "Integration Test Input 0 (RW)", 0, -1, false},
        {"SCITIR1", 0xF08, 32, "Integration Test Input 1 (RW)", 0, -1, false},
        {"SCITOR", 0xF0C, 16, "Integration Test Output (RW)", 0, -1, false},
        {"SCCNTCTRL", 0xF10, 8, "Counter Test Control (RW)", 0, -1, false},
        {"SCCNTDATA", 0xF14, 32, "Counter Data (RW)", 0, -1, false},
        {"SCCNTSTEP", 0xF18, 32, "Counter Step (WO)", 0, -1, false},
        {"SCPeriphID0", 0xFE0, 8, "Peripheral Identification 0(RO)", 0, -1, false},
        {"SCPeriphID1", 0xFE4, 8, "Peripheral Identification 1(RO)", 0, -1, false},
        {"SCPeriphID2", 0xFE8, 8, "Peripheral Identification 2(RO)", 0, -1, false},
        {"SCPeriphID3", 0xFEC, 8, "Peripheral Identification 3(RO)", 0, -1, false},
        {"SCTaymID0", 0xFF0, 8, "Taymor Identification 0(RO)", 0, -1, false},
        {"SCTaymID1", 0xFF4, 8, "Taymor Identification 1(RO)", 0, -1, false},
        {"SCTaymID2", 0xFF8, 8, "Taymor Identification 2(RO)", 0, -1, false},
        {"SCTaymID3", 0xFFC, 8, "Taymor Identification 3(RO)", 0, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

uint32_t Component_KS110_SysCtrl::registerRead(uint32_t offset)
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

void Component_KS110_SysCtrl::registerWrite(uint32_t offset, uint32_t value)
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
