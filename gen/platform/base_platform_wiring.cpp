// The peripheral composite's wiring: every sub-instance's ports bound to each other and to the
// composite's own ports, and the 62 windows of the peripheral bus decoder.
#include "gen/platform/platform_composites.h"
#include "gen/platform/port_wiring.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
// The last base whose four 64 KiB UART windows end at or below 2^32.
const uint64_t kHighestUartBase = 0xFFFC0000;
} // namespace

void Component__BasePlatformPeripherals::connectSubInstancePorts()
{
    const uint64_t uartBase = static_cast<uint32_t>(givenInt("uart_base"));
    if (uartBase > kHighestUartBase) {
        char text[96];
        std::snprintf(text, sizeof text, "uart_base 0x%llx is above 0x%llx: the UART windows would wrap past 4 GiB",
                      static_cast<unsigned long long>(uartBase), static_cast<unsigned long long>(kHighestUartBase));
        throw std::runtime_error(getFullName() + ": " + text);
    }
    std::map<std::string, mn::Port*> internal = {
        {"fixed_security_map_control", &fixedSecurityMapControl_},
        {"lcd_security_map_control", &lcdSecurityMapControl_},
        {"dram_limiter_control", &dramLimiterControl_},
        {"secureSRAM_limiter_control", &secureSramLimiterControl_},
        {"brava_modifier_control", &bravaModifierControl_},
        {"utility_bus_map_control", &utilityBusMapControl_},
        {"excl_cleared_in", &exclusiveCleared_},
    };
    for (uint32_t i = 0; i < 4; ++i)
        internal["timer_irq_in[" + std::to_string(i) + "]"] = &timerIrqIn_[i];
    PortWiring w(*this, std::move(internal));
    addressMapControl_.setName("tmp_addressmap_control");
    addressMapControl_.setParent(this);
    auto c = [&w](const char* from, const char* to) { w.connect(from, to); };
    auto win = [&w, this](const char* decoder, uint64_t start, uint64_t end, uint64_t targetStart, uint64_t targetEnd,
                          const char* to) { w.window(addressMapControl_, decoder, start, end, targetStart, targetEnd, to); };
    auto uart = [&](uint32_t k) {
        const uint64_t start = uartBase + k * 0x10000;
        win("pvbusdecoder", start, start + 0xFFFF, 0, 0xFFFF, ("ku101_uart" + std::to_string(k) + ".pvbus").c_str());
    };

    // Group 1.
    c("fixed_security_map.pvbus_m[0]", "pvbusdecoder.pvbus_s");
    c("fixed_security_map.pvbus_m[1]", "gatek_4.filter_pvbus_s[0]");
    c("fixed_security_map.control", "self.fixed_security_map_control");
    c("lcd_security_map.pvbus_m[0]", "pvbusdecoder.pvbus_s");
    c("lcd_security_map.pvbus_m[1]", "gatek_4.filter_pvbus_s[2]");
    c("lcd_security_map.control", "self.lcd_security_map_control");
    c("gatek_4.filter_pvbus_m[0]", "pvbusdecoder.pvbus_s");
    c("gatek_4.filter_pvbus_m[2]", "pvbusdecoder.pvbus_s");
    win("pvbusdecoder", 0, 0xFFFFFFFFFFFFFF, 0, 0xFFFFFFFFFFFFFF, "self.pvbus_address_map_m");
    win("pvbusdecoder", 0, 0x3FFFFFF, 0, 0x3FFFFFF, "secureflash.pvbus");
    win("pvbusdecoder", 0x4000000, 0x407FFFF, 0, 0x7FFFF, "secureSRAM_limiter.pvbus_s");
    // Group 2.
    c("secureSRAM_limiter.pvbus_m", "secureSRAM.pvbus");
    c("secureSRAM_limiter.control", "self.secureSRAM_limiter_control");
    win("pvbusdecoder", 0x6000000, 0x7FFFFFF, 0, 0x1FFFFFF, "secureDRAM_metadata.pvbus_s");
    c("secureDRAM_metadata.pvbus_m", "secureDRAM.pvbus");
    win("pvbusdecoder", 0x8000000, 0xBFFFFFF, 0, 0x3FFFFFF, "flash0.pvbus");
    win("pvbusdecoder", 0xC000000, 0xFFFFFFF, 0, 0x3FFFFFF, "flash1.pvbus");
    win("pvbusdecoder", 0x10000000, 0x13FFFFFF, 0, 0x3FFFFFF, "dummy_ram.pvbus");
    win("pvbusdecoder", 0x14000000, 0x17FFFFFF, 0, 0x3FFFFFF, "psram.pvbus");
    win("pvbusdecoder", 0x18000000, 0x19FFFFFF, 0, 0x1FFFFFF, "vram.pvbus");
    win("pvbusdecoder", 0x1A000000, 0x1AFFFFFF, 0, 0xFFFFFF, "smsc_91c111.pvbus");
    // Group 3.
    win("pvbusdecoder", 0x1B000000, 0x1BFFFFFF, 0, 0xFFFFFF, "dummy_usb.pvbus");
    win("pvbusdecoder", 0x1C000000, 0x1C00FFFF, 0, 0xFFFF, "dummy_local_dap_rom.pvbus");
    win("pvbusdecoder", 0x1C010000, 0x1C01FFFF, 0, 0xFFFF, "vx_sysregs.pvbus");
    win("pvbusdecoder", 0x1C020000, 0x1C02FFFF, 0, 0xFFFF, "ks110_sysctrl.pvbus");
    win("pvbusdecoder", 0x1C040000, 0x1C04FFFF, 0, 0xFFFF, "ka301_aaci.pvbus");
    win("pvbusdecoder", 0x1C050000, 0x1C05FFFF, 0, 0xFFFF, "km601_mci.pvbus");
    win("pvbusdecoder", 0x1C060000, 0x1C06FFFF, 0, 0xFFFF, "kk401_kmi0.pvbus");
    win("pvbusdecoder", 0x1C070000, 0x1C07FFFF, 0, 0xFFFF, "kk401_kmi1.pvbus");
    uart(0);
    uart(1);
    // Group 4.
    uart(2);
    uart(3);
    win("pvbusdecoder", 0x1C0F0000, 0x1C0FFFFF, 0, 0xFFFF, "kw901_wdog.pvbus_s");
    win("pvbusdecoder", 0x1C100000, 0x1C10FFFF, 0, 0xFFFF, "self.powerctl_pvbus");
    win("pvbusdecoder", 0x1C110000, 0x1C11FFFF, 0, 0xFFFF, "Timer_0_1.pvbus");
    win("pvbusdecoder", 0x1C120000, 0x1C12FFFF, 0, 0xFFFF, "Timer_2_3.pvbus");
    win("pvbusdecoder", 0x1C130000, 0x1C13FFFF, 0, 0xFFFF, "virtioblockdevice.pvbus");
    win("pvbusdecoder", 0x1C140000, 0x1C14FFFF, 0, 0xFFFF, "virtiop9device.pvbus");
    win("pvbusdecoder", 0x1C150000, 0x1C15FFFF, 0, 0xFFFF, "virtio_net.pvbus");
    win("pvbusdecoder", 0x1C170000, 0x1C17FFFF, 0, 0xFFFF, "kr201_rtc.pvbus");
    // Group 5.
    win("pvbusdecoder", 0x1C1A0000, 0x1C1AFFFF, 0x1C1A0000, 0x1C1AFFFF, "dummy_CF.pvbus");
    win("pvbusdecoder", 0x1C1F0000, 0x1C1FFFFF, 0, 0xFFFF, "kl501_clcd.pvbus");
    win("pvbusdecoder", 0x1C200000, 0x1C20FFFF, 0, 0xFFFF, "virtio_rng.pvbus");
    win("pvbusdecoder", 0x1D000000, 0x1D00FFFF, 0, 0xFFFF, "ls64_testing_fifo.pvbus_s");
    win("pvbusdecoder", 0x1F000000, 0x1F000FFF, 0, 0xFFF, "nontrustedrom.pvbus");
    win("pvbusdecoder", 0x20000000, 0x27FFFFFF, 0, 0x7FFFFFF, "brava_modifier.pvbus_s");
    win("pvbusdecoder", 0x2A430000, 0x2A430FFF, 0, 0xFFF, "refcounter.pvbus_control_s");
    win("pvbusdecoder", 0x2A440000, 0x2A440FFF, 0, 0xFFF, "generic_watchdog.ctl_pvbus_s");
    win("pvbusdecoder", 0x2A450000, 0x2A450FFF, 0, 0xFFF, "generic_watchdog.ref_pvbus_s");
    win("pvbusdecoder", 0x2A490000, 0x2A49FFFF, 0, 0xFFFF, "trusted_watchdog.pvbus_s");
    // Group 6.
    win("pvbusdecoder", 0x2A4A0000, 0x2A4A0FFF, 0, 0xFFF, "gatek_4.apbslave_s");
    win("pvbusdecoder", 0x2A800000, 0x2A800FFF, 0, 0xFFF, "refcounter.pvbus_read_s");
    win("pvbusdecoder", 0x2A810000, 0x2A810FFF, 0, 0xFFF, "ap_refclk.pvbus_ctlbase_s");
    win("pvbusdecoder", 0x2A820000, 0x2A820FFF, 0, 0xFFF, "ap_refclk.pvbus_base_s[0]");
    win("pvbusdecoder", 0x2A830000, 0x2A830FFF, 0, 0xFFF, "ap_refclk.pvbus_base_s[1]");
    win("pvbusdecoder", 0x2E000000, 0x2E00FFFF, 0, 0xFFFF, "sram.pvbus");
    win("pvbusdecoder", 0x2B0A0000, 0x2B0AFFFF, 0, 0xFFFF, "dmc.pvbus");
    win("pvbusdecoder", 0x7FE60000, 0x7FE60FFF, 0, 0xFFF, "trusted_rng.pvbus_s");
    win("pvbusdecoder", 0x7FE70000, 0x7FE70FFF, 0, 0xFFF, "trusted_nv_counter.pvbus_s");
    win("pvbusdecoder", 0x7FE80000, 0x7FE80FFF, 0, 0xFFF, "trusted_key_storage.pvbus_s");
    // Group 7.
    win("pvbusdecoder", 0x7FEF0000, 0x7FEFFFFF, 0, 0xFFFF, "dmc_phy.pvbus");
    win("pvbusdecoder", 0x7FF60000, 0x7FF60FFF, 0, 0xFFF, "vxdsp0.pvbus");
    win("pvbusdecoder", 0x80000000, 0xFFFFFFFF, 0, 0x7FFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x880000000, 0xFFFFFFFFF, 0x80000000, 0x7FFFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x8800000000, 0xFFFFFFFFFF, 0x800000000, 0x7FFFFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x88000000000, 0xFFFFFFFFFFF, 0x8000000000, 0x7FFFFFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x880000000000, 0xFFFFFFFFFFFF, 0x80000000000, 0x7FFFFFFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x8800000000000, 0xFFFFFFFFFFFFF, 0x800000000000, 0x7FFFFFFFFFFFF, "dram_limiter.pvbus_s");
    win("pvbusdecoder", 0x88000000000000, 0x8FFFFFFFFFFFFF, 0x8000000000000, 0xFFFFFFFFFFFFF, "dram_limiter.pvbus_s");
    c("dram_limiter.pvbus_m", "mpe.pvbus_s");
    // Group 8.
    c("mpe.pvbus_m", "pas_switch.pvbus_s");
    c("dram_limiter.control", "self.dram_limiter_control");
    c("pas_switch.pvbus_m[0]", "s_dram_metadata.pvbus_s");
    c("pas_switch.pvbus_m[1]", "ns_dram_metadata.pvbus_s");
    c("pas_switch.pvbus_m[2]", "rt_dram_metadata.pvbus_s");
    c("pas_switch.pvbus_m[3]", "rl_dram_metadata.pvbus_s");
    c("self.rme_mem_ctl", "pas_switch.control");
    c("s_dram_metadata.pvbus_m", "s_dram.pvbus");
    c("ns_dram_metadata.pvbus_m", "ns_dram.pvbus");
    c("rt_dram_metadata.pvbus_m", "rt_dram.pvbus");
    // Group 9.
    c("rl_dram_metadata.pvbus_m", "rl_dram.pvbus");
    win("pvbusdecoder", 0x800000000, 0x87FFFFFFF, 0x800000000, 0x87FFFFFFF, "dram_alias_warning.pvbus");
    win("pvbusdecoder", 0x8000000000, 0x87FFFFFFFF, 0x8000000000, 0x87FFFFFFFF, "dram_alias_warning.pvbus");
    c("brava_modifier.control", "self.brava_modifier_control");
    c("brava_modifier.pvbus_m", "self.cpu_memorymapped_debug");
    c("utility_bus_map0.pvbus_m[0]", "self.pvbus_address_map_m");
    c("utility_bus_map0.pvbus_m[1]", "self.pvbus_utility_bus[0]");
    c("utility_bus_map1.pvbus_m[0]", "self.pvbus_address_map_m");
    c("utility_bus_map1.pvbus_m[1]", "self.pvbus_utility_bus[1]");
    c("utility_bus_map2.pvbus_m[0]", "self.pvbus_address_map_m");
    // Group 10.
    c("utility_bus_map2.pvbus_m[1]", "self.pvbus_utility_bus[2]");
    c("utility_bus_map3.pvbus_m[0]", "self.pvbus_address_map_m");
    c("utility_bus_map3.pvbus_m[1]", "self.pvbus_utility_bus[3]");
    c("utility_bus_map0.control", "self.utility_bus_map_control");
    win("pvbusdecoder", 0x1E000000, 0x1EFFFFFF, 0, 0xFFFFFF, "utility_bus_map0.pvbus_s");
    c("kw901_wdog.irq_out", "self.interrupts[0]");
    // Both counters of a dual timer share one line: each drives its own input of the line's OR,
    // so clearing one counter's interrupt keeps the other's raised.
    c("Timer_0_1.irq_out0", "self.timer_irq_in[0]");
    c("Timer_0_1.irq_out1", "self.timer_irq_in[1]");
    c("Timer_2_3.irq_out0", "self.timer_irq_in[2]");
    c("Timer_2_3.irq_out1", "self.timer_irq_in[3]");
    // Group 11.
    c("kr201_rtc.intr", "self.interrupts[4]");
    c("ku101_uart0.intr", "self.interrupts[5]");
    c("ku101_uart1.intr", "self.interrupts[6]");
    c("ku101_uart2.intr", "self.interrupts[7]");
    c("ku101_uart3.intr", "self.interrupts[8]");
    c("km601_mci.MCIINTR[0]", "self.interrupts[9]");
    c("km601_mci.MCIINTR[1]", "self.interrupts[10]");
    c("ka301_aaci.irq", "self.interrupts[11]");
    c("kk401_kmi0.intr", "self.interrupts[12]");
    c("kk401_kmi1.intr", "self.interrupts[13]");
    // Group 12.
    c("kl501_clcd.intr", "self.interrupts[14]");
    c("smsc_91c111.intr", "self.interrupts[15]");
    c("trusted_watchdog.irq_out", "self.interrupts[24]");
    c("ap_refclk.cntpsirq[0]", "self.interrupts[25]");
    c("ap_refclk.cntpsirq[1]", "self.interrupts[26]");
    c("generic_watchdog.WS0", "self.interrupts[27]");
    c("generic_watchdog.WS1", "self.interrupts[28]");
    c("virtioblockdevice.intr", "self.interrupts[42]");
    c("virtiop9device.intr", "self.interrupts[43]");
    c("virtio_net.intr", "self.interrupts[44]");
    // Group 13.
    c("virtio_rng.intr", "self.interrupts[46]");
    c("gatek_4.gatekint", "self.interrupts[48]");
    c("vxdsp0.intr", "self.interrupts[85]");
    c("trusted_rng.RNG_intr", "self.interrupts[107]");
    c("clk.clk_out", "kr201_rtc.clock");
    c("clk.clk_out", "clock24MHz.clk_in");
    c("clk.clk_out", "clock35MHz.clk_in");
    c("clk.clk_out", "clockCLCD.clk_in");
    c("clk.clk_out", "clock100Hz.clk_in");
    c("clk.clk_out", "clock50Hz.clk_in");
    // Group 14.
    c("clk.clk_out", "clock32KHz.clk_in");
    c("clk.clk_out", "clockdivider.clk_in");
    c("clk.clk_out", "clock300MHz.clk_in");
    c("clock24MHz.clk_out", "vx_sysregs.clock_24Mhz");
    c("clock35MHz.clk_out", "Timer_0_1.clock");
    c("clock35MHz.clk_out", "Timer_2_3.clock");
    c("clock24MHz.clk_out", "ku101_uart0.clk_in_ref");
    c("clock24MHz.clk_out", "ku101_uart1.clk_in_ref");
    c("clock24MHz.clk_out", "ku101_uart2.clk_in_ref");
    c("clock24MHz.clk_out", "ku101_uart3.clk_in_ref");
    // Group 15.
    c("clock24MHz.clk_out", "ps2keyboard.clk_in");
    c("clock24MHz.clk_out", "ps2mouse.clk_in");
    c("clock24MHz.clk_out", "kk401_kmi0.clock");
    c("clock24MHz.clk_out", "kk401_kmi1.clock");
    c("clock24MHz.clk_out", "mmc.clk_in");
    c("clock24MHz.clk_out", "ka301_aaci.clk_in_ref");
    c("clock24MHz.clk_out", "smsc_91c111.clock");
    c("clock24MHz.clk_out", "kw901_wdog.clk_in");
    c("clock32KHz.clk_out", "trusted_watchdog.clk_in");
    c("clockdivider.clk_out", "self.cpu_clk");
    // Group 16.
    c("clockdivider.clk_out", "refcounter.clk_in");
    c("vx_sysregs.clock_CLCD", "clockCLCD.rate");
    c("clockCLCD.clk_out", "kl501_clcd.clk_in");
    c("clock100Hz.clk_out", "vx_sysregs.clock_100Hz");
    c("ks110_sysctrl.timer_clk_en[0]", "Timer_0_1.timer_en[0]");
    c("ks110_sysctrl.timer_clk_en[1]", "Timer_0_1.timer_en[1]");
    c("ks110_sysctrl.timer_clk_en[2]", "Timer_2_3.timer_en[0]");
    c("ks110_sysctrl.timer_clk_en[3]", "Timer_2_3.timer_en[1]");
    c("clockCLCD.clk_out", "vxdsp0.clk_in");
    c("clock50Hz.clk_out", "vis.clock_50Hz");
    // Group 17.
    c("refcounter.cntvalueb", "ap_refclk.cntvalueb");
    c("refcounter.cntvalueb", "generic_watchdog.cntvalueb");
    c("refcounter.cntvalueb", "self.reference_cntvalueb");
    for (int n = 0; n < 4; ++n) {
        const std::string ticks = "cluster" + std::to_string(n) + "_ticks[";
        w.connectRange("self." + ticks, "vis." + ticks, 0, 36);
    }
    c("self.daughter_leds", "vis.daughter_leds");
    c("self.daughter_switches", "vis.daughter_user_switches");
    c("vx_sysregs.user_switches", "vis.user_switches");
    // Group 18.
    c("vx_sysregs.leds", "vis.leds");
    c("vx_sysregs.lcd", "vis.lcd");
    c("vx_sysregs.cb[0]", "vxdcc.CB");
    c("ka301_aaci.audio", "audioout.audio");
    c("km601_mci.mmc_m", "mmc.mmc");
    c("mmc.card_present", "vx_sysregs.mmc_card_present");
    c("vis.keyboard", "ps2keyboard.keyboard");
    c("vis.mouse", "ps2mouse.mouse");
    c("ps2keyboard.ps2", "kk401_kmi0.ps2device");
    c("ps2mouse.ps2", "kk401_kmi1.ps2device");
    // Group 19.
    c("smsc_91c111.eth", "hostbridge.eth");
    c("smsc_91c111.state", "hostbridge.state");
    c("ku101_uart0.serial_out", "terminal_0.serial");
    c("ku101_uart1.serial_out", "terminal_1.serial");
    c("ku101_uart2.serial_out", "terminal_2.serial");
    c("ku101_uart3.serial_out", "terminal_3.serial");
    c("flashloader1.flash_device0", "flash1.flashloader");
    c("flashloader0.flash_device0", "flash0.flashloader");
    c("secureflashloader.flash_device0", "secureflash.flashloader");
    c("nontrustedromloader.flash_device0", "nontrustedrom.flashloader");
    // Group 20.
    c("kl501_clcd.display", "vx_sysregs.mmb[0]");
    c("vxdsp0.display", "vx_sysregs.mmb[1]");
    c("trusted_watchdog.reset_out", "reset_or.input[0]");
    c("vx_sysregs.system_reset", "reset_or.input[1]");
    c("kw901_wdog.reset_out", "reset_or.input[2]");
    c("reset_or.output", "self.system_reset_req");
    c("self.system_reset", "trusted_watchdog.reset_in");
    c("self.system_reset", "generic_watchdog.reset_in");
    c("self.system_reset", "kw901_wdog.reset_in");
    c("self.pvbus_address_map_s", "exclusive_monitor.pvbus_s");
    // Group 21.
    c("exclusive_monitor.pvbus_m", "fixed_security_map.pvbus_s");
    c("virtioblockdevice.virtio_m", "virtioblockdevice_labeller.pvbus_s");
    c("virtioblockdevice_labeller.pvbus_m", "self.pvbus_virtio_m");
    c("virtiop9device.virtio_m", "virtiop9device_labeller.pvbus_s");
    c("virtiop9device_labeller.pvbus_m", "self.pvbus_virtio_m");
    c("virtio_net.virtio_m", "virtio_net_labeller.pvbus_s");
    c("virtio_net_labeller.pvbus_m", "self.pvbus_virtio_m");
    c("virtio_rng.virtio_m", "self.pvbus_virtio_m");
    c("kl501_clcd.pvbus_m", "kl501_clcd_labeller.pvbus_s");
    c("kl501_clcd_labeller.pvbus_m", "lcd_security_map.pvbus_s");
    // Group 22.
    c("vxdsp0.pvbus_m", "vxdsp0_labeller.pvbus_s");
    c("vxdsp0_labeller.pvbus_m", "lcd_security_map.pvbus_s");
    c("exclusive_monitor.excl_cleared", "self.excl_cleared_in");
    c("clockCLCD.clk_out", "self.clk_CLCD");
    c("self.lcd_mmb2", "vx_sysregs.mmb[2]");
    c("clock300MHz.clk_out", "self.clk_300MHz");
    w.finish();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
