// The processor-side cache: a cache component between a processor's bus ports (upstream) and the
// bus fabric (downstream), offered as "PVCache" (48 upstream, 48 downstream ports) and "PVCache64"
// (64 upstream, 16 downstream). With sets x ways nonzero it holds lines; otherwise it is the
// zero-size cache, which passes requests through with the same ports, parameters and signals.
#pragma once

#include "cache/engine/cache_base.h"
#include "cache/pv_cache/coherency_broadcast.h"
#include "cache/engine/memory_type_policy.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"
#include "framework/params/params.h"
#include "trace/event_source.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

namespace PVCache {

struct my_cache_policies
{
};
struct my_zero_cache_policies
{
};
// A policy that serves preloads only; no cache component is built with it.
struct cache_policies
{
};

constexpr const char* kVersion = "11.28.23";
constexpr uint32_t kParameterCount = 23;

// The "PVCache" entry, built before main; the "PVCache64" entry, built on first use and shared.
const mn::FactoryEntry& factory_entry();
const mn::FactoryEntry& factory64_entry();

// "IMPRECISE_ABORT": ADDRESS, DOWNSTREAM_PORT_INDEX, NS, DECERR, PAS.
using imprecise_abort_source_t = mn::EventSource<uint64_t, uint32_t, bool, bool, cache::pas_t>;
void declare_imprecise_abort(imprecise_abort_source_t& source);
// "EVICTION": ENTRY_INDEX, NON_SECURE, ADDRESS, CLEAN, PAS.
using eviction_source_t = mn::EventSource<uint32_t, bool, uint64_t, bool, cache::pas_t>;
void declare_eviction(eviction_source_t& source);
// "MAINTENANCE_INV_SET_WAY" and "MAINTENANCE_CLEAN_SET_WAY": ENTRY_INDEX, IS_NON_SECURE, STATE, PAS.
using set_way_source_t = mn::EventSource<uint32_t, bool, uint8_t, cache::pas_t>;
void declare_set_way(set_way_source_t& source, bool clean);
// "MAINTENANCE_INVALIDATE_ALL": IS_NON_SECURE, PAS.
using invalidate_all_source_t = mn::EventSource<bool, cache::pas_t>;
void declare_invalidate_all(invalidate_all_source_t& source);

// "GLOBAL_MONITOR": MASTER_ID, STATE (0 Open, 1 Exclusive), PADDR, NS, SIZE, PAS, MANAGER_ID_64.
// Built with the others for model testing, but neither published on the component trace nor fired.
using debug_trace_point_source_t = mn::EventSource<uint64_t>;
void declare_debug_trace_point(debug_trace_point_source_t& source);

using global_monitor_source_t = mn::EventSource<uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, cache::pas_t, uint64_t>;
void declare_global_monitor(global_monitor_source_t& source);

// What the processor-side statistics count beside the engine's record.
struct pv_stats_t
{
    uint32_t imprecise_aborts = 0;
    uint32_t evictions = 0;
    uint32_t clean_evictions = 0;
    uint32_t clean_set_way = 0;
    uint32_t inv_set_way = 0;
    uint32_t invalidate_all = 0;
    uint32_t monitors_set = 0;
    uint32_t monitors_cleared = 0;
    // DVM instruction-cache invalidations acted on.
    uint32_t dvm_physical = 0;
    uint32_t dvm_icialluis = 0;
    uint32_t dvm_secure_by_asid_and_va = 0;
    uint32_t dvm_guest_all = 0;
    uint32_t dvm_guest_by_va = 0;
    uint32_t dvm_hyp = 0;
};

// What a construction is given besides the parameter map.
struct construction_args_t
{
    uint32_t sets = 2;
    uint32_t ways = 2;
    uint32_t line_length = 16;
    bool cache_state_modelled = true;
    bool ignore_local_dvm_messages = false;
    std::bitset<512> snoop_channel_ports;
    uint32_t upstream_ports = 48;
    uint32_t downstream_ports = 48;
};

// Refuses, naming the parameter and its value, a geometry or setting no cache can be built with:
// sets x ways past 32 bits, a line length not a power of two from 16 to 2048, no phantom entry, a
// store-exclusive failure percentage outside 0-99. Empty when the construction may go ahead.
std::string check_construction(const construction_args_t& args, const mn::Params& params);

template <class G>
class ZeroAndNonZeroCache : public pv::CacheBase<G>, private cache::gcache_engine::observer_if
{
public:
    static constexpr bool kHoldsLines = std::is_same<G, cache::GCache<my_cache_policies>>::value;

    ZeroAndNonZeroCache(const std::string& instanceName, const std::string& typeName, mn::SimulationContext* context,
                        const construction_args_t& args, const mn::Params& params, const mn::FactoryEntry* entry);
    ~ZeroAndNonZeroCache() override;

    void update_enabled() override;
    void simulationReset(uint32_t level) override;
    // Every decision a master cached while the cache was held refuses: masters ask again.
    void resetExit() override { pv::CacheBaseCore::revoke_all_routing_decisions(); }
    void enableLocalDVMMessageProcessing(bool on) override { local_dvm_processing_ = on; }
    void setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(uint64_t map) override
    {
        broadcast_.set_domain_boundary_ports(map);
    }
    DVM::error_response_t handleMessage(DVMNode* sender, int32_t arc, DVM::Message* message) override;
    // Refused, with an error naming the entry, while a request holds an entry: the line storage it
    // works on would be freed under it.
    void cacheSizeOverride(uint32_t lineLength, uint32_t sets, uint32_t ways) override;
    uint32_t remap(int32_t u, pv::RemapRequest& request) override;

    coherency_broadcast_t& broadcast() { return broadcast_; }
    const cache::memory_type_policy_t& memory_type_policy() const { return policy_; }
    bool local_dvm_processing() const { return local_dvm_processing_; }
    bool dvm_downstream_as_ish() const { return dvm_downstream_as_ish_; }
    uint32_t stex_fail_percent() const { return stex_fail_percent_; }
    void set_stex_fail_percent(uint32_t percent);
    uint32_t imprecise_aborts() const { return stats_.imprecise_aborts; }
    const pv_stats_t& pv_stats() const { return stats_; }
    eviction_source_t& eviction_source() { return eviction_; }
    set_way_source_t& clean_set_way_source() { return clean_set_way_; }
    set_way_source_t& inv_set_way_source() { return inv_set_way_; }
    invalidate_all_source_t& invalidate_all_source() { return invalidate_all_; }
    global_monitor_source_t& global_monitor_source() { return global_monitor_; }
    debug_trace_point_source_t& debug_trace_point_source() { return debug_trace_point_; }
    // How "exclusive_monitor_cleared" is driven: 0 off, 1 at once, 2 at the next flush of the deferred
    // trace buffer; 4 added: the output's binding is checked at the next value.
    uint8_t cleared_delivery() const { return delivery_; }
    const std::bitset<512>& snoop_channel_ports() const { return snoop_channel_ports_; }
    imprecise_abort_source_t& imprecise_abort_source() { return imprecise_abort_; }
    // Whole reads that miss a storing cache in the commonest way (see
    // gcache_engine::serve_plain_read_miss) served ahead of the general path: on by default; off,
    // every read takes the general path. The count of reads served so.
    void set_early_read_misses(bool on) { early_read_misses_ = on; }
    uint64_t early_read_misses() const { return early_read_misses_served_; }
    // Each routing answer's report: (source "REMAP_ROUTE", "REMAP_IGNORE" or "REMAP_ABORT", text).
    // Left empty, the reports go to the component's hidden routing sources that are listened to.
    std::function<void(const char*, const std::string&)> remap_trace;

protected:
    // The component's part of the general path of a whole read, with the engine's early service of
    // a plain read miss in a cache that holds lines; any other read takes it all.
    pv::Tx_Result readWhole(int32_t index, pv::ReadTransaction tx) override;

private:
    void on_inner(mn::Signal::State s) { broadcast_.set_inner(s); }
    void on_outer(mn::Signal::State s) { broadcast_.set_outer(s); }
    void on_cachemaint(mn::Signal::State s) { broadcast_.set_cachemaint(s); }
    void on_atomic_ncdv(mn::Signal::State s) { broadcast_.set_atomic_ncdv(s); }
    // cache::gcache_engine::observer_if. Requests below leave on port 1 inside the second-port range,
    // else 0, translated by the broadcast settings (a translated Evict drops its line instead).
    bool route_downstream(cache::downstream_request_t& request) override;
    void line_evicted(uint32_t entry, cache::ns_addr_t line, bool clean) override;
    // A write-back or write sent below failed: "IMPRECISE_ABORT", counted, and one pulse of
    // "imprecise_error" at the next flush of the deferred trace buffer when the output is bound.
    void write_back_failed(uint32_t port, cache::ns_addr_t line, pv::Tx_Result result) override;
    void set_way_operation(bool clean, uint32_t entry, uint8_t selector, char state) override;
    void invalidate_all_operation(uint8_t selector) override;
    // The processor side's dispatch by kind: counted, barriers and no-operations answered at once,
    // every other kind to its handler (the cache that holds no line only snoops and forwards).
    bool dispatch_request(cache::request_t& r, bool isRead, pv::Tx_Result& result) override;
    bool translate_forward(cache::request_t& r, uint32_t port) override;
    // dispatch_processor_side's WriteNoSnoop case for a far atomic: sent below guarded when this
    // cache holds no line or never holds the memory's type.
    bool far_atomic_goes_below(const cache::request_t& r) const override;
    bool write_ends_in_domain(const cache::request_t& r, uint32_t port) override;
    pv::Tx_Result dispatch_processor_side(cache::request_t& r, bool isRead);
    void monitor_set(cache::ns_addr_t address, uint64_t manager) override;
    void monitor_cleared(cache::ns_addr_t address, uint64_t manager) override;
    // A monitor change of the exclusive monitor used while the state is not modelled.
    void unmodelled_monitor_change(uint64_t manager, bool cleared, uint64_t address, bool nonSecure);
    void fire_global_monitor(cache::ns_addr_t address, uint64_t manager, bool exclusive);
    // Delivers a cleared monitor's manager id on "exclusive_monitor_cleared" as the delivery state says.
    void raise_cleared(uint64_t manager);
    void deliver_cleared(uint64_t manager) { exclusive_monitor_cleared_.setValue(manager); }
    // The lines an instruction-cache invalidation names leave the cache (dirty data discarded);
    // every other message changes nothing.
    void handle_dvm_message(DVM::Message* message);
    void pulse_imprecise_error()
    {
        imprecise_error_.setValue(mn::Signal::Set);
        imprecise_error_.setValue(mn::Signal::Clear);
    }

    coherency_broadcast_t broadcast_;
    cache::memory_type_policy_t policy_;
    mn::Signal broadcastinner_;
    mn::Signal broadcastouter_;
    mn::Signal broadcastcachemaint_;
    mn::Signal broadcastatomic_ncdv_;
    mn::Signal imprecise_error_;
    mn::ValuePort64 exclusive_monitor_cleared_;
    imprecise_abort_source_t imprecise_abort_;
    eviction_source_t eviction_;
    set_way_source_t clean_set_way_;
    set_way_source_t inv_set_way_;
    invalidate_all_source_t invalidate_all_;
    global_monitor_source_t global_monitor_;
    debug_trace_point_source_t debug_trace_point_;
    pv_stats_t stats_;
    bool global_monitor_tracker_ = false;
    uint32_t granule_ = 0;
    uint64_t granule_mask_ = 0;
    uint8_t delivery_ = 6;
    std::bitset<512> snoop_channel_ports_;
    bool dvm_downstream_as_ish_ = false;
    bool local_dvm_processing_ = true;
    uint32_t stex_fail_percent_ = 0;
    bool early_read_misses_ = true;
    uint64_t early_read_misses_served_ = 0;
};

using StorageCache = ZeroAndNonZeroCache<cache::GCache<my_cache_policies>>;
using ZeroSizeCache = ZeroAndNonZeroCache<cache::GCache<my_zero_cache_policies>>;

// The storage cache when sets x ways is nonzero, else the zero-size one (1 set, 1 way). Throws
// std::invalid_argument (naming the parameter and value) for what check_construction refuses.
pv::CacheBaseCore* create_cache(const std::string& instanceName, const std::string& typeName,
                                mn::SimulationContext* context, const construction_args_t& args,
                                const mn::Params& params, pv::CacheBase_Zumo** debugAdapter = nullptr);
// A "PVCache" without a factory; the debug adapter only for a cache that holds lines.
pv::CacheBaseCore* make_cache(const std::string& instanceName, mn::SimulationContext* context,
                              const construction_args_t& args, const mn::Params& params,
                              pv::CacheBase_Zumo** debugAdapter = nullptr);

// What "PVCache" (wide false) or "PVCache64" (wide true) reads from the map before construction.
construction_args_t read_construction_args(const mn::Params& params, bool wide);

class Factory : public mn::KTComponentFactory
{
public:
    Factory() { addEntry(factory_entry(), ""); }
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

class Factory64 : public mn::KTComponentFactory
{
public:
    Factory64() { addEntry(factory64_entry(), ""); }
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

} // namespace PVCache

mn::ComponentFactory* PVCache_GetFactory();
mn::ComponentFactory* PVCache64_GetFactory();
