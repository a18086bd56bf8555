// The platform's cache-coherent interconnect: a cache component of one set of one way with eight
// upstream and eight downstream ports, its control interface for the register file, its value
// ports, reset-state inputs, event bus and event-counter overflow outputs, and its factory.
#pragma once

#include "cache/engine/cache_base.h"
#include "cache/interconnect/lattice_control.h"
#include "cache/interconnect/lattice_factory.h"

#include <cstdint>
#include <string>

namespace mn {
class EventSourceBase;
}

namespace LatticeInterconnect {

struct my_cache_policies
{
};

// "control": the register file asks it for the control interface.
class control_port_t : public mn::Port
{
public:
    control_port_t() { addBehaviour("getControlIf", &getControlIf); }
    mn::SlaveConnector<control_if*()> getControlIf;
};

// "event_bus": the interconnect hands the register file its per-port event sources.
class event_bus_t : public mn::Port
{
public:
    event_bus_t() { addBehaviour("publishEventSource", &publishEventSource); }
    mn::PeerConnector<void(uint32_t, mn::EventSourceBase*)> publishEventSource;
};

// A 32-bit value input.
class value_port_t : public mn::Port
{
public:
    value_port_t() { addBehaviour("setValue", &setValue); }
    mn::PeerConnector<void(uint32_t)> setValue;
};

class Cache : public pv::CacheBase<cache::GCache<my_cache_policies>>, private control_host_if
{
public:
    static constexpr uint32_t kPorts = 8;

    Cache(const std::string& instanceName, const std::string& typeName, mn::SimulationContext* context,
          const construction_values_t& values, uint32_t upstreamPorts, uint32_t downstreamPorts,
          const mn::Params& params, const mn::FactoryEntry* entry);
    ~Cache() override;

    control_if& control() { return control_; }
    control_block& control_state() { return control_; }

    void simulationReset(uint32_t level) override;
    void resetEntry() override { control_.reset_control_state(); }
    uint32_t remap(int32_t u, pv::RemapRequest& request) override;
    // Every DVM message goes to the DVM-enabled upstream ports 0-4 only (none under the override);
    // nothing is processed here.
    DVM::error_response_t handleMessage(DVMNode* sender, int32_t arc, DVM::Message* message) override;

    void revoke_all_routing_decisions() override { CacheBaseCore::revoke_all_routing_decisions(); }
    // The control's own registers decide which ports take snoops and DVM messages: these
    // maintenance calls are accepted and change nothing.
    void enableUpstreamAcceptsSnoopRequests(uint32_t, bool) override {}
    void enableUpstreamAcceptsDVM(uint32_t, bool) override {}
    void enableLocalDVMMessageProcessing(bool) override {}
    // Runs the framework's simulation reset (as the control port's reset behaviour does).
    void run_simulation_reset(int level) { simulation_reset(level); }
    // Whether a line read that goes below unsnooped is served ahead of the general path (on from
    // construction; switched off only to compare the two), a non-shareable one that reaches the
    // engine's line entry piece by piece included.
    void set_early_unsnooped_reads(bool on)
    {
        early_unsnooped_reads_ = on;
        engine().set_early_no_snoop_reads(on);
    }
    // How many reads were served so.
    uint64_t early_unsnooped_reads() const { return early_unsnooped_served_; }
    // Whether a whole write-back or write-clean of one line, which the engine forwards below, is
    // served ahead of the general path (on from construction; switched off only to compare the two).
    void set_early_forwarded_writes(bool on) { early_forwarded_writes_ = on; }
    // How many writes were served so.
    uint64_t early_forwarded_writes() const { return early_forwarded_served_; }
    // Whether a line read that snoops the other upstream ports first is served ahead of the
    // general path too, while the early unsnooped reads are (on from construction; switched off
    // only to compare the two).
    void set_early_snooped_reads(bool on) { early_snooped_reads_ = on; }
    // How many reads were served so.
    uint64_t early_snooped_reads() const { return early_snooped_served_; }

private:
    pv::Tx_Result readWhole(int32_t index, pv::ReadTransaction tx) override;
    // CacheBaseCore::readWhole of the transaction: out of line, so that the copy it is handed is
    // made there and the early path reads the transaction field by field.
    [[gnu::noinline]] pv::Tx_Result read_whole_generally(int32_t index, const pv::ReadTransaction& tx);
    pv::Tx_Result writeWhole(int32_t index, pv::WriteTransaction tx) override;
    // The same for CacheBaseCore::writeWhole.
    [[gnu::noinline]] pv::Tx_Result write_whole_generally(int32_t index, const pv::WriteTransaction& tx);

    // control_host_if
    void set_upstream_disabled_ports(const cache::port_set_t& disabled) override;
    const cache::port_set_t& snoop_capable_ports() const override;
    const cache::port_set_t& snooped_ports() const override;
    cache::downstream_routing_t& downstream_routing() override { return engine().routing(); }
    mn_deferred_actions::deferred_actions_t& deferred_actions() override { return engine().deferred_trace_buffer(); }
    std::string hierarchical_name() const override { return getFullName(); }
    std::ostream& error_stream() override { return CacheBaseCore::error_stream(); }

    control_if* get_control_if() { return &control_; }
    void on_reset_state(int32_t port, mn::Signal::State state);
    void on_acchannelen(uint32_t v) { control_.on_acchannelen_changed(v); }
    void on_broadcastcachemain(uint32_t v) { control_.on_broadcast_cache_main_changed(v); }
    void on_barrierterminate(uint32_t v) { control_.on_barrier_terminate_changed(v); }
    void on_bufferableoverride(uint32_t v) { control_.on_bufferable_override_changed(v); }

    control_block control_;
    control_port_t controlPort_;
    event_bus_t eventBus_;
    mn::Signal errorirq_;
    mn::Signal resetStateOfAceLitePorts_[3];
    mn::Signal resetStateOfUpstreamPort3_;
    mn::Signal resetStateOfUpstreamPort4_;
    value_port_t acchannelen_;
    value_port_t broadcastcachemain_;
    value_port_t barrierterminate_;
    value_port_t bufferableoverride_;
    bool sources_unpublished_ = true;
    bool early_unsnooped_reads_ = true;
    uint64_t early_unsnooped_served_ = 0;
    bool early_forwarded_writes_ = true;
    uint64_t early_forwarded_served_ = 0;
    bool early_snooped_reads_ = true;
    uint64_t early_snooped_served_ = 0;
};

class Factory : public mn::KTComponentFactory
{
public:
    Factory() { addEntry(factory_entry(), ""); }
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

} // namespace LatticeInterconnect

LatticeInterconnect::Cache* LatticeInterconnect_create(const std::string& instanceName, mn::SimulationContext* context,
                                                       const LatticeInterconnect::construction_values_t& values,
                                                       uint32_t upstreamPorts, uint32_t downstreamPorts);
