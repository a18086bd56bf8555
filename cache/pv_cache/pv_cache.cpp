/*
 * Implements a processor-side cache on top of a shared cache engine, as one template for a cache
 * that holds lines and one that merely snoops and forwards. The constructor loads the parameters
 * and hooks this object into the engine. Upstream requests then run through
 * dispatch_processor_side, which rewrites the operation until one engine call can serve it. The
 * engine calls back to route downstream requests and to report evictions, maintenance, monitor
 * changes and failed write-backs. The broadcast settings are shared by downstream translation, the
 * DVM send mask and the routing decisions made in remap.
 */
#include "cache/pv_cache/pv_cache.h"

#include "bus/dvm_message.h"
#include "bus/remap_request.h"
#include "cache/pv_cache/pv_cache_routing.h"
#include "cache/engine/verbosity.h"

namespace PVCache {

namespace {

bool bool_parameter(const mn::Params& params, const char* name, bool dflt)
{
    // The result starts as the default, so a lookup that writes nothing yields dflt rather than an
    // indeterminate value.
    bool v = dflt;
    mn::ParameterLookup(params, name).getBool(v);
    return v;
}

uint64_t u64_parameter(const mn::Params& params, const char* name, uint64_t dflt)
{
    uint64_t v = dflt;
    mn::ParameterLookup(params, name).getU64(v);
    return v;
}

// Called in the base-class initialiser, before the cache's own members exist, so it must work from
// its arguments alone.
pv::cache_geometry_args_t geometry_of(const construction_args_t& a, bool holdsLines)
{
    pv::cache_geometry_args_t g;
    g.holds_lines = holdsLines;
    g.cache_state_modelled = a.cache_state_modelled;
    g.sets = a.sets;
    g.ways = a.ways;
    g.line_length = a.line_length;
    g.upstream_ports = a.upstream_ports;
    g.downstream_ports = a.downstream_ports;
    return g;
}

// Flushes the engine's deferred trace buffer when the scope ends, whichever return is taken. Where
// it stands decides the order: in handleMessage it covers an inner block and flushes before the
// send mask is trimmed, while in remap it is declared first and so flushes after the outcome has
// been noted.
struct flush_on_exit_t
{
    cache::gcache_engine& e;
    ~flush_on_exit_t() { e.deferred_trace_buffer().flush(); }
};

// Out of line, so that a line dropped with nobody listening saves and restores nothing.
__attribute__((noinline, cold)) void fire_eviction(eviction_source_t& source, uint32_t entry, cache::ns_addr_t line,
                                                   bool clean)
{
    // A line address carries its security in the upper bits: bit 63 is the non-secure flag, so
    // 0x8000000000001000 reports NON_SECURE as true. The mask strips such bits before the address
    // is shown, and ns_addr_space recovers the full address space.
    source.fire(entry, (line >> 63) != 0, line & cache::kPhysicalAddressMask, clean,
                cache::pas_t(cache::ns_addr_space(line)));
}

} // namespace

// The fields must stay in the order of the arguments that write_back_failed passes to fire:
// address, port, non-secure, decode error, address space.
void declare_imprecise_abort(imprecise_abort_source_t& s)
{
    s.setName("IMPRECISE_ABORT");
    s.setDescription("An operation produced an imprecise abort. Usually this is a WriteBack/WriteClean operation "
                     "receiving an error response.");
    s.addField("ADDRESS", "Address of the transaction that imprecise aborted.", Xolt::v1::Unsigned, 8, 0);
    s.addField("DOWNSTREAM_PORT_INDEX", "The downstream port index that received the imprecise abort",
               Xolt::v1::Unsigned, 4, 0);
    s.addField("NS", "The NS state of the transaction (true is non-secure)", Xolt::v1::Bool, 1, 0);
    s.addField("DECERR", "True if this is a DECERR response.", Xolt::v1::Bool, 1, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space.", Xolt::v1::Enum, 4, 0);
    cache::add_pas_enum_elements(s, pas);
}

// The field order must match the argument order of the call in fire_eviction; swapping two fields
// here would mislabel the values without any compile error where their types convert.
void declare_eviction(eviction_source_t& s)
{
    s.setName("EVICTION");
    s.setDescription("A line was evicted from the cache");
    s.addField("ENTRY_INDEX", "The entry index of the victim", Xolt::v1::Unsigned, 4, 0);
    s.addField("NON_SECURE", "If true the victim was NonSecure", Xolt::v1::Bool, 1, 0);
    s.addField("ADDRESS", "Base address of the victim cache line", Xolt::v1::Unsigned, 8, 0);
    s.addField("CLEAN", "If true the cache retained the cache line after writing the dirty data", Xolt::v1::Bool, 1,
               0);
    const uint32_t pas = s.addField("PAS", "Physical Address Space", Xolt::v1::Enum, 4, 0);
    cache::add_pas_enum_elements(s, pas);
}

// Declares either of the two set-way sources, which share their field layout so that
// set_way_operation can fire whichever one applies with the same arguments. Only the names and the
// texts depend on clean.
void declare_set_way(set_way_source_t& s, bool clean)
{
    s.setName(clean ? "MAINTENANCE_CLEAN_SET_WAY" : "MAINTENANCE_INV_SET_WAY");
    s.setDescription(clean ? "A cache maintenance by set-way operation occurred, possibly the 'clean' part of a "
                             "clean-and-invalidate operation."
                           : "A cache maintenance by set-way operation occurred, possibly the 'invalidate' part of a "
                             "clean-and-invalidate operation.");
    s.addField("ENTRY_INDEX", "The entry index the set-way operation has mapped to.", Xolt::v1::Unsigned, 4, 0);
    s.addField("IS_NON_SECURE",
               "If the invalidate operation is non-secure (and so only affects non-secure lines), or secure (and so "
               "affects both).",
               Xolt::v1::Bool, 1, 0);
    // The enum values are character codes, because set_way_operation casts its state character to
    // uint8_t. Case matters: 'X' stands for a line that was clean and 'x' for one that was dirty,
    // and the label of each depends on whether the source is the clean or the invalidate one.
    const uint32_t state = s.addField("STATE", "Line transformation incurred", Xolt::v1::Enum, 1, 0);
    s.addEnumElement(state, 'C', "unaffected and clean");
    s.addEnumElement(state, 'D', "unaffected and dirty");
    s.addEnumElement(state, 'I', clean ? "invalid" : "invalid already");
    s.addEnumElement(state, 'X', clean ? "already clean" : "was clean now invalid");
    s.addEnumElement(state, 'x', clean ? "was dirty now clean" : "was dirty now invalid");
    const uint32_t pas =
        s.addField("PAS", clean ? "Physical Address Space" : "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    cache::add_pas_enum_elements(s, pas);
}

void declare_invalidate_all(invalidate_all_source_t& s)
{
    s.setName("MAINTENANCE_INVALIDATE_ALL");
    s.setDescription("A cache maintenance invalidate-all operation occurred.");
    s.addField("IS_NON_SECURE",
               "True if the invalidate operation is non-secure or realm, otherwise false:\n    * Non-secure "
               "invalidates only non-secure lines\n    * Secure invalidates secure and non-secure lines\n    * Realm "
               "invalidates realm and non-secure lines\n    * Root invalidates lines from any world.",
               Xolt::v1::Bool, 1, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    cache::add_pas_enum_elements(s, pas);
}

void declare_debug_trace_point(debug_trace_point_source_t& s)
{
    s.setName("DEBUG_TRACE_POINT");
    s.setDescription("A debug trace point for model testing purposes.");
    s.addField("ID", "", Xolt::v1::Unsigned, 8, 0);
}

void declare_global_monitor(global_monitor_source_t& s)
{
    s.setName("GLOBAL_MONITOR");
    s.setDescription("Global monitor activity");
    // Carries just the low 32 bits of the manager, since fire_global_monitor narrows it: manager
    // 0x100000002 appears here as 2. The last field, MANAGER_ID_64, holds the whole value and
    // tells such managers apart.
    s.addField("MASTER_ID", "Indicates the master associated with this monitor", Xolt::v1::Unsigned, 4, 0);
    const uint32_t state = s.addField("STATE", "State of the monitor (Open/Exclusive)", Xolt::v1::Enum, 4, 0);
    s.addEnumElement(state, 0, "Open");
    s.addEnumElement(state, 1, "Exclusive");
    s.addField("PADDR", "Physical address of the region monitored", Xolt::v1::Unsigned, 8, 0);
    const uint32_t ns = s.addField("NS", "Secure state of the region monitored", Xolt::v1::Enum, 4, 0);
    s.addEnumElement(ns, 0, "Secure");
    s.addEnumElement(ns, 1, "NonSecure");
    s.addField("SIZE", "Exclusive granule size in bytes", Xolt::v1::Unsigned, 4, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space.", Xolt::v1::Enum, 4, 0);
    cache::add_pas_enum_elements(s, pas);
    s.addField("MANAGER_ID_64", "Indicates the manager ID 64 associated with this monitor", Xolt::v1::Unsigned, 8, 0);
}

// Builds the cache in dependent steps: the base from the geometry, then policies, monitor settings
// and latencies from the parameters, then the trace sources and engine callbacks, and last the
// engine reset and the published ports. Callbacks installed here capture this, so a new one needs
// a matching line in the destructor if the engine can call it after this object's members are
// gone.
template <class G>
ZeroAndNonZeroCache<G>::ZeroAndNonZeroCache(const std::string& instanceName, const std::string& typeName,
                                            mn::SimulationContext* context, const construction_args_t& args,
                                            const mn::Params& params, const mn::FactoryEntry* entry)
    : pv::CacheBase<G>(instanceName, typeName, context, geometry_of(args, kHoldsLines), params, entry),
      snoop_channel_ports_(args.snoop_channel_ports)
{
    cache::gcache_engine& e = this->engine();
    broadcast_.set_iocoherent(bool_parameter(params, "is_iocoherent", false));
    broadcast_.set_domain_boundary_ports(
        u64_parameter(params, "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", 0));
    this->routing_.treat_non_shared_as_shared_ports =
        u64_parameter(params, "bitmap_of_upstream_ports_that_treat_non_shared_as_shared", 0);
    policy_.is_inner_cacheable = bool_parameter(params, "is_inner_cacheable", true);
    // The engine keeps its own copy of the inner or outer choice. It has to agree with policy_,
    // which dispatch_processor_side consults to decide which memory type of a request counts.
    e.is_inner = policy_.is_inner_cacheable ? 1 : 0;
    // The zero-size cache reads the allocation settings and keeps none of them.
    cache::memory_type_policy_t read;
    read.is_always_buffered = bool_parameter(params, "is_always_buffered", false);
    read.supports_wa = bool_parameter(params, "supports_wa", true);
    read.supports_ra = bool_parameter(params, "supports_ra", true);
    read.supports_wb = bool_parameter(params, "supports_wb", true);
    read.supports_wt = bool_parameter(params, "supports_wt", false);
    // One parameter drives both hints, so read and write allocation hints are ignored together or
    // not at all.
    read.ignore_write_allocation_hint = read.ignore_read_allocation_hint =
        bool_parameter(params, "ignore_allocation_hints", false);
    read.ignore_abort_on_wa = bool_parameter(params, "ignore_abort_on_wa", false);
    read.imprecise_abort_on_wa = bool_parameter(params, "imprecise_abort_on_wa", false);
    read.allocate_excl_wt_read = bool_parameter(params, "allocate_excl_wt_read", false);
    if (kHoldsLines) {
        // The assignment below replaces the whole policy, including the flag already stored in
        // policy_, so the flag is copied into the new value first. recompute has to follow the
        // assignment to work on the parameters just read.
        read.is_inner_cacheable = policy_.is_inner_cacheable;
        policy_ = read;
        policy_.recompute();
    }
    this->hold_grants_while_traced();
    // A reference into the engine, so the assignments below configure the monitor that the engine
    // itself uses.
    cache::shadow_monitor_t& m = e.reservations();
    m.clear_on_stex_success = bool_parameter(params, "exclusive_monitor_clear_on_stex_success", true);
    m.clear_on_stex_address_mismatch = bool_parameter(params, "exclusive_monitor_clear_on_stex_address_mismatch", true);
    m.clear_on_store_from_same_master =
        bool_parameter(params, "exclusive_monitor_clear_on_store_from_same_master", true);
    m.clear_on_atomic_from_same_master =
        bool_parameter(params, "exclusive_monitor_clear_on_atomic_from_same_master", true);
    m.pass_on_entry_only = 1;
    dvm_downstream_as_ish_ = bool_parameter(params, "for_dvm_consider_downstream_as_ish", false);
    // Latencies are 64-bit values: read whole, never through a 32-bit signed field.
    struct latency_parameter_t
    {
        const char* name;
        uint32_t kind;
    };
    // Each row pairs a parameter name with the engine's latency kind, so another latency of this
    // sort needs just one more row. A parameter that is not given leaves a latency of 0.
    const latency_parameter_t latencies[] = {
        {"read_latency", cache::read_latency},
        {"read_access_latency", cache::read_access_latency},
        {"write_latency", cache::write_latency},
        {"write_access_latency", cache::write_access_latency},
        {"snoop_data_transfer_latency", cache::snoop_data_transfer_latency},
        {"snoop_issue_latency", cache::snoop_issue_latency},
        {"cache_maintenance_latency", cache::cache_maintenance_latency},
    };
    for (const latency_parameter_t& l : latencies)
        e.latencies().set_latency(l.kind, u64_parameter(params, l.name, 0));
    uint32_t cmoPolicy = 0;
    mn::ParameterLookup(params, "cmo_eviction_attributes_policy").getU32(cmoPolicy);
    e.cmo_eviction_attributes_policy = cmoPolicy;

    // Each handler feeds one tie-off into broadcast_. An input that is never driven leaves the
    // asserted default in place, and for the inner, outer and cachemaint inputs the first routed
    // request reports that.
    broadcastinner_.setValue.bindBehaviour(this, &ZeroAndNonZeroCache::on_inner);
    broadcastouter_.setValue.bindBehaviour(this, &ZeroAndNonZeroCache::on_outer);
    broadcastcachemaint_.setValue.bindBehaviour(this, &ZeroAndNonZeroCache::on_cachemaint);
    broadcastatomic_ncdv_.setValue.bindBehaviour(this, &ZeroAndNonZeroCache::on_atomic_ncdv);
    // The full name is fetched when a report is made, not when the callback is installed. An empty
    // reporter would make broadcast_ drop its messages silently.
    broadcast_.reporter = [this](const std::string& text, int severity) {
        this->message(this->getFullName() + ": " + text, severity);
    };
    local_dvm_processing_ = !args.ignore_local_dvm_messages;

    declare_imprecise_abort(imprecise_abort_);
    declare_eviction(eviction_);
    declare_set_way(clean_set_way_, true);
    declare_set_way(inv_set_way_, false);
    declare_invalidate_all(invalidate_all_);
    mn::ComponentTrace& trace = this->debug_adapter().getComponentTrace();
    // These five sources are registered whatever the parameters say; the global monitor source is
    // registered below and only when the tracker is enabled.
    for (mn::EventSourceBase* source : std::initializer_list<mn::EventSourceBase*>{
             &inv_set_way_, &clean_set_way_, &invalidate_all_, &imprecise_abort_, &eviction_})
        trace.addTraceSource(source);
    declare_global_monitor(global_monitor_);
    declare_debug_trace_point(debug_trace_point_);
    bool tracker = false;
    mn::ParameterLookup(params, "enable_global_monitor_registers_and_tracker").getBool(tracker);
    global_monitor_tracker_ = tracker;
    if (tracker) {
        trace.addTraceSource(&global_monitor_);
        granule_ = args.line_length;
        // Rounds a monitored address down to its line, which requires a power-of-two line length.
        // With 64-byte lines the mask clears the low six bits, and 0x1234 becomes 0x1200. The
        // widening to 64 bits comes before the complement, so the upper address bits are kept.
        granule_mask_ = ~uint64_t(args.line_length - 1);
        // The cast yields null unless the exclusive shadow is the monitor used with modelling off.
        // In that case its changes arrive through this callback and are turned into the same
        // monitor_set and monitor_cleared calls.
        if (auto* l1 = dynamic_cast<cache::L1CacheModellingOffExclusiveMonitor*>(&this->exclusive_shadow()))
            l1->on_change = [this](uint64_t manager, bool cleared, uint64_t address, bool nonSecure) {
                unmodelled_monitor_change(manager, cleared, address, nonSecure);
            };
    }
    // Bit 2 marks a delivery mode that is not settled yet; the low bits say how to deliver once it
    // is. So 6 means deferred through the trace buffer and 5 means sent at once, and raise_cleared
    // settles either on first use.
    delivery_ = args.cache_state_modelled ? 6 : 5;
    // Makes the engine call this object for downstream routing and events. readWhole compares this
    // pointer with itself before taking its early path, so replacing the observer also turns that
    // path off.
    e.observer = this;
    if (kHoldsLines)
        e.set_plain_read_policy(&policy_);
    // The debugger sees this cache's own lines and its monitors' managers: the instance is made again
    // with those tables.
    this->debug_view().describe(kHoldsLines, "Manager ID 64");
    this->createDebugInstance(context);
    e.line_sources().imprecise_abort = [this](uint32_t port, const cache::ns_addr_range_t& range, pv::Tx_Result result) {
        write_back_failed(port, range.lo, result);
    };

    uint32_t readWidth = 8, writeWidth = 8;
    mn::ParameterLookup(params, "read_bus_width_in_bytes").getU32(readWidth);
    mn::ParameterLookup(params, "write_bus_width_in_bytes").getU32(writeWidth);
    e.latencies().read_bus_width = readWidth;
    e.latencies().write_bus_width = writeWidth;
    // A change of latency revokes the routing decisions already handed out, so that they are taken
    // again. The listener is installed after the initial latencies were set, and loading those
    // therefore does not run it.
    e.latencies().listener = [this](uint32_t, uint64_t) { pv::CacheBaseCore::revoke_all_routing_decisions(); };
    // The reset comes after the policies, latencies and bus widths are in place, so the engine
    // starts from the configured values.
    e.reset(true);

    this->publishPort("broadcastinner", &broadcastinner_);
    this->publishPort("broadcastouter", &broadcastouter_);
    this->publishPort("broadcastcachemaint", &broadcastcachemaint_);
    this->publishPort("broadcastatomic_ncdv", &broadcastatomic_ncdv_);
    this->publishPort("imprecise_error", &imprecise_error_);
    this->publishPort("exclusive_monitor_cleared", &exclusive_monitor_cleared_);
    this->publishPort("ta_latency", &e.latencies().port);
}

// Members of this class are destroyed before the base that provides the engine, so the engine must
// first lose its pointers to this object and to policy_. Otherwise base teardown could call into
// members that no longer exist.
template <class G>
ZeroAndNonZeroCache<G>::~ZeroAndNonZeroCache()
{
    this->engine().observer = nullptr;
    this->engine().observer_routes_plain_reads_as_is = false;
    this->engine().set_plain_read_policy(nullptr);
    if (auto* l1 = dynamic_cast<cache::L1CacheModellingOffExclusiveMonitor*>(&this->exclusive_shadow()))
        l1->on_change = nullptr;
    this->engine().latencies().listener = nullptr;
    // Queued entries hold this object's address and a member function. They are cleared rather
    // than flushed, so deliveries still pending at destruction are dropped.
    this->engine().deferred_trace_buffer().clear();
}

template <class G>
void ZeroAndNonZeroCache<G>::set_stex_fail_percent(uint32_t percent)
{
    stex_fail_percent_ = percent;
    // The monitor receives the address of the member, not its value. The percentage is stored
    // first so that the pointer never refers to an older setting, and later calls change the value
    // in place.
    this->engine().reservations().fail_percentage = &stex_fail_percent_;
}

template <class G>
void ZeroAndNonZeroCache<G>::update_enabled()
{
    // Sets the unsettled bit again along with the new delivery mode. The next cleared monitor
    // therefore checks the tracker and the port binding afresh, even if an earlier check had
    // switched delivery off.
    delivery_ = this->getCacheStateModelled() ? 6 : 5;
    pv::CacheBaseCore::update_enabled();
}

// Delivers the manager whose monitor was cleared, settling the delivery mode on first use. With
// delivery_ at 6 the default branch either drops to 0, when there is no tracker or no bound port,
// or clears bit 2 to give 2, and the second pass queues the call. From 5 it becomes 1 and calls
// the port directly. A settled 0 lasts until update_enabled runs, so a port bound later goes
// unnoticed until then.
template <class G>
void ZeroAndNonZeroCache<G>::raise_cleared(uint64_t manager)
{
    for (;;) {
        switch (delivery_) {
        case 0: return;
        case 1: exclusive_monitor_cleared_.setValue(manager); return;
        case 2: this->engine().deferred_trace_buffer().enqueue(this, &ZeroAndNonZeroCache::deliver_cleared, manager); return;
        default:
            // The output reaches the statistics only with the global monitor tracker.
            if (!global_monitor_tracker_ || exclusive_monitor_cleared_.setValue.isUnbound()) {
                delivery_ = 0;
                return;
            }
            delivery_ &= uint8_t(~4u);
        }
    }
}

template <class G>
void ZeroAndNonZeroCache<G>::fire_global_monitor(cache::ns_addr_t t, uint64_t manager, bool exclusive)
{
    // The address is cut to its granule and stripped of its security bits; security is passed
    // separately as bit 63 and as the address space. The argument order must follow
    // declare_global_monitor.
    global_monitor_.fire(uint32_t(manager), exclusive ? 1u : 0u, t & granule_mask_ & cache::kPhysicalAddressMask,
                         uint32_t(t >> 63), granule_, cache::pas_t(cache::ns_addr_space(t)), manager);
}

template <class G>
void ZeroAndNonZeroCache<G>::monitor_set(cache::ns_addr_t address, uint64_t manager)
{
    fire_global_monitor(address, manager, true);
    ++stats_.monitors_set;
}

template <class G>
void ZeroAndNonZeroCache<G>::monitor_cleared(cache::ns_addr_t address, uint64_t manager)
{
    // The trace event goes out before the port is raised, so a listener sees the monitor open
    // before whoever is connected to the port reacts to it.
    fire_global_monitor(address, manager, false);
    raise_cleared(manager);
    ++stats_.monitors_cleared;
}

template <class G>
void ZeroAndNonZeroCache<G>::unmodelled_monitor_change(uint64_t manager, bool cleared, uint64_t address, bool nonSecure)
{
    // Rebuilds the tagged form that the engine's own callbacks use, with the non-secure flag in
    // bit 63, so that both kinds of monitor share the handlers below. A single flag is all this
    // callback supplies about security.
    const cache::ns_addr_t t = (nonSecure ? uint64_t(1) << 63 : 0) | (address & cache::kPhysicalAddressMask);
    if (cleared)
        monitor_cleared(t, manager);
    else
        monitor_set(t, manager);
}

// Brings the error output to its inactive level on reset, whatever the argument. The binding is
// checked first because the port may be left unconnected.
template <class G>
void ZeroAndNonZeroCache<G>::simulationReset(uint32_t)
{
    if (!imprecise_error_.setValue.isUnbound())
        imprecise_error_.setValue(mn::Signal::Clear);
}

template <class G>
void ZeroAndNonZeroCache<G>::write_back_failed(uint32_t port, cache::ns_addr_t line, pv::Tx_Result result)
{
    // Only a decode abort sets DECERR; any other failing result is reported with it false.
    imprecise_abort_.fire(line & cache::kPhysicalAddressMask, port, (line >> 63) != 0,
                          result == pv::Tx_Result::DECODEABORT, cache::pas_t(cache::ns_addr_space(line)));
    // The pulse is queued and not driven from inside the failing write-back, so it appears when
    // the deferred buffer is flushed. With no port bound nothing is queued, but the abort is still
    // traced and counted.
    if (!imprecise_error_.setValue.isUnbound())
        this->engine().deferred_trace_buffer().enqueue(this, &ZeroAndNonZeroCache::pulse_imprecise_error);
    ++stats_.imprecise_aborts;
}

// Chooses the downstream port and rewrites the request for it. True means the request is to be
// sent as it now stands; false means nothing goes downstream, because the eviction was dealt with
// here or the table gave NoOperation.
template <class G>
bool ZeroAndNonZeroCache<G>::route_downstream(cache::downstream_request_t& request)
{
    cache::gcache_engine& e = this->engine();
    request.port = e.routing().port_of(request.range.lo);
    const uint32_t op = uint32_t(request.operation);
    // Depends on the port, so the port must be set first. This call also makes the one-time
    // configuration report.
    const bool translated = broadcast_.needs_translation(request.port, op, request.attributes.flags);
    // Reported once now: a ReadNoSnoop of shareability 0 is translated or not as the table says, and
    // the tables keep it as it is.
    e.observer_routes_plain_reads_as_is = broadcast_.translation(ACE::ReadNoSnoop) == ACE::ReadNoSnoop;
    if (!translated)
        return true;
    // An Evict whose domain is not broadcast has nobody below to tell. Its entry is invalidated if
    // the request names one, and the table is not consulted.
    if (op == ACE::Evict) {
        if (request.entry != cache::kNoEntry)
            e.invalidate_entry(request.entry);
        return false;
    }
    // Bits 0 to 6 give the operation to send and bit 7 asks for non-shareable. Operation 12 under
    // the table for a cache that is not I/O-coherent yields 0x8B: it leaves as operation 11 with
    // attribute bits 8, 9 and 23 cleared. An entry of 21 ends in the false return below.
    const uint8_t t = broadcast_.translation(op);
    request.operation = ACE::ace_operation_t(t & 0x7Fu);
    if (t & kMakeNonShareable)
        request.attributes.flags &= ~(0x300u | kPromotedToShared);
    return request.operation != ACE::NoOperation;
}

template <class G>
void ZeroAndNonZeroCache<G>::line_evicted(uint32_t entry, cache::ns_addr_t line, bool clean)
{
    // A source nobody listens to and whose bypass is settled off would do nothing when fired:
    // every dropped line comes here.
    if (eviction_.isActive() || eviction_.getBypassState() != 0)
        fire_eviction(eviction_, entry, line, clean);
    // The two counters are disjoint: a line written out but kept adds to clean_evictions and not
    // to evictions.
    ++(clean ? stats_.clean_evictions : stats_.evictions);
}

// Reports one set-way step on the source for its kind. Selectors 1 and 3 are shown as non-secure
// and 0 and 2 are not, while the address space field keeps all four apart.
template <class G>
void ZeroAndNonZeroCache<G>::set_way_operation(bool clean, uint32_t entry, uint8_t selector, char state)
{
    (clean ? clean_set_way_ : inv_set_way_)
        .fire(entry, selector == 1 || selector == 3, uint8_t(state), cache::pas_t(selector));
    ++(clean ? stats_.clean_set_way : stats_.inv_set_way);
}

template <class G>
void ZeroAndNonZeroCache<G>::invalidate_all_operation(uint8_t selector)
{
    invalidate_all_.fire(selector == 1 || selector == 3, cache::pas_t(selector));
    ++stats_.invalidate_all;
}

// Lets the base class process the message first, then invalidates lines if this cache takes part,
// and finally trims sendMask. In that mask bits 0 to 15 stand for upstream ports and bits 16 to 31
// for downstream ports. The trimming must follow the base call, whose mask it narrows. During
// reset the base result is returned with no invalidation and no trimming.
template <class G>
DVM::error_response_t ZeroAndNonZeroCache<G>::handleMessage(DVMNode* sender, int32_t arc, DVM::Message* message)
{
    const DVM::error_response_t result = pv::CacheBaseCore::handleMessage(sender, arc, message);
    if (this->reset_state().in_reset)
        return result;
    if (this->getCacheStateModelled() && local_dvm_processing_ && message != nullptr) {
        flush_on_exit_t flush{this->engine()};
        handle_dvm_message(message);
    }
    // Upstream ports that refuse DVM messages do not get them.
    for (uint32_t i = 0; i < 16 && i < this->upstream_port_count(); ++i)
        if (this->dvm_disabled_ports().contains(i))
            this->sendMask &= ~(1u << i);
    // A domain 1 message goes down as long as the limit is at most 2, any other needs limit 1.
    // With only the outer tie-off asserted the limit is 2: a domain 1 message passes, since 2 > 2
    // is false, and the others stay above. At limit 3 none goes down unless dvm_downstream_as_ish_
    // is set.
    const int32_t needed = message != nullptr && message->domain == 1 ? 2 : 1;
    const uint32_t down = this->downstream_port_count();
    if (!dvm_downstream_as_ish_ && broadcast_.broadcast_limit > needed && down != 0)
        for (uint32_t i = 0; i < down && i < 16; ++i)
            this->sendMask &= ~(1u << (16 + i));
    return result;
}

// Tries the engine's short path for a plain read that misses, and otherwise hands the transaction
// to the base class. The short path is open to caches that hold lines, for accesses with a valid
// beat size and attributes without payload; the null checks come before the fields they protect.
template <class G>
pv::Tx_Result ZeroAndNonZeroCache<G>::readWhole(int32_t index, pv::ReadTransaction tx)
{
    // The slave has just stored the transaction's fields one by one: read one by one, they forward
    // from those stores (a 16-byte load of two of them would wait for both to drain).
    const uint64_t address = tx.address;
    pv::bus_access_t* a = tx.access;
    const pv::MemoryAttributes* attributes = tx.attributes;
    const pv::ReadTransaction* held = &tx;
    // Emits no instruction, but makes the compiler treat the three pointers as changed here. It
    // can then neither merge the separate loads above into a wider one nor trace held back to tx.
    __asm__("" : "+r"(a), "+r"(attributes), "+r"(held));
    // Only while this component's dispatch serves the engine's requests: the early path takes its
    // decisions in its place.
    if (kHoldsLines && early_read_misses_ && a != nullptr && a->beatLog2 >= 0 && attributes != nullptr &&
        attributes->payloadKind() == pv::PayloadNone && !this->keeps_later_beat_answers() &&
        this->engine().observer == static_cast<cache::gcache_engine::observer_if*>(this)) {
        // Set by the engine only for a read it serves, so it is used on the true branch alone. On
        // false the read starts over in the base class.
        pv::Tx_Result result;
        if (this->engine().serve_plain_read_miss(this->entry_state(), uint32_t(index), address, *a, *attributes,
                                                 result)) {
            ++early_read_misses_served_;
            return result;
        }
        // Read again, long after the slave's stores: the early path's call keeps no copy alive.
        return pv::CacheBaseCore::readWhole(index, pv::ReadTransaction(held->address, held->access, held->attributes));
    }
    return pv::CacheBaseCore::readWhole(index, pv::ReadTransaction(address, a, attributes));
}

template <class G>
bool ZeroAndNonZeroCache<G>::dispatch_request(cache::request_t& r, bool isRead, pv::Tx_Result& result)
{
    result = dispatch_processor_side(r, isRead);
    // Returned for every request, failed ones included; the outcome is in result.
    return true;
}

template <class G>
bool ZeroAndNonZeroCache<G>::far_atomic_goes_below(const cache::request_t& r) const
{
    if (!kHoldsLines)
        return true;
    const uint32_t type = policy_.is_inner_cacheable ? r.attributes.innerType() : r.attributes.outerType();
    // The memory type is used as a bit number in the policy's cacheable mask. With a mask of 0xC,
    // type 3 is cacheable and the atomic stays here, while type 1 sends it below.
    return ((policy_.cacheable >> type) & 1u) == 0;
}

// The broadcast settings' domain decision for the write as it would go below.
template <class G>
bool ZeroAndNonZeroCache<G>::write_ends_in_domain(const cache::request_t& r, uint32_t port)
{
    // Works on a copy of the flags: bit 22 is cleared for the question asked of the broadcast
    // settings, and the request itself is left as it was.
    uint32_t asked = r.attributes.flags;
    if (r.form == cache::form_far_atomic || r.form == cache::form_metadata)
        asked &= ~(1u << 22);
    return broadcast_.needs_translation(port, uint32_t(r.operation), asked);
}

// Requests passed on below keep their kind when they leave this cache's domain; those that stay
// inside it go down with the kind and shareability the broadcast settings' tables give.
template <class G>
bool ZeroAndNonZeroCache<G>::translate_forward(cache::request_t& r, uint32_t port)
{
    const uint32_t op = uint32_t(r.operation);
    uint32_t asked = r.attributes.flags;
    if (r.form == cache::form_far_atomic || r.form == cache::form_metadata)
        asked &= ~(1u << 22);
    if (!broadcast_.needs_translation(port, op, asked)) {
        // Set only when the atomic leaves the domain: 1 passes it on below, 0 has this cache
        // execute it. On the translated path the field keeps the value it came with.
        if (r.form == cache::form_far_atomic)
            r.atomic_passes_on = broadcast_.executes_atomic_locally(asked) ? 0 : 1;
        return true;
    }
    const uint8_t t = broadcast_.translation(op);
    r.operation = ACE::ace_operation_t(t & 0x7Fu);
    if (t & kMakeNonShareable)
        r.attributes.flags &= ~(0x300u | kPromotedToShared);
    // True is returned on every path, unlike in route_downstream. A request whose table entry is
    // 21 comes back with NoOperation as its operation.
    return true;
}

// Serves one upstream request by its operation. Default and the no-snoop operations may be
// rewritten and sent round the loop again; every other case returns at once. A shareable Default
// read of type 1 first becomes ReadNoSnoop, then ReadOnce, and is served on the third pass.
// Counters are raised after the rewriting decision, so a request is not counted under an operation
// it merely passed through.
template <class G>
pv::Tx_Result ZeroAndNonZeroCache<G>::dispatch_processor_side(cache::request_t& r, bool isRead)
{
    cache::gcache_engine& e = this->engine();
    cache::stats_t& s = e.stats();
    const bool preload = r.form == cache::form_preload;
    const bool atomicOrTag = r.form == cache::form_far_atomic || r.form == cache::form_metadata;
    // The cache that holds no line only snoops and forwards.
    const cache::memory_type_policy_t* lines = kHoldsLines ? &policy_ : nullptr;
    for (;;) {
        // Rejects numbers outside the operation range before anything is rewritten or counted.
        // Numbers in range that have no case reach the ABORT after the switch.
        if (uint32_t(r.operation) >= ACE::kOperationCount)
            return pv::Tx_Result::ABORT;
        const bool shareable = r.inner_or_outer_shareable();
        switch (r.operation) {
        case ACE::Default: {
            const uint32_t type = policy_.is_inner_cacheable ? r.attributes.innerType() : r.attributes.outerType();
            if (shareable && type > 1)
                r.operation = isRead ? ACE::ReadOnce : ACE::PseudoWriteOnce;
            else
                r.operation = isRead ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
            continue;
        }
        case ACE::ReadNoSnoop:
            if (shareable) {
                r.operation = ACE::ReadOnce;
                continue;
            }
            // A preload that gets this far is counted apart from real reads, so that read_no_snoop
            // covers demand reads alone.
            if (preload)
                ++s.preload_read_no_snoop_refused;
            else
                ++s.read_no_snoop;
            if (kHoldsLines)
                return e.serve_read_no_snoop(r, policy_);
            // Without lines there is nowhere to put preloaded data, so the preload is refused and
            // nothing is sent below. A read with no beats is refused in the same way.
            if (preload)
                return pv::Tx_Result::WONTPREFETCH;
            if (r.has_no_beats())
                return pv::Tx_Result::WONTPREFETCH;
            return e.forward_read_guarded(r);
        case ACE::WriteNoSnoop:
            if (shareable) {
                r.operation = ACE::PseudoWriteOnce;
                continue;
            }
            ++s.write_no_snoop;
            if (kHoldsLines) {
                // A far atomic or tag operation on memory this cache never holds is carried out below.
                const uint32_t type = policy_.is_inner_cacheable ? r.attributes.innerType() : r.attributes.outerType();
                if (atomicOrTag && ((policy_.cacheable >> type) & 1u) == 0)
                    return e.forward_write_guarded(r);
                return e.serve_write_no_snoop(r, policy_);
            }
            if (preload || r.has_no_beats())
                return pv::Tx_Result::WONTPREFETCH;
            return e.forward_write_guarded(r);
        case ACE::PseudoWriteOnce: {
            if (atomicOrTag) {
                const uint32_t w = r.attributes.flags;
                const uint32_t type = policy_.is_inner_cacheable ? r.attributes.innerType() : r.attributes.outerType();
                // An atomic or tag operation is served as a unique write if its outer type is
                // above 1 and its low attribute byte is not made of nibbles 2 or 3, or if this
                // cache may hold the line. A low byte of 0x23 fails the first test, since 0x23 &
                // 0xEE is 0x22, so the operation is forwarded unless the cacheable mask admits its
                // type. Plain writes skip this test.
                bool unique = r.attributes.outerType() > 1 && (w & 0xEEu) != 0x22u;
                if (kHoldsLines && ((policy_.cacheable >> type) & 1u) != 0)
                    unique = true;
                if (!unique)
                    return e.forward_write_guarded_translated(r);
            }
            return e.serve_unique_write(r, lines);
        }
        case ACE::WriteBack:
            ++s.write_back;
            return e.serve_write_back(r, lines);
        case ACE::WriteClean:
            ++s.write_clean;
            return e.write_clean_request(r, lines);
        case ACE::Evict: ++s.evict; return pv::Tx_Result::OK;
        case ACE::MemoryBarrier: ++s.memory_barrier; return pv::Tx_Result::OK;
        case ACE::SynchronisationBarrier: ++s.synchronisation_barrier; return pv::Tx_Result::OK;
        case ACE::NoOperation: ++s.no_operation; return pv::Tx_Result::OK;
        case ACE::DebugRead:
            // The exclusive mark is removed both from the request and from its attribute word, so
            // that a debugger's read is not taken for an exclusive access and cannot disturb the
            // monitors.
            r.exclusive = 0;
            r.attributes.flags &= ~pv::MemoryAttributes::kExclusive;
            if (preload)
                return e.dispatch_upstream_operation(r, isRead);
            return e.debug_read_held(r, lines);
        case ACE::DebugWrite:
            return e.dispatch_upstream_operation(r, isRead);
        case ACE::ReadOnce:
            if (preload)
                ++s.preload_read_once;
            else
                ++s.read_once;
            return e.shareable_read(r, lines, ACE::ReadOnce, false);
        case ACE::ReadClean: ++s.read_clean; return e.shareable_read(r, lines, ACE::ReadClean, true);
        case ACE::ReadShared: ++s.read_shared; return e.shareable_read(r, lines, ACE::ReadShared, true);
        case ACE::ReadNotSharedDirty:
            ++s.read_not_shared_dirty;
            return e.shareable_read(r, lines, ACE::ReadNotSharedDirty, true);
        case ACE::ReadUnique:
            // Counted before the preload test, so a refused preload also appears in read_unique.
            ++s.read_unique;
            if (preload)
                return pv::Tx_Result::WONTPREFETCH;
            return e.serve_read_unique(r, lines);
        case ACE::CleanShared: ++s.clean_shared; return e.serve_clean(r, lines, ACE::CleanShared);
        case ACE::CleanInvalid: ++s.clean_invalid; return e.serve_clean(r, lines, ACE::CleanInvalid);
        // Served exactly like CleanInvalid, with a counter of its own to keep the two
        // distinguishable in the statistics.
        case ACE::CleanUnique: ++s.clean_unique; return e.serve_clean(r, lines, ACE::CleanInvalid);
        case ACE::MakeInvalid: ++s.make_invalid; return e.make_invalid_or_unique(r, lines);
        case ACE::MakeUnique: ++s.make_unique; return e.make_invalid_or_unique(r, lines);
        case ACE::WriteUnique: ++s.write_unique; return e.serve_unique_write(r, lines);
        case ACE::WriteLineUnique: ++s.write_line_unique; return e.serve_unique_write(r, lines);
        }
        return pv::Tx_Result::ABORT;
    }
}

// Resizes the cache only when no entry is in use by a request. The whole array is checked before
// the base call, so a refusal leaves geometry and contents as they were, and the error names the
// first busy entry.
template <class G>
void ZeroAndNonZeroCache<G>::cacheSizeOverride(uint32_t lineLength, uint32_t sets, uint32_t ways)
{
    cache::gcache_engine& e = this->engine();
    for (uint32_t i = 0; i < e.ram().entries(); ++i)
        if (e.hazard_checker().is_entry_busy_if_enabled(i, ACE::NoOperation)) {
            this->error_stream() << this->getFullName() << ": cache size override: entry " << i
                                 << " is in use by a request; the cache keeps its size" << std::endl;
            return;
        }
    pv::CacheBaseCore::cacheSizeOverride(lineLength, sets, ways);
}

// Invalidates lines for the two instruction cache message types and ignores the others. The
// physical form drops one line or everything in a security state; the virtual form always works on
// a whole state.
template <class G>
void ZeroAndNonZeroCache<G>::handle_dvm_message(DVM::Message* message)
{
    cache::gcache_engine& e = this->engine();
    if (message->type == DVM::PhysicalInstructionCacheInvalidateType) {
        const auto& m = static_cast<const DVM::PhysicalInstructionCacheInvalidate&>(*message);
        ++stats_.dvm_physical;
        if (m.physicalAddressValid) {
            // Address space 1, the non-secure one, is the starting value. Security values 2, 4 and
            // 5 select secure, realm and root instead; a value outside the listed cases keeps
            // space 1 and passes no text.
            uint32_t space = 1;
            const char* text = nullptr;
            switch (m.security) {
            case 2: space = 0; text = "IC IVAU/ICIMVAU (secure) received that hits dirty lines"; break;
            case 4: space = 3; text = "IC IVAU/ICIMVAU (realm) received that hits dirty lines"; break;
            case 5: space = 2; text = "IC IVAU/ICIMAU (root) received that hits dirty lines"; break;
            case 0: case 1: case 3: text = "IC IVAU/ICIMVAU (non-secure) received that hits dirty lines"; break;
            default: break;
            }
            e.invalidate_by_address(cache::make_ns_addr(m.physicalAddress & cache::kPhysicalAddressMask, space), text,
                                    false);
        } else {
            // This mapping differs from the one used with an address: security 0 selects state 0
            // here but space 1 above, so the two switches cannot be merged.
            uint8_t state = 1;
            switch (m.security) {
            case 0: case 2: state = 0; break;
            case 4: state = 3; break;
            case 5: state = 2; break;
            default: break;
            }
            e.invalidate_all_entries(state, nullptr);
        }
        e.deferred_trace_buffer().flush();
        return;
    }
    if (message->type != DVM::VirtualInstructionCacheInvalidateType)
        return;
    const auto& m = static_cast<const DVM::VirtualInstructionCacheInvalidate&>(*message);
    static constexpr const char* kAll = "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines";
    static constexpr const char* kByVa = "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines";
    uint8_t state = 0;
    const char* text = nullptr;
    // Each branch picks a state, a text and a counter, and the shared code at the end applies
    // them. A branch that leaves counter null would be dereferenced there, so a new branch has to
    // set it.
    uint32_t* counter = nullptr;
    if (m.regime == 0 && (m.security == 0 || m.security == 3 || m.security == 4)) {
        // Maps the message's security to the cache's state number: 0 to root (2), 3 to non-secure
        // (1) and 4 to realm (3).
        state = m.security == 0 ? 2 : (m.security == 3 ? 1 : 3);
        text = kAll;
        counter = &stats_.dvm_icialluis;
    } else if (m.regime == 2 && m.security == 2) {
        state = 2;
        text = "VirtualInstructionCacheInvalidate Secure by ASID and VA hit dirty lines";
        counter = &stats_.dvm_secure_by_asid_and_va;
    } else if (m.regime == 2 && m.security == 3) {
        state = 1;
        text = m.asidValid ? kByVa : "VirtualInstructionCacheInvalidate GuestOS All and hit dirty lines";
        counter = m.asidValid ? &stats_.dvm_guest_by_va : &stats_.dvm_guest_all;
    } else if (m.regime == 3 && m.security >= 0 && m.security <= 5) {
        state = 1;
        text = kByVa;
        counter = &stats_.dvm_hyp;
    } else {
        // Combinations not listed above leave the lines and the counters untouched.
        return;
    }
    ++*counter;
    // The address and the ASID are not passed on, so even a message for one virtual address
    // invalidates every entry selected by the state.
    e.invalidate_all_entries(state, text);
    e.deferred_trace_buffer().flush();
}

// Answers a bus routing query by copying the request into the form route_processor_side takes,
// adding this cache's settings, and writing the decision's properties back to the request.
template <class G>
uint32_t ZeroAndNonZeroCache<G>::remap(int32_t u, pv::RemapRequest& request)
{
    flush_on_exit_t flush{this->engine()};
    // Brings routing_ up to date before the decision reads it; is_inner is then set from this
    // cache's own policy.
    this->sync_routing_state();
    this->routing_.is_inner = policy_.is_inner_cacheable ? 1 : 0;
    cache::routing_request_t r;
    r.attributes = request.getAttributes();
    r.address = request.getAddress();
    r.is_read = request.isReadRequest();
    r.may_be_address_independent = request.permitsAddressIndependentDecision();
    // The range check comes first because the adapter is looked up by index. A negative port turns
    // into a large unsigned number and fails the check, giving false.
    r.port_takes_snoops =
        uint32_t(u) < this->upstream_port_count() && !this->upstream_adapter(uint32_t(u)).aceSnoopRequest.isUnbound();
    r.remap = &request;
    cache::routing_outputs_t out;
    out.shadow = this->shadow_.get();
    out.diagnostics = &this->trace_stream();
    out.name = this->getFullName();
    out.verbosity = cache::verbosity_level;
    out.trace = remap_trace ? remap_trace : this->routing_reason_trace();
    out.engine = &this->engine();
    // The first decision after modelling was switched on asks the bus map for one new discovery,
    // shared by every cache that switched.
    out.reverify = [this] {
        // takePending lets one caller through per pending request, so several caches switched on
        // together cause a single rebuild of the bus map.
        if (this->verifier_->get()->takePending())
            pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    };
    pv_routing_t pv;
    pv.broadcast = &broadcast_;
    pv.holds_lines = kHoldsLines;
    pv.cacheable_inner_types = policy_.cacheable;
    // Fills in r as well as returning the route, which is why r.address_independent is read only
    // after this call.
    const uint32_t result = route_processor_side(this->routing_, pv, uint32_t(u), r, out);
    if (r.address_independent)
        request.declareAddressIndependent();
    // Past the cache memory may grant its storage; into a cache that holds lines, the cache may
    // grant a held line's.
    if ((result != cache::kRouteEngine || kHoldsLines) && result != cache::kRouteAbort &&
        result != cache::kRouteIgnore)
        request.setSecondDecisionFlag();
    // Comes after the decision and the flags on the request are complete, so that the base notes
    // the final outcome.
    this->note_routing_outcome();
    return result;
}

// The member functions are defined in a source file, so a cache with another policy type needs its
// own instantiation here, or its users fail to link.
template class ZeroAndNonZeroCache<cache::GCache<my_cache_policies>>;
template class ZeroAndNonZeroCache<cache::GCache<my_zero_cache_policies>>;

} // namespace PVCache
