#include "cache/interconnect/lattice_interconnect.h"

#include "cache/engine/early_read_below.h"

#include <new>

namespace LatticeInterconnect {

namespace {

pv::cache_geometry_args_t geometry_of(const construction_values_t& v, uint32_t up, uint32_t down)
{
    pv::cache_geometry_args_t g;
    g.cache_state_modelled = v.cache_state_modelled;
    g.sets = 1;
    g.ways = 1;
    g.line_length = v.cache_line_length_in_bytes;
    g.upstream_ports = up;
    g.downstream_ports = down;
    return g;
}

control_parameters_t control_parameters_of(const construction_values_t& v)
{
    control_parameters_t p;
    p.acchannelen = v.acchannelen;
    p.broadcastcachemain = v.broadcastcachemain;
    p.barrierterminate = v.barrierterminate;
    p.bufferableoverride = v.bufferableoverride;
    p.force_on_from_start = v.force_on_from_start;
    return p;
}

} // namespace

Cache::Cache(const std::string& instanceName, const std::string& typeName, mn::SimulationContext* context,
             const construction_values_t& values, uint32_t upstreamPorts, uint32_t downstreamPorts,
             const mn::Params& params, const mn::FactoryEntry* entry)
    : pv::CacheBase<cache::GCache<my_cache_policies>>(instanceName, typeName, context,
                                                      geometry_of(values, upstreamPorts, downstreamPorts), params,
                                                      entry),
      control_(*this, control_parameters_of(values))
{
    cache::gcache_engine& e = engine();
    for (uint32_t j = 0; j < 3; ++j)
        mark_no_dvm_downstream(j);
    e.is_inner = 0;
    uint32_t snoopIssueLatency = 0;
    mn::ParameterLookup(params, "snoop_issue_latency").getU32(snoopIssueLatency);
    e.latencies().set_latency(cache::snoop_issue_latency, snoopIssueLatency);
    e.upstream().snoop_capable = cache::port_set_t{};
    bool boundary = false;
    mn::ParameterLookup(params, "is_downstream_domain_boundary_for_far_atomic").getBool(boundary);
    routing_.far_atomic_domain_boundary = boundary ? 1 : 0;
    e.latencies().read_bus_width = 0;
    e.latencies().write_bus_width = 0;
    e.latencies().listener = [this](uint32_t, uint64_t) { CacheBaseCore::revoke_all_routing_decisions(); };
    e.reset(!reset_state().ram_clear_disabled);
    // Holding no line, the interconnect can hand its masters the memory's own grants.
    enable_direct_grants();

    publishPort("acchannelen", &acchannelen_);
    acchannelen_.setValue.bindBehaviour(this, &Cache::on_acchannelen);
    publishPort("broadcastcachemain", &broadcastcachemain_);
    broadcastcachemain_.setValue.bindBehaviour(this, &Cache::on_broadcastcachemain);
    publishPort("barrierterminate", &barrierterminate_);
    barrierterminate_.setValue.bindBehaviour(this, &Cache::on_barrierterminate);
    publishPort("bufferableoverride", &bufferableoverride_);
    bufferableoverride_.setValue.bindBehaviour(this, &Cache::on_bufferableoverride);

    for (uint32_t i = 0; i < control_block::kUpstreamControlPorts; ++i)
        publishPortIndexed("evntcntoverflow", &control_.evntcntoverflow[i], i);
    publishPort("control", &controlPort_);
    controlPort_.getControlIf.bindBehaviour(this, &Cache::get_control_if);
    publishPort("event_bus", &eventBus_);
    publishPort("errorirq", &errorirq_);
    for (uint32_t i = 0; i < 3; ++i)
        publishPortIndexed("reset_state_of_ace_lite_ports", &resetStateOfAceLitePorts_[i], i);
    publishPort("reset_state_of_upstream_port_3", &resetStateOfUpstreamPort3_);
    publishPort("reset_state_of_upstream_port_4", &resetStateOfUpstreamPort4_);
    for (int32_t i = 0; i < 3; ++i)
        resetStateOfAceLitePorts_[i].setValue.bindBehaviourWithIndex(i, this, &Cache::on_reset_state);
    resetStateOfUpstreamPort3_.setValue.bindBehaviourWithIndex(3, this, &Cache::on_reset_state);
    resetStateOfUpstreamPort4_.setValue.bindBehaviourWithIndex(4, this, &Cache::on_reset_state);
    // Reads of upstream ports 0-4 served by another upstream cache, one source per port.
    for (uint32_t i = 0; i < cache::kReadFromSnoopSources; ++i)
        debug_adapter().getComponentTrace().addTraceSource(&engine().read_from_snoop_sources().source(i));
    sources_unpublished_ = true;
}

Cache::~Cache() { engine().latencies().listener = nullptr; }

void Cache::simulationReset(uint32_t)
{
    // The register file's counters get the per-port sources once, at the first simulation reset.
    if (sources_unpublished_) {
        sources_unpublished_ = false;
        for (uint32_t i = 0; i < cache::kReadFromSnoopSources; ++i)
            if (!eventBus_.publishEventSource.isUnbound())
                eventBus_.publishEventSource(i * 32 + 10, &engine().read_from_snoop_sources().source(i));
    }
    control_.simulation_reset();
}

// The component's part of the general path of a whole read (see CacheBaseCore::serve_whole) with
// the engine's early service of a read that goes below unsnooped, then of one that snoops the other
// upstream ports first; any other read takes it all. Flattened: the early read below of a
// shareable read that snoops no one is this entry's own steps, in its frame.
[[gnu::flatten]] pv::Tx_Result Cache::readWhole(int32_t index, pv::ReadTransaction tx)
{
    // Field by field: a copy of the whole transaction would load its access and attributes as one
    // 16-byte block from the caller's two 8-byte stores (a store-forwarding stall on every read).
    pv::bus_access_t* a = tx.access;
    const cache::direct_grants_t::guard_t guard = watch_direct_grants(index, tx.address, a, tx.attributes, false);
    if (early_unsnooped_reads_ && a != nullptr && a->beatLog2 >= 0 && tx.attributes != nullptr &&
        tx.attributes->payloadKind() == pv::PayloadNone && !keeps_later_beat_answers()) {
        const cache::component_entry_state_t state = entry_state();
        cache::gcache_engine& e = engine();
        const pv::MemoryAttributes& attributes = *tx.attributes;
        pv::Tx_Result result;
        // serve_unsnooped_read, whose non-shareable step a shareable read skips.
        bool served;
        if (pv::is_inner_or_outer_shareable(attributes.shareability())) {
            const uint32_t type = e.is_inner ? attributes.innerType() : attributes.outerType();
            // A copy of the state and an answer whose addresses go nowhere, held in registers.
            const cache::component_entry_state_t own = state;
            pv::Tx_Result answer;
            if ((type <= 1 || !e.snoops_beyond_quickly(uint32_t(index))) &&
                e.unsnooped_read_below<true>(own, tx.address, *a, attributes, answer)) {
                ++early_unsnooped_served_;
                return answer;
            }
            served = false;
        } else {
            served = e.serve_unsnooped_read(state, uint32_t(index), tx.address, *a, attributes, result);
        }
        if (served) {
            ++early_unsnooped_served_;
            return result;
        }
        if (early_snooped_reads_ && e.serve_snooped_read(state, uint32_t(index), tx.address, *a, attributes, result)) {
            ++early_snooped_served_;
            return result;
        }
    }
    return read_whole_generally(index, tx);
}

pv::Tx_Result Cache::read_whole_generally(int32_t index, const pv::ReadTransaction& tx)
{
    return CacheBaseCore::readWhole(index, tx);
}

// The same for a whole write: the engine's early service of a write-back or write-clean it forwards
// below; any other write takes the general path.
pv::Tx_Result Cache::writeWhole(int32_t index, pv::WriteTransaction tx)
{
    // Field by field, as in readWhole: a copy here would load the access and attributes as one
    // 16-byte block from the caller's two 8-byte stores.
    pv::bus_access_t* a = tx.access;
    const cache::direct_grants_t::guard_t guard = watch_direct_grants(index, tx.address, a, tx.attributes, true);
    if (early_forwarded_writes_ && a != nullptr && a->beatLog2 >= 0 && tx.attributes != nullptr &&
        tx.attributes->payloadKind() == pv::PayloadNone && !keeps_later_beat_answers()) {
        const cache::component_entry_state_t state = entry_state();
        pv::Tx_Result result;
        if (engine().serve_forwarded_write(state, uint32_t(index), tx.address, *a, *tx.attributes, result)) {
            ++early_forwarded_served_;
            return result;
        }
    }
    return write_whole_generally(index, tx);
}

pv::Tx_Result Cache::write_whole_generally(int32_t index, const pv::WriteTransaction& tx)
{
    return CacheBaseCore::writeWhole(index, tx);
}

uint32_t Cache::remap(int32_t u, pv::RemapRequest& request)
{
    control_.note_channel_setup(uint32_t(u));
    return CacheBaseCore::remap(u, request);
}

DVM::error_response_t Cache::handleMessage(DVMNode*, int32_t, DVM::Message*)
{
    sendMask = control_.dvm_forward_mask();
    return DVM::ok;
}

void Cache::set_upstream_disabled_ports(const cache::port_set_t& disabled)
{
    if (engine().upstream().set_disabled_ports(disabled,
                                               reset_state().in_reset || reset_state().in_simulation_reset))
        report_upstream_disabled_ports(disabled);
}

const cache::port_set_t& Cache::snoop_capable_ports() const
{
    return const_cast<Cache*>(this)->engine().upstream().snoop_capable;
}

const cache::port_set_t& Cache::snooped_ports() const
{
    return const_cast<Cache*>(this)->engine().upstream().snoop_targets;
}

void Cache::on_reset_state(int32_t port, mn::Signal::State state)
{
    control_.on_upstream_reset_state(uint32_t(port), state == mn::Signal::Set);
    engine().deferred_trace_buffer().flush();
}

mn::ComponentBase* Factory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                        const mn::Params& params)
{
    const construction_values_t values = read_construction_values(params);
    return new (std::nothrow)
        Cache(instanceName, "LatticeInterconnect", context, values, Cache::kPorts, Cache::kPorts, params,
              &factory_entry());
}

const std::type_info& cache_type()
{
    return typeid(Cache);
}

} // namespace LatticeInterconnect

mn::ComponentFactory* LatticeInterconnect_GetFactory() { return new LatticeInterconnect::Factory(); }

LatticeInterconnect::Cache* LatticeInterconnect_create(const std::string& instanceName, mn::SimulationContext* context,
                                                       const LatticeInterconnect::construction_values_t& values,
                                                       uint32_t upstreamPorts, uint32_t downstreamPorts)
{
    return new (std::nothrow) LatticeInterconnect::Cache(instanceName, "LatticeInterconnect", context, values,
                                                         upstreamPorts, downstreamPorts, mn::Params(),
                                                         &LatticeInterconnect::factory_entry());
}
