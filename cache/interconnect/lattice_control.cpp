/*
 * Keeps the override, enable and termination state that the power controller's register file sets
 * through control_if, and pushes its effects into the host interconnect. Snoop settings all pass
 * through update_snoop_state, which limits them to ports 3 and 4 and hands the host the ports to
 * disable. Changes to them made through the register calls also raise change_pending, which later
 * polls of isChangePending lower again. Termination and bufferable settings go straight into the
 * host's downstream routing. A reset puts the construction parameters back, so values driven on
 * the input ports since then are lost.
 */
#include "cache/interconnect/lattice_control.h"

#include "cache/engine/verbosity.h"

namespace LatticeInterconnect {

namespace {

// Bit positions in operation_mask. The two groups share no bit, so changing one setting leaves the
// other's result in place.
constexpr uint32_t kMaintenanceOperations = (1u << 6) | (1u << 7) | (1u << 8);
constexpr uint32_t kBarrierOperations = (1u << 19) | (1u << 20);

// Ports whose bit in `terminate` is clear drop `operations` (they leave as NoOperation).
void apply_termination(cache::downstream_routing_t& routing, uint32_t terminate, uint32_t operations)
{
    for (uint32_t i = 0; i < control_block::kDownstreamControlPorts; ++i) {
        // Both branches write, so the outcome depends only on the present value of terminate and a
        // bit changed earlier is undone when the setting flips back.
        if ((terminate >> i) & 1u)
            routing.operation_mask[i] &= ~operations;
        else
            routing.operation_mask[i] |= operations;
    }
}

} // namespace

control_block::control_block(control_host_if& host, const control_parameters_t& parameters)
    : host_(host), parameters_(parameters)
{
}

void control_block::mark_change_pending()
{
    // Only the step from idle to pending revokes the host's routing decisions; further changes
    // while one is pending join it without another revocation.
    if (!change_pending)
        host_.revoke_all_routing_decisions();
    change_pending = true;
}

void control_block::setSnoopDisableOverride(bool value)
{
    // Stored before update_snoop_state runs, because that function reads it. Setting the override
    // empties snoop_enable_mask, so clearing it later brings no port back: each must be enabled
    // again through setSnoopEnable.
    override_snoop_disable = value ? ~0u : 0u;
    mark_change_pending();
    update_snoop_state(acchannelen_value, snoop_enable_mask);
}

void control_block::setSpeculationControlBit(uint32_t bit, bool value)
{
    const uint32_t b = 1u << (bit % 32);
    speculation_control = value ? (speculation_control | b) : (speculation_control & ~b);
}

// Models a change that takes a while to complete: each ordinary poll while pending has about one
// chance in ten of finding it done. A debug read returns the flag without advancing the generator,
// so looking at the register does not alter the simulated run.
bool control_block::isChangePending(bool debug)
{
    if (!change_pending || debug)
        return change_pending;
    constexpr uint64_t kMask48 = (1ull << 48) - 1;
    // Two steps of a 48-bit linear congruential generator make one 32-bit number: x1 >> 17 leaves
    // bits 0-30, and bit 31 comes from x2. The sequence is fixed by the start value, so equal runs
    // need equal numbers of polls.
    const uint64_t x1 = (pending_generator * 0x5DEECE66Dull + 11) & kMask48;
    const uint64_t x2 = (x1 * 0x5DEECE66Dull + 11) & kMask48;
    pending_generator = x2;
    const uint32_t r = uint32_t((x1 >> 17) | (x2 & 0x80000000ull));
    if (r % 100 < 10) {
        change_pending = false;
        return false;
    }
    return true;
}

void control_block::setEventCounterOverflow(uint32_t index, bool asserted)
{
    // Only the four performance counters and the cycle counter have an output.
    if (index >= kUpstreamControlPorts || evntcntoverflow[index].setValue.isUnbound())
        return;
    // The output is driven from the host's deferred queue and not within this call; index and
    // level are fixed now.
    host_.deferred_actions().enqueue(this, &control_block::driveEventCounterOverflow, index, asserted);
}

void control_block::driveEventCounterOverflow(uint32_t index, bool asserted)
{
    if (index < kUpstreamControlPorts)
        evntcntoverflow[index].setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

bool control_block::isDvmSupported(uint32_t port)
{
    // acchannelen_value holds five bits, so ports 5 to 31 read as unsupported.
    return !override_dvm_disable && ((acchannelen_value >> (port % 32)) & 1u);
}

bool control_block::isSnoopSupported(uint32_t port)
{
    if (override_snoop_disable != 0 || port >= 64)
        return false;
    // 0x18 selects ports 3 and 4, and the master must accept snoops as well. The port check above
    // keeps the shift within this one 64-bit word.
    const uint64_t supported = uint64_t(acchannelen_value & 0x18u) & host_.snoop_capable_ports().words[0];
    return (supported >> port) & 1u;
}

void control_block::setDvmEnable(uint32_t port, bool value)
{
    const uint32_t b = 1u << (port % 32);
    dvm_enable_mask = value ? (dvm_enable_mask | b) : (dvm_enable_mask & ~b);
    // A port without its acchannelen bit cannot stay enabled: with 0x1F, enabling port 7 sets bit
    // 7 and this line removes it again.
    dvm_enable_mask &= acchannelen_value;
}

// Answers from the host's resulting set and not from snoop_enable_mask, so a port enabled here
// still reads false if its master does not accept snoops.
bool control_block::getSnoopEnable(uint32_t port)
{
    return port < 512 && host_.snooped_ports().contains(port);
}

void control_block::setSnoopEnable(uint32_t port, bool value)
{
    // Raised even when the enable already has this value, so a poll after any write can see a
    // pending change.
    mark_change_pending();
    const uint32_t b = 1u << (port % 32);
    update_snoop_state(acchannelen_value, value ? (snoop_enable_mask | b) : (snoop_enable_mask & ~b));
}

uint32_t control_block::getShareableOverride(uint32_t port)
{
    return port < kUpstreamControlPorts ? shareable_override[port] : 0;
}

void control_block::setShareableOverride(uint32_t port, uint32_t value)
{
    if (port < kUpstreamControlPorts)
        shareable_override[port] = value;
}

void control_block::simulation_reset()
{
    // Restarting the generator makes every simulation reset repeat the same completion sequence; a
    // signal reset, which calls only reset_control_state, lets it run on.
    pending_generator = kPendingGeneratorStart;
    reset_control_state();
}

void control_block::reset_control_state()
{
    override_snoop_disable = 0;
    override_bit3 = false;
    override_bit2 = 0;
    override_dvm_disable = false;
    speculation_control = 0;
    // Needs the snoop override cleared above, and must come before the loop below, since both
    // enable setters mask with acchannelen_value.
    update_snoop_state(parameters_.acchannelen, 0);
    dvm_enable_mask = 0;
    if (parameters_.force_on_from_start) {
        for (uint32_t i = 0; i < kUpstreamControlPorts; ++i) {
            setDvmEnable(i, !upstream_held_in_reset[i]);
            if (i == 3 || i == 4)
                setSnoopEnable(i, !upstream_held_in_reset[i]);
            // setSnoopEnable has just marked a change pending; with force_on_from_start the
            // enables count as complete at once.
            change_pending = false;
        }
    }
    on_broadcast_cache_main_changed(parameters_.broadcastcachemain);
    on_barrier_terminate_changed(parameters_.barrierterminate);
    on_bufferable_override_changed(parameters_.bufferableoverride);
    for (uint32_t& s : shareable_override)
        s = 0;
}

void control_block::update_snoop_state(uint32_t ac, uint32_t enables)
{
    acchannelen_value = ac & 0x1Fu;
    // With ac 0x1F and enables 0x08 the mask is 0x08, and the disabled word becomes 0xFFFFFFF7:
    // ports 0 to 31 except 3.
    snoop_enable_mask = override_snoop_disable != 0 ? 0u : (acchannelen_value & enables & 0x18u);
    cache::port_set_t disabled;
    disabled.words[0] = uint64_t(~snoop_enable_mask);
    host_.set_upstream_disabled_ports(disabled);
}

void control_block::on_upstream_reset_state(uint32_t port, bool held)
{
    if (port >= kUpstreamControlPorts)
        return;
    const bool old = upstream_held_in_reset[port];
    // Recorded in either mode, because reset_control_state reads it to decide which ports to force
    // on.
    upstream_held_in_reset[port] = held;
    if (parameters_.force_on_from_start) {
        setDvmEnable(port, !held);
        if (port == 3 || port == 4)
            setSnoopEnable(port, !held);
        // In forced mode the enables follow the reset line without software, so nothing is left
        // for it to poll. Otherwise the enables stay as they are and a change during a pending
        // request is only reported.
        change_pending = false;
    } else if (held != old && change_pending && cache::verbosity_level >= 1) {
        host_.error_stream() << host_.hierarchical_name() << ": upstream port " << port
                             << " (numbered from 0) changed its reset signal from " << (old ? 1 : 0) << " to "
                             << (held ? 1 : 0) << "\n"
                             << "However, a pending change in snoop request is pending.  This might deadlock the hardware."
                             << std::endl;
    }
}

void control_block::note_channel_setup(uint32_t port)
{
    if (((acchannelen_value >> (port % 32)) & 1u) == 0 && cache::verbosity_level >= 1)
        host_.error_stream() << host_.hierarchical_name()
                             << ": Received a request to setup transactions from upstream port " << port
                             << " but ACCHANNELEN has disabled this channel.\n"
                             << "This seems somewhat suspicious!\n";
}

void control_block::on_broadcast_cache_main_changed(uint32_t v)
{
    broadcastcachemain_value = v & 7u;
    apply_termination(host_.downstream_routing(), broadcastcachemain_value, kMaintenanceOperations);
}

void control_block::on_barrier_terminate_changed(uint32_t v)
{
    barrierterminate_value = v & 7u;
    apply_termination(host_.downstream_routing(), barrierterminate_value, kBarrierOperations);
}

void control_block::on_bufferable_override_changed(uint32_t v)
{
    // Kept only in the host's routing, with no copy in this class.
    host_.downstream_routing().bufferable_override = v & 7u;
}

} // namespace LatticeInterconnect
