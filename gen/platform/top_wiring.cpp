// The platform top's wiring: the processor cluster and its companions, the peripheral
// composite, the interconnect, the power controller and the bus pieces between them, and the
// four windows of the two debug decoders. Per-core ports are bound for four cores whatever the
// cluster's core count.
#include "gen/platform/platform_composites.h"
#include "gen/platform/port_wiring.h"

#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

// Names every connection of the platform once, as pairs of "instance.port" texts that PortWiring
// resolves; "self." stands for this component's own ports. The names have to match those of the
// sub-instances exactly, since the compiler cannot check them.
void Component_Dorn_Kestr_Plxv8R::connectSubInstancePorts()
{
    // The component's own ports, under the names that follow "self." in the connections below. A
    // port missing here cannot be reached by name.
    std::map<std::string, mn::Port*> internal = {
        {"memory_bus", &memoryBus_},
        {"address_swapper_control", &addressSwapperControl_},
        {"lint_ace_3_reset_state_out", &lintAce3ResetStateOut_},
        {"niden_out", &nidenOut_},
        {"dbgen_out", &dbgenOut_},
    };
    // Every array element gets an entry of its own, such as "spi_out[0]", because the lookup is by
    // the full text with its index.
    for (uint32_t i = 0; i < kDistributorInputs; ++i)
        internal["spi_out[" + std::to_string(i) + "]"] = &spiOut_[i];
    for (uint32_t i = 0; i < kSharedInterrupts; ++i)
        internal["irq_in[" + std::to_string(i) + "]"] = &irqIn_[i];
    // The map is moved into w, so entries have to be added before this line.
    PortWiring w(*this, std::move(internal));
    // The processor-model library need not publish the per-core ports of cores it leaves out.
    const int64_t given = givenInt("cluster0.NUM_CORES");
    // Brings the given count into the range 1 to 4: 0 or a negative number becomes 1, 2 stays 2,
    // and 8 becomes 4.
    const uint32_t cores = given <= 0 ? 1 : given >= 4 ? 4 : static_cast<uint32_t>(given);
    // These three prefixes cover the per-core ports that may be absent. The connections below
    // still name all four cores, so none of them needs a condition on the core count.
    w.tolerate("cluster0.", cores);
    w.tolerate("gic_distributor.redistributor_m[", cores);
    w.tolerate("gic_distributor.wake_request[", cores);
    auto c = [&w](const char* from, const char* to) { w.connect(from, to); };
    // All four windows go through the same addressMapControl_; the arguments are the range in the
    // decoder, the range at the target, and the target port.
    auto win = [&w, this](const char* decoder, uint64_t start, uint64_t end, uint64_t targetStart, uint64_t targetEnd,
                          const char* to) { w.window(addressMapControl_, decoder, start, end, targetStart, targetEnd, to); };

    // Group 1.
    c("lattice4.pvbus_m", "self.memory_bus");
    // The memory bus is the meeting point of lattice4, the ELF loader and the debug port's second
    // access port. What they send passes the address swapper and then the distributor, whose
    // filter misses go on to bp.
    c("self.memory_bus", "address_swapper.pvbus_s");
    c("address_swapper.pvbus_m", "gic_distributor.pvbus_s");
    c("gic_distributor.pvbus_filtermiss_m", "bp.pvbus_address_map_s");
    c("bp.pvbus_address_map_m", "address_map_terminator.pvbus_s");
    c("elfloader.pvbus_m", "self.memory_bus");
    c("bp.cpu_clk", "dap.clock");
    // The debug port has two ways out: access port 0 reaches the debug decoder and its windows,
    // access port 1 reaches memory by way of the logger.
    c("dap.ap_pvbus_m[0]", "dbg_pvbusdecoder.pvbus_s");
    c("dap.ap_pvbus_m[1]", "dapmemlogger.pvbus_s");
    c("dapmemlogger.pvbus_m", "self.memory_bus");
    c("bp.cpu_memorymapped_debug", "mmdbg_pvbusdecoder.pvbus_s");
    // Group 2.
    c("address_swapper.control", "self.address_swapper_control");
    c("bp.cpu_clk", "lattice4.clk_in");
    // The cluster is clocked from the divider's output, while lattice4 and the debug port take
    // bp.cpu_clk directly.
    c("bp.cpu_clk", "clockdivider0.clk_in");
    c("bp.cpu_event", "cluster0.event");
    // Joins equal indices, so bp.interrupts[5] goes to self.irq_in[5]. Some of these inputs get a
    // second source further down: 60 to 63 from the cores' pmuirq, and 118 to 122 from lattice4.
    w.connectRange("bp.interrupts[", "self.irq_in[", 0, kSharedInterrupts);
    c("bp.powerctl_pvbus", "pctl.pvbus_s");
    c("bp.pvbus_virtio_m", "lattice4.pvbus_s_ace_lite_plus_dvm_2");
    c("bp.reference_cntvalueb", "cluster0.cntvalueb");
    // One half of the reset path: bp asks pctl for a system reset, and pctl answers through
    // system_reset, which is connected further down.
    c("bp.system_reset_req", "pctl.system_reset_req");
    c("lattice4.evntcntoverflow[0]", "self.irq_in[118]");
    // Group 3.
    c("lattice4.evntcntoverflow[1]", "self.irq_in[119]");
    // Counter n of lattice4 goes to input 118 + n, so kSharedInterrupts has to be at least 123 for
    // these names to exist in the map.
    c("lattice4.evntcntoverflow[2]", "self.irq_in[120]");
    c("lattice4.evntcntoverflow[3]", "self.irq_in[121]");
    c("lattice4.evntcntoverflow[4]", "self.irq_in[122]");
    c("clockdivider0.clk_out", "cluster0.clk_in");
    // Private interrupts follow one scheme: the line of core n goes to the bank ppi_in_n, and a
    // given kind of interrupt has the same input number in all four banks, here 10. A changed
    // number has to be changed for every core, or software would see different numbers on
    // different cores.
    c("cluster0.CNTHPIRQ[0]", "gic_distributor.ppi_in_0[10]");
    c("cluster0.CNTHPIRQ[1]", "gic_distributor.ppi_in_1[10]");
    c("cluster0.CNTHPIRQ[2]", "gic_distributor.ppi_in_2[10]");
    c("cluster0.CNTHPIRQ[3]", "gic_distributor.ppi_in_3[10]");
    c("cluster0.CNTHPSIRQ[0]", "gic_distributor.ppi_in_0[4]");
    // Group 4.
    c("cluster0.CNTHPSIRQ[1]", "gic_distributor.ppi_in_1[4]");
    c("cluster0.CNTHPSIRQ[2]", "gic_distributor.ppi_in_2[4]");
    c("cluster0.CNTHPSIRQ[3]", "gic_distributor.ppi_in_3[4]");
    c("cluster0.CNTHVSIRQ[0]", "gic_distributor.ppi_in_0[3]");
    c("cluster0.CNTHVSIRQ[1]", "gic_distributor.ppi_in_1[3]");
    c("cluster0.CNTHVSIRQ[2]", "gic_distributor.ppi_in_2[3]");
    c("cluster0.CNTHVSIRQ[3]", "gic_distributor.ppi_in_3[3]");
    c("cluster0.CNTPNSIRQ[0]", "gic_distributor.ppi_in_0[14]");
    c("cluster0.CNTPNSIRQ[1]", "gic_distributor.ppi_in_1[14]");
    c("cluster0.CNTPNSIRQ[2]", "gic_distributor.ppi_in_2[14]");
    // Group 5.
    c("cluster0.CNTPNSIRQ[3]", "gic_distributor.ppi_in_3[14]");
    c("cluster0.CNTPSIRQ[0]", "gic_distributor.ppi_in_0[13]");
    c("cluster0.CNTPSIRQ[1]", "gic_distributor.ppi_in_1[13]");
    c("cluster0.CNTPSIRQ[2]", "gic_distributor.ppi_in_2[13]");
    c("cluster0.CNTPSIRQ[3]", "gic_distributor.ppi_in_3[13]");
    c("cluster0.CNTVIRQ[0]", "gic_distributor.ppi_in_0[11]");
    c("cluster0.CNTVIRQ[1]", "gic_distributor.ppi_in_1[11]");
    c("cluster0.CNTVIRQ[2]", "gic_distributor.ppi_in_2[11]");
    c("cluster0.CNTVIRQ[3]", "gic_distributor.ppi_in_3[11]");
    c("cluster0.commirq[0]", "gic_distributor.ppi_in_0[6]");
    // Group 6.
    c("cluster0.commirq[1]", "gic_distributor.ppi_in_1[6]");
    c("cluster0.commirq[2]", "gic_distributor.ppi_in_2[6]");
    c("cluster0.commirq[3]", "gic_distributor.ppi_in_3[6]");
    // The cross-trigger connections pair core n with channel n of v8ect.
    c("cluster0.cti[0]", "v8ect.cti[0]");
    c("cluster0.cti[1]", "v8ect.cti[1]");
    c("cluster0.cti[2]", "v8ect.cti[2]");
    c("cluster0.cti[3]", "v8ect.cti[3]");
    c("cluster0.ctidbgirq[0]", "gic_distributor.ppi_in_0[8]");
    c("cluster0.ctidbgirq[1]", "gic_distributor.ppi_in_1[8]");
    c("cluster0.ctidbgirq[2]", "gic_distributor.ppi_in_2[8]");
    // Group 7.
    c("cluster0.ctidbgirq[3]", "gic_distributor.ppi_in_3[8]");
    // Through this and standbywfi, pctl learns the state of each core; it acts back on the cores
    // through the resets below.
    c("cluster0.dbgnopwrdwn[0]", "pctl.dbgnopwrdwn[0]");
    c("cluster0.dbgnopwrdwn[1]", "pctl.dbgnopwrdwn[1]");
    c("cluster0.dbgnopwrdwn[2]", "pctl.dbgnopwrdwn[2]");
    c("cluster0.dbgnopwrdwn[3]", "pctl.dbgnopwrdwn[3]");
    // All four cores share the one flash_ram0, so they see the same contents.
    c("cluster0.flash_m[0]", "flash_ram0.pvbus");
    c("cluster0.flash_m[1]", "flash_ram0.pvbus");
    c("cluster0.flash_m[2]", "flash_ram0.pvbus");
    c("cluster0.flash_m[3]", "flash_ram0.pvbus");
    // Each pmuirq line has two targets: private input 7 of its own core and shared input 60 + n.
    // Core 2 thus reaches ppi_in_2[7] and self.irq_in[62].
    c("cluster0.pmuirq[0]", "gic_distributor.ppi_in_0[7]");
    // Group 8.
    c("cluster0.pmuirq[0]", "self.irq_in[60]");
    c("cluster0.pmuirq[1]", "gic_distributor.ppi_in_1[7]");
    c("cluster0.pmuirq[1]", "self.irq_in[61]");
    c("cluster0.pmuirq[2]", "gic_distributor.ppi_in_2[7]");
    c("cluster0.pmuirq[2]", "self.irq_in[62]");
    c("cluster0.pmuirq[3]", "gic_distributor.ppi_in_3[7]");
    c("cluster0.pmuirq[3]", "self.irq_in[63]");
    // The cluster's memory traffic does not enter lattice4 directly: it passes the labeller first,
    // whose output is connected below.
    c("cluster0.pvbus_m0", "cluster0_labeller.pvbus_s");
    c("cluster0.standbywfi[0]", "pctl.standbywfi[0]");
    c("cluster0.standbywfi[1]", "pctl.standbywfi[1]");
    // Group 9.
    c("cluster0.standbywfi[2]", "pctl.standbywfi[2]");
    c("cluster0.standbywfi[3]", "pctl.standbywfi[3]");
    c("cluster0.ticks[0]", "bp.cluster0_ticks[0]");
    c("cluster0.ticks[1]", "bp.cluster0_ticks[1]");
    c("cluster0.ticks[2]", "bp.cluster0_ticks[2]");
    c("cluster0.ticks[3]", "bp.cluster0_ticks[3]");
    c("cluster0.vcpumntirq[0]", "gic_distributor.ppi_in_0[9]");
    c("cluster0.vcpumntirq[1]", "gic_distributor.ppi_in_1[9]");
    c("cluster0.vcpumntirq[2]", "gic_distributor.ppi_in_2[9]");
    c("cluster0.vcpumntirq[3]", "gic_distributor.ppi_in_3[9]");
    // Group 10.
    c("cluster0_labeller.pvbus_m", "lattice4.pvbus_s_ace_3");
    // The control is named and given its parent before the first window uses it.
    addressMapControl_.setName("tmp_addressmap_control");
    addressMapControl_.setParent(this);
    win("dbg_pvbusdecoder", 0, 0xFFF, 0, 0xFFF, "cs_rom.pvbus_s");
    // Both ends of a range belong to it, and the two ranges have equal length, here 0x400000
    // bytes. The target sees addresses from 0 on: 0x2001010 in the decoder arrives as 0x1010.
    win("dbg_pvbusdecoder", 0x2000000, 0x23FFFFF, 0, 0x3FFFFF, "cluster0.dev_debug_s");
    c("gic_distributor.pvbus_m", "lattice4.pvbus_s_ace_lite_plus_dvm_2");
    // The distributor talks to each core's interrupt interface over a link of its own, with the
    // same index on both sides.
    c("gic_distributor.redistributor_m[0]", "cluster0.gicv3_redistributor_s[0]");
    c("gic_distributor.redistributor_m[1]", "cluster0.gicv3_redistributor_s[1]");
    c("gic_distributor.redistributor_m[2]", "cluster0.gicv3_redistributor_s[2]");
    c("gic_distributor.redistributor_m[3]", "cluster0.gicv3_redistributor_s[3]");
    // Wake requests go to the power controller and not to the core, because a core that is powered
    // down has to be brought up first.
    c("gic_distributor.wake_request[0]", "pctl.wakerequest[0]");
    c("gic_distributor.wake_request[1]", "pctl.wakerequest[1]");
    // Group 11.
    c("gic_distributor.wake_request[2]", "pctl.wakerequest[2]");
    c("gic_distributor.wake_request[3]", "pctl.wakerequest[3]");
    win("mmdbg_pvbusdecoder", 0, 0xFFF, 0, 0xFFF, "cs_rom.pvbus_s");
    // Same layout as the other decoder, so an address means the same in both; only the cluster
    // port differs, memorymapped_debug_s here and dev_debug_s there.
    win("mmdbg_pvbusdecoder", 0x2000000, 0x23FFFFF, 0, 0x3FFFFF, "cluster0.memorymapped_debug_s");
    // One output of pctl drives five reset inputs of the same core, so its debug and trace logic
    // is reset together with the core itself. The same five lines follow for each of the other
    // cores.
    c("pctl.cpuporeset[0]", "cluster0.cpuporeset[0]");
    c("pctl.cpuporeset[0]", "cluster0.external_trace_reset[0]");
    c("pctl.cpuporeset[0]", "cluster0.presetdbg[0]");
    c("pctl.cpuporeset[0]", "cluster0.reset[0]");
    c("pctl.cpuporeset[0]", "cluster0.trace_unit_reset[0]");
    c("pctl.cpuporeset[1]", "cluster0.cpuporeset[1]");
    // Group 12.
    c("pctl.cpuporeset[1]", "cluster0.external_trace_reset[1]");
    c("pctl.cpuporeset[1]", "cluster0.presetdbg[1]");
    c("pctl.cpuporeset[1]", "cluster0.reset[1]");
    c("pctl.cpuporeset[1]", "cluster0.trace_unit_reset[1]");
    c("pctl.cpuporeset[2]", "cluster0.cpuporeset[2]");
    c("pctl.cpuporeset[2]", "cluster0.external_trace_reset[2]");
    c("pctl.cpuporeset[2]", "cluster0.presetdbg[2]");
    c("pctl.cpuporeset[2]", "cluster0.reset[2]");
    c("pctl.cpuporeset[2]", "cluster0.trace_unit_reset[2]");
    c("pctl.cpuporeset[3]", "cluster0.cpuporeset[3]");
    // Group 13.
    c("pctl.cpuporeset[3]", "cluster0.external_trace_reset[3]");
    c("pctl.cpuporeset[3]", "cluster0.presetdbg[3]");
    c("pctl.cpuporeset[3]", "cluster0.reset[3]");
    c("pctl.cpuporeset[3]", "cluster0.trace_unit_reset[3]");
    // There is one cluster, so only index 0 of l2reset is used.
    c("pctl.l2reset[0]", "cluster0.l2reset");
    c("pctl.system_reset", "bp.system_reset");
    // The distributor has two reset inputs, and a system reset drives both.
    c("pctl.system_reset", "gic_distributor.po_reset");
    c("pctl.system_reset", "gic_distributor.reset");
    c("self.lint_ace_3_reset_state_out", "lattice4.lint_ace_3_reset_state");
    // Joins spi_out and spi_in index for index; the own ports were entered in the map for the same
    // kDistributorInputs.
    w.connectRange("self.spi_out[", "gic_distributor.spi_in[", 0, kDistributorInputs);
    // Group 14.
    c("self.niden_out", "cluster0.niden[0]");
    c("self.niden_out", "cluster0.niden[1]");
    c("self.niden_out", "cluster0.niden[2]");
    c("self.niden_out", "cluster0.niden[3]");
    // One output serves all four cores, as with niden_out above, so debug is enabled or disabled
    // for the cores together and not one by one.
    c("self.dbgen_out", "cluster0.dbgen[0]");
    c("self.dbgen_out", "cluster0.dbgen[1]");
    c("self.dbgen_out", "cluster0.dbgen[2]");
    c("self.dbgen_out", "cluster0.dbgen[3]");
    // Comes last, when every connection and window has been stated.
    w.finish();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
