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

// One step of the wiring, in order: two ports connected, a window of a decoder mapped to a port,
// the window of one of the four UARTs, placed from uart_base (start: which UART), or the 36 tick
// lines of each of the four clusters from one port array (from) to another (to).
struct WiringStep {
    enum Kind { Connect, Window, UartWindow, ClusterTicks } kind;
    const char* from; // a port; a window's decoder
    const char* to;
    uint64_t start = 0, end = 0, targetStart = 0, targetEnd = 0;
};

const WiringStep kWiring[] = {
    {WiringStep::Connect, "fixed_security_map.pvbus_m[0]", "pvbusdecoder.pvbus_s"},
    {WiringStep::Connect, "fixed_security_map.pvbus_m[1]", "gatek_4.filter_pvbus_s[0]"},
    {WiringStep::Connect, "fixed_security_map.control", "self.fixed_security_map_control"},
    {WiringStep::Connect, "lcd_security_map.pvbus_m[0]", "pvbusdecoder.pvbus_s"},
    {WiringStep::Connect, "lcd_security_map.pvbus_m[1]", "gatek_4.filter_pvbus_s[2]"},
    {WiringStep::Connect, "lcd_security_map.control", "self.lcd_security_map_control"},
    {WiringStep::Connect, "gatek_4.filter_pvbus_m[0]", "pvbusdecoder.pvbus_s"},
    {WiringStep::Connect, "gatek_4.filter_pvbus_m[2]", "pvbusdecoder.pvbus_s"},
    {WiringStep::Window, "pvbusdecoder", "self.pvbus_address_map_m", 0, 0xFFFFFFFFFFFFFF, 0, 0xFFFFFFFFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "secureflash.pvbus", 0, 0x3FFFFFF, 0, 0x3FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "secureSRAM_limiter.pvbus_s", 0x4000000, 0x407FFFF, 0, 0x7FFFF},
    {WiringStep::Connect, "secureSRAM_limiter.pvbus_m", "secureSRAM.pvbus"},
    {WiringStep::Connect, "secureSRAM_limiter.control", "self.secureSRAM_limiter_control"},
    {WiringStep::Window, "pvbusdecoder", "secureDRAM_metadata.pvbus_s", 0x6000000, 0x7FFFFFF, 0, 0x1FFFFFF},
    {WiringStep::Connect, "secureDRAM_metadata.pvbus_m", "secureDRAM.pvbus"},
    {WiringStep::Window, "pvbusdecoder", "flash0.pvbus", 0x8000000, 0xBFFFFFF, 0, 0x3FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "flash1.pvbus", 0xC000000, 0xFFFFFFF, 0, 0x3FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dummy_ram.pvbus", 0x10000000, 0x13FFFFFF, 0, 0x3FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "psram.pvbus", 0x14000000, 0x17FFFFFF, 0, 0x3FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "vram.pvbus", 0x18000000, 0x19FFFFFF, 0, 0x1FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "smsc_91c111.pvbus", 0x1A000000, 0x1AFFFFFF, 0, 0xFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dummy_usb.pvbus", 0x1B000000, 0x1BFFFFFF, 0, 0xFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dummy_local_dap_rom.pvbus", 0x1C000000, 0x1C00FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "vx_sysregs.pvbus", 0x1C010000, 0x1C01FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "ks110_sysctrl.pvbus", 0x1C020000, 0x1C02FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "ka301_aaci.pvbus", 0x1C040000, 0x1C04FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "km601_mci.pvbus", 0x1C050000, 0x1C05FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "kk401_kmi0.pvbus", 0x1C060000, 0x1C06FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "kk401_kmi1.pvbus", 0x1C070000, 0x1C07FFFF, 0, 0xFFFF},
    {WiringStep::UartWindow, nullptr, nullptr, 0},
    {WiringStep::UartWindow, nullptr, nullptr, 1},
    {WiringStep::UartWindow, nullptr, nullptr, 2},
    {WiringStep::UartWindow, nullptr, nullptr, 3},
    {WiringStep::Window, "pvbusdecoder", "kw901_wdog.pvbus_s", 0x1C0F0000, 0x1C0FFFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "self.powerctl_pvbus", 0x1C100000, 0x1C10FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "Timer_0_1.pvbus", 0x1C110000, 0x1C11FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "Timer_2_3.pvbus", 0x1C120000, 0x1C12FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "virtioblockdevice.pvbus", 0x1C130000, 0x1C13FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "virtiop9device.pvbus", 0x1C140000, 0x1C14FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "virtio_net.pvbus", 0x1C150000, 0x1C15FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "kr201_rtc.pvbus", 0x1C170000, 0x1C17FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "dummy_CF.pvbus", 0x1C1A0000, 0x1C1AFFFF, 0x1C1A0000, 0x1C1AFFFF},
    {WiringStep::Window, "pvbusdecoder", "kl501_clcd.pvbus", 0x1C1F0000, 0x1C1FFFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "virtio_rng.pvbus", 0x1C200000, 0x1C20FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "ls64_testing_fifo.pvbus_s", 0x1D000000, 0x1D00FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "nontrustedrom.pvbus", 0x1F000000, 0x1F000FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "brava_modifier.pvbus_s", 0x20000000, 0x27FFFFFF, 0, 0x7FFFFFF},
    {WiringStep::Window, "pvbusdecoder", "refcounter.pvbus_control_s", 0x2A430000, 0x2A430FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "generic_watchdog.ctl_pvbus_s", 0x2A440000, 0x2A440FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "generic_watchdog.ref_pvbus_s", 0x2A450000, 0x2A450FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "trusted_watchdog.pvbus_s", 0x2A490000, 0x2A49FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "gatek_4.apbslave_s", 0x2A4A0000, 0x2A4A0FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "refcounter.pvbus_read_s", 0x2A800000, 0x2A800FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "ap_refclk.pvbus_ctlbase_s", 0x2A810000, 0x2A810FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "ap_refclk.pvbus_base_s[0]", 0x2A820000, 0x2A820FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "ap_refclk.pvbus_base_s[1]", 0x2A830000, 0x2A830FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "sram.pvbus", 0x2E000000, 0x2E00FFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "dmc.pvbus", 0x2B0A0000, 0x2B0AFFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "trusted_rng.pvbus_s", 0x7FE60000, 0x7FE60FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "trusted_nv_counter.pvbus_s", 0x7FE70000, 0x7FE70FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "trusted_key_storage.pvbus_s", 0x7FE80000, 0x7FE80FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "dmc_phy.pvbus", 0x7FEF0000, 0x7FEFFFFF, 0, 0xFFFF},
    {WiringStep::Window, "pvbusdecoder", "vxdsp0.pvbus", 0x7FF60000, 0x7FF60FFF, 0, 0xFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x80000000, 0xFFFFFFFF, 0, 0x7FFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x880000000, 0xFFFFFFFFF, 0x80000000, 0x7FFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x8800000000, 0xFFFFFFFFFF, 0x800000000, 0x7FFFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x88000000000, 0xFFFFFFFFFFF, 0x8000000000, 0x7FFFFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x880000000000, 0xFFFFFFFFFFFF, 0x80000000000, 0x7FFFFFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x8800000000000, 0xFFFFFFFFFFFFF, 0x800000000000, 0x7FFFFFFFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_limiter.pvbus_s", 0x88000000000000, 0x8FFFFFFFFFFFFF, 0x8000000000000, 0xFFFFFFFFFFFFF},
    {WiringStep::Connect, "dram_limiter.pvbus_m", "mpe.pvbus_s"},
    {WiringStep::Connect, "mpe.pvbus_m", "pas_switch.pvbus_s"},
    {WiringStep::Connect, "dram_limiter.control", "self.dram_limiter_control"},
    {WiringStep::Connect, "pas_switch.pvbus_m[0]", "s_dram_metadata.pvbus_s"},
    {WiringStep::Connect, "pas_switch.pvbus_m[1]", "ns_dram_metadata.pvbus_s"},
    {WiringStep::Connect, "pas_switch.pvbus_m[2]", "rt_dram_metadata.pvbus_s"},
    {WiringStep::Connect, "pas_switch.pvbus_m[3]", "rl_dram_metadata.pvbus_s"},
    {WiringStep::Connect, "self.rme_mem_ctl", "pas_switch.control"},
    {WiringStep::Connect, "s_dram_metadata.pvbus_m", "s_dram.pvbus"},
    {WiringStep::Connect, "ns_dram_metadata.pvbus_m", "ns_dram.pvbus"},
    {WiringStep::Connect, "rt_dram_metadata.pvbus_m", "rt_dram.pvbus"},
    {WiringStep::Connect, "rl_dram_metadata.pvbus_m", "rl_dram.pvbus"},
    {WiringStep::Window, "pvbusdecoder", "dram_alias_warning.pvbus", 0x800000000, 0x87FFFFFFF, 0x800000000, 0x87FFFFFFF},
    {WiringStep::Window, "pvbusdecoder", "dram_alias_warning.pvbus", 0x8000000000, 0x87FFFFFFFF, 0x8000000000, 0x87FFFFFFFF},
    {WiringStep::Connect, "brava_modifier.control", "self.brava_modifier_control"},
    {WiringStep::Connect, "brava_modifier.pvbus_m", "self.cpu_memorymapped_debug"},
    {WiringStep::Connect, "utility_bus_map0.pvbus_m[0]", "self.pvbus_address_map_m"},
    {WiringStep::Connect, "utility_bus_map0.pvbus_m[1]", "self.pvbus_utility_bus[0]"},
    {WiringStep::Connect, "utility_bus_map1.pvbus_m[0]", "self.pvbus_address_map_m"},
    {WiringStep::Connect, "utility_bus_map1.pvbus_m[1]", "self.pvbus_utility_bus[1]"},
    {WiringStep::Connect, "utility_bus_map2.pvbus_m[0]", "self.pvbus_address_map_m"},
    {WiringStep::Connect, "utility_bus_map2.pvbus_m[1]", "self.pvbus_utility_bus[2]"},
    {WiringStep::Connect, "utility_bus_map3.pvbus_m[0]", "self.pvbus_address_map_m"},
    {WiringStep::Connect, "utility_bus_map3.pvbus_m[1]", "self.pvbus_utility_bus[3]"},
    {WiringStep::Connect, "utility_bus_map0.control", "self.utility_bus_map_control"},
    {WiringStep::Window, "pvbusdecoder", "utility_bus_map0.pvbus_s", 0x1E000000, 0x1EFFFFFF, 0, 0xFFFFFF},
    {WiringStep::Connect, "kw901_wdog.irq_out", "self.interrupts[0]"},
    // Both counters of a dual timer share one line: each drives its own input of the line's OR,
    // so clearing one counter's interrupt keeps the other's raised.
    {WiringStep::Connect, "Timer_0_1.irq_out0", "self.timer_irq_in[0]"},
    {WiringStep::Connect, "Timer_0_1.irq_out1", "self.timer_irq_in[1]"},
    {WiringStep::Connect, "Timer_2_3.irq_out0", "self.timer_irq_in[2]"},
    {WiringStep::Connect, "Timer_2_3.irq_out1", "self.timer_irq_in[3]"},
    {WiringStep::Connect, "kr201_rtc.intr", "self.interrupts[4]"},
    {WiringStep::Connect, "ku101_uart0.intr", "self.interrupts[5]"},
    {WiringStep::Connect, "ku101_uart1.intr", "self.interrupts[6]"},
    {WiringStep::Connect, "ku101_uart2.intr", "self.interrupts[7]"},
    {WiringStep::Connect, "ku101_uart3.intr", "self.interrupts[8]"},
    {WiringStep::Connect, "km601_mci.MCIINTR[0]", "self.interrupts[9]"},
    {WiringStep::Connect, "km601_mci.MCIINTR[1]", "self.interrupts[10]"},
    {WiringStep::Connect, "ka301_aaci.irq", "self.interrupts[11]"},
    {WiringStep::Connect, "kk401_kmi0.intr", "self.interrupts[12]"},
    {WiringStep::Connect, "kk401_kmi1.intr", "self.interrupts[13]"},
    {WiringStep::Connect, "kl501_clcd.intr", "self.interrupts[14]"},
    {WiringStep::Connect, "smsc_91c111.intr", "self.interrupts[15]"},
    {WiringStep::Connect, "trusted_watchdog.irq_out", "self.interrupts[24]"},
    {WiringStep::Connect, "ap_refclk.cntpsirq[0]", "self.interrupts[25]"},
    {WiringStep::Connect, "ap_refclk.cntpsirq[1]", "self.interrupts[26]"},
    {WiringStep::Connect, "generic_watchdog.WS0", "self.interrupts[27]"},
    {WiringStep::Connect, "generic_watchdog.WS1", "self.interrupts[28]"},
    {WiringStep::Connect, "virtioblockdevice.intr", "self.interrupts[42]"},
    {WiringStep::Connect, "virtiop9device.intr", "self.interrupts[43]"},
    {WiringStep::Connect, "virtio_net.intr", "self.interrupts[44]"},
    {WiringStep::Connect, "virtio_rng.intr", "self.interrupts[46]"},
    {WiringStep::Connect, "gatek_4.gatekint", "self.interrupts[48]"},
    {WiringStep::Connect, "vxdsp0.intr", "self.interrupts[85]"},
    {WiringStep::Connect, "trusted_rng.RNG_intr", "self.interrupts[107]"},
    {WiringStep::Connect, "clk.clk_out", "kr201_rtc.clock"},
    {WiringStep::Connect, "clk.clk_out", "clock24MHz.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clock35MHz.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clockCLCD.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clock100Hz.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clock50Hz.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clock32KHz.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clockdivider.clk_in"},
    {WiringStep::Connect, "clk.clk_out", "clock300MHz.clk_in"},
    {WiringStep::Connect, "clock24MHz.clk_out", "vx_sysregs.clock_24Mhz"},
    {WiringStep::Connect, "clock35MHz.clk_out", "Timer_0_1.clock"},
    {WiringStep::Connect, "clock35MHz.clk_out", "Timer_2_3.clock"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ku101_uart0.clk_in_ref"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ku101_uart1.clk_in_ref"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ku101_uart2.clk_in_ref"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ku101_uart3.clk_in_ref"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ps2keyboard.clk_in"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ps2mouse.clk_in"},
    {WiringStep::Connect, "clock24MHz.clk_out", "kk401_kmi0.clock"},
    {WiringStep::Connect, "clock24MHz.clk_out", "kk401_kmi1.clock"},
    {WiringStep::Connect, "clock24MHz.clk_out", "mmc.clk_in"},
    {WiringStep::Connect, "clock24MHz.clk_out", "ka301_aaci.clk_in_ref"},
    {WiringStep::Connect, "clock24MHz.clk_out", "smsc_91c111.clock"},
    {WiringStep::Connect, "clock24MHz.clk_out", "kw901_wdog.clk_in"},
    {WiringStep::Connect, "clock32KHz.clk_out", "trusted_watchdog.clk_in"},
    {WiringStep::Connect, "clockdivider.clk_out", "self.cpu_clk"},
    {WiringStep::Connect, "clockdivider.clk_out", "refcounter.clk_in"},
    {WiringStep::Connect, "vx_sysregs.clock_CLCD", "clockCLCD.rate"},
    {WiringStep::Connect, "clockCLCD.clk_out", "kl501_clcd.clk_in"},
    {WiringStep::Connect, "clock100Hz.clk_out", "vx_sysregs.clock_100Hz"},
    {WiringStep::Connect, "ks110_sysctrl.timer_clk_en[0]", "Timer_0_1.timer_en[0]"},
    {WiringStep::Connect, "ks110_sysctrl.timer_clk_en[1]", "Timer_0_1.timer_en[1]"},
    {WiringStep::Connect, "ks110_sysctrl.timer_clk_en[2]", "Timer_2_3.timer_en[0]"},
    {WiringStep::Connect, "ks110_sysctrl.timer_clk_en[3]", "Timer_2_3.timer_en[1]"},
    {WiringStep::Connect, "clockCLCD.clk_out", "vxdsp0.clk_in"},
    {WiringStep::Connect, "clock50Hz.clk_out", "vis.clock_50Hz"},
    {WiringStep::Connect, "refcounter.cntvalueb", "ap_refclk.cntvalueb"},
    {WiringStep::Connect, "refcounter.cntvalueb", "generic_watchdog.cntvalueb"},
    {WiringStep::Connect, "refcounter.cntvalueb", "self.reference_cntvalueb"},
    {WiringStep::ClusterTicks, "self.", "vis."},
    {WiringStep::Connect, "self.daughter_leds", "vis.daughter_leds"},
    {WiringStep::Connect, "self.daughter_switches", "vis.daughter_user_switches"},
    {WiringStep::Connect, "vx_sysregs.user_switches", "vis.user_switches"},
    {WiringStep::Connect, "vx_sysregs.leds", "vis.leds"},
    {WiringStep::Connect, "vx_sysregs.lcd", "vis.lcd"},
    {WiringStep::Connect, "vx_sysregs.cb[0]", "vxdcc.CB"},
    {WiringStep::Connect, "ka301_aaci.audio", "audioout.audio"},
    {WiringStep::Connect, "km601_mci.mmc_m", "mmc.mmc"},
    {WiringStep::Connect, "mmc.card_present", "vx_sysregs.mmc_card_present"},
    {WiringStep::Connect, "vis.keyboard", "ps2keyboard.keyboard"},
    {WiringStep::Connect, "vis.mouse", "ps2mouse.mouse"},
    {WiringStep::Connect, "ps2keyboard.ps2", "kk401_kmi0.ps2device"},
    {WiringStep::Connect, "ps2mouse.ps2", "kk401_kmi1.ps2device"},
    {WiringStep::Connect, "smsc_91c111.eth", "hostbridge.eth"},
    {WiringStep::Connect, "smsc_91c111.state", "hostbridge.state"},
    {WiringStep::Connect, "ku101_uart0.serial_out", "terminal_0.serial"},
    {WiringStep::Connect, "ku101_uart1.serial_out", "terminal_1.serial"},
    {WiringStep::Connect, "ku101_uart2.serial_out", "terminal_2.serial"},
    {WiringStep::Connect, "ku101_uart3.serial_out", "terminal_3.serial"},
    {WiringStep::Connect, "flashloader1.flash_device0", "flash1.flashloader"},
    {WiringStep::Connect, "flashloader0.flash_device0", "flash0.flashloader"},
    {WiringStep::Connect, "secureflashloader.flash_device0", "secureflash.flashloader"},
    {WiringStep::Connect, "nontrustedromloader.flash_device0", "nontrustedrom.flashloader"},
    {WiringStep::Connect, "kl501_clcd.display", "vx_sysregs.mmb[0]"},
    {WiringStep::Connect, "vxdsp0.display", "vx_sysregs.mmb[1]"},
    {WiringStep::Connect, "trusted_watchdog.reset_out", "reset_or.input[0]"},
    {WiringStep::Connect, "vx_sysregs.system_reset", "reset_or.input[1]"},
    {WiringStep::Connect, "kw901_wdog.reset_out", "reset_or.input[2]"},
    {WiringStep::Connect, "reset_or.output", "self.system_reset_req"},
    {WiringStep::Connect, "self.system_reset", "trusted_watchdog.reset_in"},
    {WiringStep::Connect, "self.system_reset", "generic_watchdog.reset_in"},
    {WiringStep::Connect, "self.system_reset", "kw901_wdog.reset_in"},
    {WiringStep::Connect, "self.pvbus_address_map_s", "exclusive_monitor.pvbus_s"},
    {WiringStep::Connect, "exclusive_monitor.pvbus_m", "fixed_security_map.pvbus_s"},
    {WiringStep::Connect, "virtioblockdevice.virtio_m", "virtioblockdevice_labeller.pvbus_s"},
    {WiringStep::Connect, "virtioblockdevice_labeller.pvbus_m", "self.pvbus_virtio_m"},
    {WiringStep::Connect, "virtiop9device.virtio_m", "virtiop9device_labeller.pvbus_s"},
    {WiringStep::Connect, "virtiop9device_labeller.pvbus_m", "self.pvbus_virtio_m"},
    {WiringStep::Connect, "virtio_net.virtio_m", "virtio_net_labeller.pvbus_s"},
    {WiringStep::Connect, "virtio_net_labeller.pvbus_m", "self.pvbus_virtio_m"},
    {WiringStep::Connect, "virtio_rng.virtio_m", "self.pvbus_virtio_m"},
    {WiringStep::Connect, "kl501_clcd.pvbus_m", "kl501_clcd_labeller.pvbus_s"},
    {WiringStep::Connect, "kl501_clcd_labeller.pvbus_m", "lcd_security_map.pvbus_s"},
    {WiringStep::Connect, "vxdsp0.pvbus_m", "vxdsp0_labeller.pvbus_s"},
    {WiringStep::Connect, "vxdsp0_labeller.pvbus_m", "lcd_security_map.pvbus_s"},
    {WiringStep::Connect, "exclusive_monitor.excl_cleared", "self.excl_cleared_in"},
    {WiringStep::Connect, "clockCLCD.clk_out", "self.clk_CLCD"},
    {WiringStep::Connect, "self.lcd_mmb2", "vx_sysregs.mmb[2]"},
    {WiringStep::Connect, "clock300MHz.clk_out", "self.clk_300MHz"},
};
} // namespace

void Component_BasePlatformPeripherals::connectSubInstancePorts()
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
    auto uart = [&](uint32_t k) {
        const uint64_t start = uartBase + k * 0x10000;
        w.window(addressMapControl_, "pvbusdecoder", start, start + 0xFFFF, 0, 0xFFFF,
                 ("ku101_uart" + std::to_string(k) + ".pvbus").c_str());
    };

    for (const WiringStep& step : kWiring) {
        switch (step.kind) {
        case WiringStep::Connect: w.connect(step.from, step.to); break;
        case WiringStep::Window:
            w.window(addressMapControl_, step.from, step.start, step.end, step.targetStart, step.targetEnd, step.to);
            break;
        case WiringStep::UartWindow: uart(static_cast<uint32_t>(step.start)); break;
        case WiringStep::ClusterTicks:
            for (int n = 0; n < 4; ++n) {
                const std::string ticks = "cluster" + std::to_string(n) + "_ticks[";
                w.connectRange(step.from + ticks, step.to + ticks, 0, 36);
            }
            break;
        }
    }
    w.finish();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
