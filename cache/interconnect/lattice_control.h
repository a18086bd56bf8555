// The interconnect's control interface, as the register file of the power controller calls it,
// and the control state behind it: override bits, speculation control, DVM and snoop enables,
// the change-pending status and the event-counter overflow outputs.
#ifndef CACHE_LATTICE_CONTROL_H
#define CACHE_LATTICE_CONTROL_H

#include "bus/port_set.h"
#include "cache/engine/downstream_operation_table.h"
#include "framework/component/deferred_actions.h"
#include "framework/connect/signal_port.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace LatticeInterconnect {

class control_if
{
public:
    virtual ~control_if() = default;
    virtual void setOverrideBit3(bool value) = 0;
    virtual bool getOverrideBit3() = 0;
    virtual bool getOverrideBit2() = 0;
    virtual void setOverrideBit2(bool value) = 0;
    virtual bool getDvmDisableOverride() = 0;
    virtual void setDvmDisableOverride(bool value) = 0;
    virtual bool getSnoopDisableOverride() = 0;
    virtual void setSnoopDisableOverride(bool value) = 0;
    virtual bool getSpeculationControlBit(uint32_t bit) = 0;
    virtual void setSpeculationControlBit(uint32_t bit, bool value) = 0;
    virtual bool isChangePending(bool debug) = 0;
    virtual void setEventCounterOverflow(uint32_t index, bool asserted) = 0;
    virtual bool getUpstreamImpreciseError(uint32_t port) = 0;
    virtual void clearUpstreamImpreciseError(uint32_t port) = 0;
    virtual bool getDownstreamImpreciseError(uint32_t port) = 0;
    virtual void clearDownstreamImpreciseError(uint32_t port) = 0;
    virtual bool isDvmSupported(uint32_t port) = 0;
    virtual bool isSnoopSupported(uint32_t port) = 0;
    virtual bool getDvmEnable(uint32_t port) = 0;
    virtual void setDvmEnable(uint32_t port, bool value) = 0;
    virtual bool getSnoopEnable(uint32_t port) = 0;
    virtual void setSnoopEnable(uint32_t port, bool value) = 0;
    virtual uint32_t getShareableOverride(uint32_t port) = 0;
    virtual void setShareableOverride(uint32_t port, uint32_t value) = 0;
};

// What the control state needs of the interconnect that holds it.
class control_host_if
{
public:
    virtual ~control_host_if() = default;
    virtual void revoke_all_routing_decisions() = 0;
    // Upstream ports whose snoops are turned off; the host recomputes its snooped set.
    virtual void set_upstream_disabled_ports(const cache::port_set_t& disabled) = 0;
    // Ports whose masters accept snoops, as of the last engine reset.
    virtual const cache::port_set_t& snoop_capable_ports() const = 0;
    // Snoop-capable ports that are not disabled.
    virtual const cache::port_set_t& snooped_ports() const = 0;
    virtual cache::downstream_routing_t& downstream_routing() = 0;
    virtual mn_deferred_actions::deferred_actions_t& deferred_actions() = 0;
    virtual std::string hierarchical_name() const = 0;
    virtual std::ostream& error_stream() = 0;
};

// The interconnect's settings that the control state restores at each reset.
struct control_parameters_t
{
    uint32_t acchannelen = 0x1F;
    uint32_t broadcastcachemain = 0;
    uint32_t barrierterminate = 0;
    uint32_t bufferableoverride = 0;
    bool force_on_from_start = false;
};

class control_block : public control_if
{
public:
    static constexpr uint32_t kUpstreamControlPorts = 5;
    static constexpr uint32_t kDownstreamControlPorts = 3;
    // Fixed start of the change-pending completion generator (48 bits).
    static constexpr uint64_t kPendingGeneratorStart = 0x1234ABCD330Eull;

    control_block(control_host_if& host, const control_parameters_t& parameters);

    // The five event-counter overflow outputs, "evntcntoverflow"[0..4].
    mn::Signal evntcntoverflow[kUpstreamControlPorts];

    void setOverrideBit3(bool value) override { override_bit3 = value; }
    bool getOverrideBit3() override { return override_bit3; }
    bool getOverrideBit2() override { return override_bit2 != 0; }
    void setOverrideBit2(bool value) override { override_bit2 = value ? ~0u : 0u; }
    bool getDvmDisableOverride() override { return override_dvm_disable; }
    void setDvmDisableOverride(bool value) override { override_dvm_disable = value; }
    bool getSnoopDisableOverride() override { return override_snoop_disable != 0; }
    void setSnoopDisableOverride(bool value) override;
    bool getSpeculationControlBit(uint32_t bit) override { return (speculation_control >> (bit % 32)) & 1u; }
    void setSpeculationControlBit(uint32_t bit, bool value) override;
    bool isChangePending(bool debug) override;
    void setEventCounterOverflow(uint32_t index, bool asserted) override;
    bool getUpstreamImpreciseError(uint32_t) override { return false; }
    void clearUpstreamImpreciseError(uint32_t) override {}
    bool getDownstreamImpreciseError(uint32_t) override { return false; }
    void clearDownstreamImpreciseError(uint32_t) override {}
    bool isDvmSupported(uint32_t port) override;
    bool isSnoopSupported(uint32_t port) override;
    bool getDvmEnable(uint32_t port) override { return (dvm_enable_mask >> (port % 32)) & 1u; }
    void setDvmEnable(uint32_t port, bool value) override;
    bool getSnoopEnable(uint32_t port) override;
    void setSnoopEnable(uint32_t port, bool value) override;
    uint32_t getShareableOverride(uint32_t port) override;
    void setShareableOverride(uint32_t port, uint32_t value) override;

    // The generator back to its start, then the control state's reset.
    void simulation_reset();
    // The control state's reset: also run when "reset_in" puts the interconnect into reset.
    void reset_control_state();
    void update_snoop_state(uint32_t ac, uint32_t enables);
    void on_upstream_reset_state(uint32_t port, bool held);
    void on_acchannelen_changed(uint32_t v) { update_snoop_state(v, snoop_enable_mask); }
    void on_broadcast_cache_main_changed(uint32_t v);
    void on_barrier_terminate_changed(uint32_t v);
    void on_bufferable_override_changed(uint32_t v);
    void driveEventCounterOverflow(uint32_t index, bool asserted);
    // The forwarding mask of every DVM message reaching the interconnect's DVM node (bits 0-15
    // upstream ports): the DVM-enabled upstream ports, none while the DVM-disable override is set.
    uint32_t dvm_forward_mask() const { return override_dvm_disable ? 0u : dvm_enable_mask; }
    // Before the routing decision of a new channel: a request from a port whose AC channel is
    // disabled is served anyway, and reported at verbosity 1.
    void note_channel_setup(uint32_t port);

    bool change_pending = false;
    uint64_t pending_generator = kPendingGeneratorStart;
    uint32_t acchannelen_value = 0;
    uint32_t dvm_enable_mask = 0;
    uint32_t snoop_enable_mask = 0;
    uint32_t speculation_control = 0;
    uint32_t broadcastcachemain_value = 0;
    uint32_t barrierterminate_value = 0;
    bool override_bit3 = false;
    uint32_t override_bit2 = 0;
    bool override_dvm_disable = false;
    uint32_t override_snoop_disable = 0;
    uint32_t shareable_override[kUpstreamControlPorts] = {};
    bool upstream_held_in_reset[kUpstreamControlPorts] = {};

private:
    void mark_change_pending();

    control_host_if& host_;
    control_parameters_t parameters_;
};

} // namespace LatticeInterconnect

#endif
