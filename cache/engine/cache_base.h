// The component around a cache engine: upstream port adapters whose routers send each channel
// into the engine or straight to the downstream port of the same number, downstream port
// adapters the engine sends through, the reset ports and the two resets, the routing decision
// and the run-time switch of state modelling. Written once over the engine type.
#pragma once

#include "bus/dvm_node.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "bus/exclusive/exclusive_monitor.h"
#include "cache/engine/bus_master_port.h"
#include "cache/engine/cache_debug_ram_port.h"
#include "cache/engine/cache_debug_tables.h"
#include "cache/engine/cache_config_verifier.h"
#include "cache/engine/cache_debug_view.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/direct_grants.h"
#include "cache/engine/exclusive_shadow.h"
#include "cache/engine/gcache.h"
#include "cache/engine/reset_state.h"
#include "cache/engine/upstream_routing.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"
#include "framework/params/params.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace pv {

// What the component builds its engine with.
struct cache_geometry_args_t
{
    bool cache_state_modelled = true;
    uint32_t sets = 1;
    uint32_t ways = 1;
    uint32_t line_length = 64;
    uint32_t upstream_ports = 1;
    uint32_t downstream_ports = 1;
    // The engine keeps lines of its own: its debug adapter offers the entry registers and the
    // view of the cache contents.
    bool holds_lines = false;
};

// The trace sources of a cache component, declared at construction; the engine fires the line
// sources, the component the disabled-port ones.
struct cache_trace_sources_t
{
    cache::alloc_linefill_source_t alloc_linefill;
    cache::alloc_write_source_t alloc_write;
    cache::entry_becomes_invalid_source_t entry_becomes_invalid;
    cache::entry_set_dirty_source_t entry_set_dirty;
    cache::ns_s_dirty_hit_source_t ns_s_dirty_hit;
    cache::mixed_attributes_line_source_t mixed_attributes_line;
    cache::atomic_slave_access_source_t atomic_slave_access;
    cache::disabled_ports_source_t change_upstream_disabled_ports;
    cache::disabled_ports_source_t change_dvm_disabled_ports;
    cache::hit_source_t cache_read_hit;
    cache::hit_source_t cache_write_hit;
    cache::hit_or_miss_source_t cache_read_miss;
    cache::hit_or_miss_source_t cache_write_miss;
    cache::mixed_attributes_page_source_t mixed_attributes_page;
    cache::attributes_mismatch_source_t attributes_mismatch;
    cache::attributes_mismatch_line_source_t attributes_mismatch_line;
    cache::entry_after_read_source_t entry_after_read;
    cache::entry_after_write_source_t entry_after_write;
    cache::entry_after_far_atomic_source_t entry_after_far_atomic;
    cache::routing_source_t remap_abort;
    cache::routing_source_t remap_ignore;
    cache::routing_source_t remap_route;
};

// Everything of the cache component that does not depend on the engine's policy. The engine is
// owned by CacheBase<E> and handed in by reference.
class CacheBaseCore : public mn::Component,
                      public DVMNodeSimpleImpl,
                      private pvbusslave_t::device_if,
                      private pvbusmaster_t::device_if,
                      private cache::reset_host_if,
                      private ExclusiveMonitor::ExternalInterface
{
public:
    // Discovery below this cache, then its configuration published in its bus node.
    void discover_bus();
    void link_bus_node_upstream();
    CacheBusNode& bus_node() { return busNode_; }
    VerifyCacheConfigSingleton& config_verifier() { return *verifier_->get(); }
    // Throws std::invalid_argument naming the parameter for a squash bitmap text or a geometry that
    // cannot be built.
    CacheBaseCore(const std::string& instanceName, const std::string& typeName, mn::SimulationContext* context,
                  cache::gcache_engine& engine, const cache_geometry_args_t& geometry, const mn::Params& params,
                  const mn::FactoryEntry* entry);
    ~CacheBaseCore() override;

    std::string getTypeName() const override { return typeName_; }

    // The primary hooks a derived component overrides.
    void update_enabled() override;
    virtual void init() {}
    virtual void simulationReset(uint32_t) {}
    virtual void resetEntry() {}
    virtual void resetExit() {}
    virtual void terminate() {}
    std::ostream& trace_stream() override;
    virtual std::ostream& error_stream();
    // Only off to on; on to off is refused with a warning. True when the state equals the request.
    virtual bool setCacheStateModelled(bool on);
    virtual bool getCacheStateModelled() { return reset_.cache_state_modelled; }
    virtual void setEnabled(bool value, uint8_t index);
    virtual bool getEnabled(uint8_t index) { return enabled_[index & 1] != 0; }

    // The routing decision of a new channel of upstream port u (router output, abort or ignore).
    virtual uint32_t remap(int32_t u, RemapRequest& request) override;

    // Every upstream router forgets its decisions and tells its masters that the map changed.
    void revoke_all_routing_decisions() override;

    cache::gcache_engine& engine() { return engine_; }
    const cache::reset_state_t& reset_state() const { return reset_; }
    bool effective_enabled(uint32_t s) const { return effective_enabled_[s & 1] != 0; }
    // The reset hold and the enables per security side that an access enters the engine under.
    cache::component_entry_state_t entry_state() const
    {
        // One word stored whole: the engine's byte loads of it then forward from a single store
        // (byte stores merged through a partial register would stall them).
        static_assert(sizeof(cache::component_entry_state_t) == sizeof(uint32_t));
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word's bytes are laid out low first");
        uint16_t enables;
        std::memcpy(&enables, effective_enabled_, sizeof enables);
        const uint32_t word = (reset_.in_reset ? 1u : 0u) | uint32_t(enables) << 8;
        cache::component_entry_state_t state;
        static_assert(std::is_trivially_copyable<cache::component_entry_state_t>::value);
        std::memcpy(static_cast<void*>(&state), &word, sizeof word);
        return state;
    }
    uint32_t upstream_port_count() const { return upstreamCount_; }
    uint32_t downstream_port_count() const { return downstreamCount_; }
    // The adapter as built so far: its slave and router exist once the port was asked for.
    pvbusslave_t& upstream_adapter(uint32_t i) { return upstream_[i]; }
    // An upstream port asked for by name has its slave and router made first.
    mn::Port* lookupPort(const std::string& name) override;
    // A listing of debug targets sees every upstream port's slave and router.
    void populateZumoMap(mn::ZumoTargetMap& map, const std::string& prefix) override;
    pvbusmaster_t& downstream_adapter(uint32_t i) { return downstream_[i]; }
    // The DVM node's handling of a message arriving through arc mask `arc` (bits 0-15 upstream
    // ports, 16-31 downstream ports): sets the arcs it goes on to (sendMask). Refused in reset.
    DVM::error_response_t handleMessage(DVMNode* sender, int32_t arc, DVM::Message* message) override;
    // DVM nodes discovered again through every port not marked as having no DVM connection.
    void rediscover_dvm_nodes() override;
    // Downstream port j takes no part in DVM discovery or forwarding.
    void mark_no_dvm_downstream(uint32_t j);
    // The routing decisions made so far (counted per result: engine, port k + 1, abort, ignore).
    uint64_t routing_decisions() const { return decisions_; }
    // Far atomics the cache model sends below served ahead of the engine's entry (on by default);
    // off, every one takes the general path. The count is of those served so.
    void set_early_far_atomics(bool on) { early_far_atomics_ = on; }
    uint64_t early_far_atomics() const { return early_far_atomics_served_; }
    // The global monitor that judges exclusive stores while the cache state is not modelled.
    cache::CacheModellingOffExclusiveMonitor& exclusive_shadow() { return *shadow_; }

    // Maintenance, published as "maintenance". Spaces are address-space codes (0 secure, 1
    // non-secure, 2 root, 3 realm, 4-7 carried as they are); the whole-cache operations act on
    // codes 0-3. In reset every one but invalidate_all refuses with an error (verbosity 1); with
    // state not modelled they do nothing.
    void clean_all();
    void clean_and_invalidate_all();
    void invalidate_all();
    void clean_by_addr(uint64_t address, uint8_t space);
    void clean_and_invalidate_by_addr(uint64_t address, uint8_t space);
    void invalidate_by_addr(uint64_t address, uint8_t space);
    void invalidate_by_addr_if_clean(uint64_t address, uint8_t space);
    void clean_by_set_way(uint32_t set, uint32_t way, uint8_t space);
    void clean_and_invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t space);
    void invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t space);
    // The configuration hooks a derived component may replace.
    virtual Tx_Result preload(const MemoryAttributes& attributes, uint64_t address, bool makeUnique,
                              uint64_t& userValue);
    virtual bool find_in_cache(const MemoryAttributes& attributes, uint64_t address);
    virtual void setLockDown(uint32_t lockedWays);
    virtual uint32_t getLockDown() { return locked_ways_; }
    virtual void setIsInner(bool inner);
    virtual void enableUpstreamAcceptsSnoopRequests(uint32_t port, bool accepts);
    virtual void enableUpstreamAcceptsDVM(uint32_t port, bool accepts);
    virtual void enableLocalDVMMessageProcessing(bool) {}
    // A geometry the construction would refuse, or more than 32 ways, changes nothing and says so.
    virtual void cacheSizeOverride(uint32_t lineLength, uint32_t sets, uint32_t ways);
    virtual void setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(uint64_t bitmap);
    virtual void setNoDistinctionBetweenIshAndOsh(bool noDistinction);
    virtual void setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(uint64_t) {}
    PVCacheMaintenance& maintenance_port() { return maintenance_; }
    cache_trace_sources_t& trace_sources() { return sources_; }
    // The routing decision's reporter: each reason to the hidden source of its outcome; empty while
    // none of the three sources is listened to.
    std::function<void(const char*, const std::string&)> routing_reason_trace();
    pv::CacheBase_Zumo& debug_adapter() { return *zumo_; }
    // The instance debug side, null when the simulation offers no debug transport.
    vantor::r0main::VantorInstance* debug_instance() { return debugInstance_.get(); }
    // Registers the component's debug instance and declares its tables, replacing any earlier one.
    void createDebugInstance(mn::SimulationContext* context);
    pv::cache_debug_view_t& debug_view() { return *debugView_; }

    // The debug RAM view, published as "debug_ram". Indices: real entries, then phantom entries,
    // then the dirty transaction buffers in flight (numbered after the entries in use).
    void getConfig(PVCache_DebugConfig& config);
    bool peekLine(const PVCache_DebugFilter& filter, PVCache_DebugLine& line);
    // Writes a RAM entry raw (no trace, record, monitor or hazard change); false for a filter that
    // selects nothing or an index beyond the configured entries.
    bool pokeLine(const PVCache_DebugFilter& filter, const PVCache_DebugLine& line);
    mn_deferred_actions::deferred_actions_t* getDeferredActions() { return &engine_.deferred_trace_buffer(); }
    uint64_t getDebugAttribute(PVCache_DebugRamPort::Attribute attribute, uint32_t argument);
    const cache::port_set_t& dvm_disabled_ports() const { return dvm_disabled_; }
    uint64_t treat_non_shared_as_shared_ports() const { return routing_.treat_non_shared_as_shared_ports; }

    mn::Signal reset_in;
    mn::Signal ram_clear_on_reset_disable;

protected:
    // Fires "change_upstream_disabled_ports" for a snoop-disabled map that differs from the last
    // one reported.
    void report_upstream_disabled_ports(const cache::port_set_t& map);
    // The engine's and the routing decision's flags from the component's.
    void sync_routing_state();
    // After a routing decision: what it changed in the reset state, and the count.
    void note_routing_outcome();
    // Runs the framework's simulation reset steps (also from tests that drive the control port).
    void simulation_reset(int level);
    // A listing of the published ports sees every upstream port with its slave and router.
    void makeDeferredPorts() override;
    // Line grants handed to upstream ports: revoked through the port's own slave, and withheld
    // while a hit or entry-after-access source is listened to, so that it sees every access.
    void hold_grants_while_traced();
    // A whole read or write served by the general path; a derived component may serve some before it.
    Tx_Result readWhole(int32_t index, ReadTransaction tx) override;
    Tx_Result writeWhole(int32_t index, WriteTransaction tx) override;
    // Whether the answer of an access served whole is kept for its later beats.
    bool keeps_later_beat_answers() const { return !served_.empty(); }
    // For a component that holds no line of its own: grant probes from above for pages that no
    // cache above holds are answered with the memory's grant below (cache::direct_grants_t),
    // withheld while the line-access sources are listened to so that they see every access.
    void enable_direct_grants();
    // What an access the engine serves does to the grants handed up (none without them).
    cache::direct_grants_t::guard_t watch_direct_grants(int32_t index, uint64_t address, const bus_access_t* access,
                                                        const MemoryAttributes* attributes, bool write)
    {
        if (direct_ == nullptr || access == nullptr || attributes == nullptr)
            return {};
        return direct_->before_access(uint32_t(index), address, write, access, *attributes);
    }

    cache::routing_state_t routing_;
    cache::reset_state_t reset_;
    uint8_t enabled_[2] = {1, 1};
    uint8_t effective_enabled_[2] = {0, 0};
    bool enable_logger_ = false;
    std::unique_ptr<cache::CacheModellingOffExclusiveMonitor> shadow_;
    // Bus discovery: the node that publishes this cache's configuration, the handler that
    // discovers below it and the simulation's shared configuration check.
    CacheBusNode busNode_;
    struct bus_map_handler_t : BusMapSingleton::Handler
    {
        explicit bus_map_handler_t(CacheBaseCore* owner) : owner(owner) {}
        bool onBusMapEvent(int32_t kind, const char* text) override;
        CacheBaseCore* owner;
    };
    std::unique_ptr<bus_map_handler_t> busMapHandler_;
    std::unique_ptr<VerifyCacheConfigSingleton::Holder> verifier_;

private:
    // Port i's bus slave and router, made when the port is first asked for: a system connects a
    // few of the many upstream ports, and nothing reaches the others.
    void make_upstream_port(uint32_t i);
    // pvbusslave_t::device_if
    Tx_Result read(int32_t index, ReadTransaction tx) override;
    Tx_Result write(int32_t index, WriteTransaction tx) override;
    Tx_Result debugRead(int32_t index, ReadTransaction tx) override;
    Tx_Result debugWrite(int32_t index, WriteTransaction tx) override;
    uint32_t remapPage(int32_t, MemoryAttributes*, uint64_t, bool) override { return 0; }
    // A line read, fill or write-back arrives as one call, not one per beat.
    bool takesWholeAccesses() const override { return true; }
    Tx_Result debugReadWhole(int32_t index, ReadTransaction tx) override;
    Tx_Result debugWriteWhole(int32_t index, WriteTransaction tx) override;
    // pvbusmaster_t::device_if: snoops from below. While exclusive readers above are recorded they
    // get the snoop; otherwise, the state modelled, the engine answers it for the ports above (a
    // failure sets the error flag), and not modelled, the exclusive-monitor shadow sees it.
    void aceSnoopRequest(int32_t d, ACE::SnoopRequest* snoop) override;
    // A debug snoop from below sees this cache's lines and those above whether or not the state is
    // modelled; none while held in reset.
    void debugACESnoopRequest(int32_t d, ACE::SnoopRequest* snoop) override;

    // cache::reset_host_if
    void reset_all_monitors() override { shadow_->resetAllMonitors(); }
    void reset_engine(bool clear) override { engine_.reset(clear); }
    void reset_entry() override { resetEntry(); }
    void reset_exit() override { resetExit(); }
    void simulation_reset_hook(uint32_t level) override { simulationReset(level); }
    void empty_snoop_forward_ports() override { routing_.snoop_forward_ports = cache::port_set_t{}; }
    void request_reverification() override;
    void warning(const std::string& text) override { message(text, 0); }
    std::string hierarchical_name() const override { return getFullName(); }

    Tx_Result read_pieces(int32_t index, ReadTransaction tx);
    // serve(index, tx) after the direct grants had their say: a grant probe they answer ends there.
    template <class Tx, class Serve>
    Tx_Result past_direct_grants(int32_t index, Tx tx, bool write, Serve serve);
    // read() and write() once the direct grants had their say.
    Tx_Result read_served(int32_t index, ReadTransaction tx);
    Tx_Result write_served(int32_t index, WriteTransaction tx);
    // A grant probe answered from the memory below; false when it is the engine's to answer.
    bool serve_direct_probe(int32_t index, uint64_t address, bus_access_t* access, const MemoryAttributes* attributes,
                            bool write);
    // A line-access source's listeners came or went.
    static void on_line_source_activity(void* core, bool idle);
    // A far atomic's one beat, its request the access's payload: through the early service or the engine.
    Tx_Result far_atomic_read(int32_t index, uint64_t address, const bus_access_t& access,
                              const MemoryAttributes& attributes);
    // The answer kept for a later beat of an access served whole; false when none is kept.
    bool answer_later_beat(const bus_access_t* original, uint64_t address, bool write, Tx_Result& result);
    Tx_Result whole_access(int32_t index, uint64_t address, bus_access_t* original, bool write,
                           const cache::component_entry_state_t& state, const MemoryAttributes& attributes);
    Tx_Result write_pieces(int32_t index, WriteTransaction tx);
    // The line pieces of [address, the access's end) through the engine.
    Tx_Result serve_lines(int32_t index, uint64_t address, bus_access_t* access, bool write,
                          const cache::component_entry_state_t& state, const MemoryAttributes& attributes);
    // Every beat of an access from the current one on, handed over in one call by the slave.
    Tx_Result serve_whole(int32_t index, uint64_t address, bus_access_t* original, bool write,
                          const MemoryAttributes* attributes);
    void on_reset_in(mn::Signal::State state);
    void on_ram_clear(mn::Signal::State state) { reset_.on_ram_clear_disable(state); }
    void control_init();
    void control_reset(int level) { simulation_reset(level); }
    void control_terminate() { terminate(); }
    static void revoke_port(void* adapter, uint64_t, uint64_t);
    // A snoop handed to the master behind upstream port i of the core `core`.
    static void snoop_port(void* core, uint32_t i, ACE::SnoopRequest* request, bool debug);
    // ExclusiveMonitor::ExternalInterface: a reservation is about to open; the ports that issued
    // exclusive reads through this cache are snooped CleanInvalid over its granule.
    void monitorCleared(uint64_t managerId, uint64_t address, uint32_t log2GranuleSize, uint8_t code) override;

    void bind_maintenance_port();
    void declare_trace_sources();
    void bind_debug_ram_port();
    // The entry a filter selects: (found, index); index -1 when nothing is selected at all.
    bool resolve_debug_filter(const PVCache_DebugFilter& filter, uint32_t& index);
    // Runs an operation unless the cache is in reset (the error then, at verbosity 1) or its state
    // is not modelled; the deferred trace buffer is flushed on return.
    template <class Error, class Operation>
    void maintain(Error&& error, Operation&& operation);

    std::string typeName_;
    PVCacheMaintenance maintenance_;
    PVCache_DebugRamPort debugRam_;
    uint32_t locked_ways_ = 0;
    bool no_distinction_parameter_ = false;
    cache::port_set_t dvm_disabled_;
    cache_trace_sources_t sources_;
    cache::port_set_t reported_upstream_disabled_;
    bool upstream_disabled_reported_ = false;
    // Multi-beat accesses served whole at their first beat: the later beats answer from here.
    struct served_access_t
    {
        const bus_access_t* access;
        uint64_t first_address;
        uint32_t beats;
        bool write;
        Tx_Result result;
    };
    static constexpr size_t kServedKept = 16;
    std::vector<served_access_t> served_;
    cache::gcache_engine& engine_;
    uint32_t upstreamCount_;
    uint32_t downstreamCount_;
    std::unique_ptr<pvbusslave_t[]> upstream_;
    std::vector<bool> upstream_made_;
    slave_config_t upstream_config_;
    std::unique_ptr<pvbusmaster_t[]> downstream_;
    std::vector<std::unique_ptr<cache::bus_master_downstream_port>> enginePorts_;
    // The component debug interface: the view of the engine it reads and the adapter, which lists
    // the trace sources above and so goes first.
    std::unique_ptr<pv::cache_debug_view_t> debugView_;
    std::unique_ptr<pv::CacheBase_Zumo> zumo_;
    // The instance debug side with its tables; null without a debug transport.
    std::unique_ptr<vantor::r0main::VantorInstance> debugInstance_;
    uint64_t decisions_ = 0;
    bool early_far_atomics_ = true;
    uint64_t early_far_atomics_served_ = 0;
    uint32_t no_dvm_arc_mask_ = 0;
    std::unique_ptr<cache::direct_grants_t> direct_;
    std::vector<bool> no_dvm_upstream_;
    std::vector<bool> no_dvm_downstream_;
};

// Holds the engine ahead of the core so that the core can be built over it.
template <class E>
struct cache_engine_holder
{
    E engine_object;
};

template <class E>
class CacheBase : private cache_engine_holder<E>, public CacheBaseCore
{
public:
    CacheBase(const std::string& instanceName, const std::string& typeName, mn::SimulationContext* context,
              const cache_geometry_args_t& geometry, const mn::Params& params, const mn::FactoryEntry* entry)
        : CacheBaseCore(instanceName, typeName, context, this->engine_object, geometry, params, entry)
    {
    }
    E& cache_engine() { return this->engine_object; }
};

} // namespace pv
