/*
 * Joins a simulated cache engine to its bus ports. For each upstream access, remap first picks a
 * route: straight to a downstream port, refused, or into the engine. Accesses sent to the engine
 * arrive at read, write and their debug and whole-access forms, which cut them into pieces that
 * stay inside one line and hand over each piece as one engine request. Snoops, DVM messages,
 * resets and bus-map events enter through their own handlers and consult the same reset and
 * modelling state. Routing decisions made upstream rest on the enable and modelling flags, so a
 * change of the enable flags must also revoke them. The engine is held by reference and is given
 * pointers into this object, which the destructor takes back before the objects behind them go.
 */
#include "cache/engine/cache_base.h"

#include "bus/line_chunk_iterator.h"
#include "bus/master/channel_bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "bus/remap_request.h"
#include "cache/far_atomic/attribute_blocks.h"
#include "cache/engine/verbosity.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/scheduler_access.h"

#include <cstring>
#include <new>
#include <iostream>
#include <stdexcept>

namespace pv {

namespace {

// Operations a cache's upstream slaves accept beyond a plain slave's: CleanShared, CleanInvalid,
// MakeInvalid, the barriers and the tag and maintenance kinds.
constexpr uint32_t kExtraAcceptedOperations = 0x001A07C0u;
// Router master port to downstream port: the accesses pass, the map and snoop behaviours do not.
constexpr uint32_t kPassThroughBehaviours = 0xFFFFF07Fu;
// The line buffer handed with a snoop: the longest line a cache is built with.
constexpr size_t kSnoopLineBuffer = 2048;
// Reservations the exclusive-monitor shadow holds at once.
constexpr uint32_t kShadowMonitors = 48;

std::string text_parameter(const mn::Params& params, const char* name, const char* dflt)
{
    // The default is loaded first, so it stands whenever the lookup writes nothing into the value.
    std::string value = dflt;
    mn::ParameterLookup(params, name).getText(value);
    return value;
}

bool bool_parameter(const mn::Params& params, const char* name, bool dflt)
{
    // As with the text form, the default stands unless the lookup overwrites it.
    bool value = dflt;
    mn::ParameterLookup(params, name).getBool(value);
    return value;
}

// Every port of the set, lowest first.
template <class F>
void for_each_port(const cache::port_set_t& ports, F f)
{
    // Works on a copy of each 64-bit word and clears its lowest set bit after every call, so the
    // cost follows the number of ports set. Word 1 holding binary 101 yields ports 64 and 66.
    for (uint32_t w = 0; w < 8; ++w)
        for (uint64_t bits = ports.words[w]; bits != 0; bits &= bits - 1)
            f(w * 64 + uint32_t(__builtin_ctzll(bits)));
}

// The slave in front of the component hands it an access one beat at a time: the record keeps
// every beat, with the current one's bytes at its data pointer. The engine sees that one beat.
struct current_beat_t
{
    // Chooses between the caller's record and a one-beat copy. A null access is accepted and
    // leaves a null use pointer, which the callers test before they serve anything.
    explicit current_beat_t(bus_access_t* access) : original(access)
    {
        // A later beat needs the copy even if one beat is all that is left, because the engine
        // must see a fresh access with no beats done.
        if (access != nullptr && (access->beatCount > 1 || access->beatsDone != 0)) {
            // Built only here: a one-beat access (the common case) never pays for a second record.
            bus_access_t* b = new (storage) bus_access_t(*access);
            b->beatCount = 1;
            b->beatsDone = 0;
            // With no response array in the copy, serving this beat cannot write into the array
            // that belongs to the whole access.
            b->responses = nullptr;
            use = b;
            copied = true;
        } else {
            use = access;
        }
    }
    // A member-wise copy would leave the use pointer aimed at the storage of the other object, so
    // copying is ruled out.
    current_beat_t(const current_beat_t&) = delete;
    current_beat_t& operator=(const current_beat_t&) = delete;
    // The access is served through the original record from here: nothing to copy back over it.
    void serve_original() { use = original; }
    // Hands the user data and flags of the served copy back to the caller's record. After
    // serve_original the copy is stale, so it is destroyed without touching the original.
    ~current_beat_t()
    {
        if (!copied)
            return;
        // The record was built by placement new in raw bytes, so the pointer to it has to be
        // laundered before use, and its destructor has to be called by hand below.
        bus_access_t* b = std::launder(reinterpret_cast<bus_access_t*>(storage));
        if (use == b) {
            original->userData = b->userData;
            original->flags = b->flags;
        }
        b->~bus_access_t();
    }
    bus_access_t* original;
    bus_access_t* use;
    bool copied = false;
    alignas(bus_access_t) unsigned char storage[sizeof(bus_access_t)];
};

// An access of at least one byte that does not wrap and lies inside one line: the line iterator
// would make it one piece, the access itself, and change nothing of it until the end.
bool within_one_line(uint32_t lineLength, uint64_t address, const bus_access_t& a)
{
    // The total over all beats, for example 8 beats of 8 bytes make 64.
    const uint64_t bytes = a.beatBytes() * a.beatCount;
    // The zero test comes before the subtraction, which would otherwise underflow. The last
    // comparison rejects an access whose final byte wraps past the top of the address space.
    if (lineLength == 0 || bytes == 0 || address + (bytes - 1) < address)
        return false;
    const uint64_t low = address & ~(uint64_t(lineLength) - 1);
    const uint64_t high = low + (lineLength - 1);
    return high >= low && address + (bytes - 1) <= high;
}

// Serves such an access as the line iterator would: one piece at its address, every beat answered
// with the piece's result (unless answerBeats is false), then the record restored with every beat
// done.
template <class Serve>
Tx_Result serve_one_line(bus_access_t* access, Serve serve, bool answerBeats = true)
{
    // These fields are saved because the serving call receives the record itself and may move
    // them. They are put back below so that the caller finds its own values.
    uint8_t* const data = access->data;
    const uint32_t beats = access->beatCount;
    uint8_t* const responses = access->responses;
    const uint64_t position = access->metaDataPosition;
    const Tx_Result r = serve();
    // Each beat gets the same response byte, since one engine request answered all of them. A
    // single beat is stored directly and spares the call to memset.
    if (answerBeats && access->responses != nullptr) {
        if (access->beatCount == 1)
            access->responses[0] = r.asResponseByte();
        else
            std::memset(access->responses, r.asResponseByte(), access->beatCount);
    }
    // The piece's result is returned only if its raw value is above that of a default result, so
    // raw values act as a ranking here.
    Tx_Result result;
    if (r.raw() > result.raw())
        result = r;
    access->data = data;
    access->beatCount = beats;
    access->responses = responses;
    access->metaDataPosition = position;
    access->beatsDone = beats;
    return result;
}

} // namespace

// Checks the parameters and the geometry before any port exists, so a bad configuration throws
// std::invalid_argument with nothing published yet. After that it creates the ports, gives the
// engine its downstream ports and upstream hooks, and last builds the debug, trace and bus-map
// helpers that look at the finished parts.
CacheBaseCore::CacheBaseCore(const std::string& instanceName, const std::string& typeName,
                             mn::SimulationContext* context, cache::gcache_engine& engine,
                             const cache_geometry_args_t& geometry, const mn::Params& params,
                             const mn::FactoryEntry*)
    : mn::Component(instanceName, context), DVMNodeSimpleImpl(instanceName),
      reset_(*this, geometry.cache_state_modelled), typeName_(typeName),
      engine_(engine), upstreamCount_(geometry.upstream_ports), downstreamCount_(geometry.downstream_ports)
{
    std::string error;
    const std::string squash = text_parameter(params, "squash_memory_type_to_non_cacheable_bitmap", "0");
    // A bitmap that cannot be parsed stops construction, and the message carries the component's
    // full name so the faulty instance can be found.
    if (!cache::parse_squash_memory_type_bitmap(squash, routing_.squash_memory_types, error))
        throw std::invalid_argument(getFullName() + ": " + error);
    const bool noDistinction = bool_parameter(params, "no_distinction_between_ish_and_osh", false);

    // Preloaded with the default, because the count takes part in the geometry check whether or
    // not the parameter is given.
    uint32_t phantoms = cache::kDefaultPhantomEntries;
    mn::ParameterLookup(params, "number_of_phantom_entries").getU32(phantoms);
    const std::string reentrancy = text_parameter(params, "reentrancy_support", "");
    const std::string geometryError = cache::check_geometry(geometry.line_length, geometry.ways, geometry.sets, phantoms);
    if (!geometryError.empty())
        throw std::invalid_argument(getFullName() + ": " + geometryError);
    // The engine gets its name, line length and scheduler before its entries are laid out for the
    // checked ways, sets and phantom count.
    engine_.init(getFullName(), geometry.line_length, mn::findSchedulerInterface(context), reentrancy);
    error = engine_.configure_entries(geometry.ways, geometry.sets, phantoms, noDistinction);
    if (!error.empty())
        throw std::invalid_argument(error);
    mn::ParameterLookup(params, "squash_innerWTouterWT_to_non_cacheable_bitmap")
        .getU64(routing_.squash_inner_wt_outer_wt_ports);

    // Must be set before update_enabled, which combines this flag with the enable bits.
    reset_.cache_state_modelled = geometry.cache_state_modelled;
    update_enabled();

    controlPort().init.bindBehaviour(this, &CacheBaseCore::control_init);
    controlPort().reset.bindBehaviour(this, &CacheBaseCore::control_reset);
    controlPort().terminate.bindBehaviour(this, &CacheBaseCore::control_terminate);

    // Both arrays are sized once and not reallocated later. The addresses of their elements are
    // published as ports, kept in engine hooks and compared in lookupPort, so moving the elements
    // would break all three.
    upstream_.reset(new pvbusslave_t[upstreamCount_]);
    downstream_.reset(new pvbusmaster_t[downstreamCount_]);
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        publishPortIndexed("upstream", &upstream_[i], i);
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        publishPortIndexed("downstream", &downstream_[j], j);
    publishPort("reset_in", &reset_in);
    publishPort("ram_clear_on_reset_disable", &ram_clear_on_reset_disable);
    no_distinction_parameter_ = noDistinction;
    bind_maintenance_port();
    bind_debug_ram_port();
    declare_trace_sources();
    reset_in.setValue.bindBehaviour(this, &CacheBaseCore::on_reset_in);
    ram_clear_on_reset_disable.setValue.bindBehaviour(this, &CacheBaseCore::on_ram_clear);

    slave_config_t config;
    // The configuration is only prepared here. It is kept in upstream_config_ and used when
    // make_upstream_port sets up a port.
    config.accepted_operations |= kExtraAcceptedOperations;
    config.enableOption7();
    config.enableOption6();
    config.enableOption4();
    no_dvm_upstream_.assign(upstreamCount_, false);
    no_dvm_downstream_.assign(downstreamCount_, false);
    // Discovery through each port reaches the node's handle of that port's arc.
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        upstream_[i].discoverDownstreamChildDVMNodes.bindBehaviour<&DVMNodeRecord::discoverDownstream>(
            getDVMNodeRecord(int32_t(i < 16 ? 1u << i : 0u)));
    // Arcs are single bits: upstream port i uses bit i and downstream port j uses bit j + 16, so
    // downstream port 2 is 0x40000. Ports from 16 up have no bit and pass 0, which also avoids
    // shifting by 32 or more.
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        downstream_[j].discoverUpstreamParentDVMNodes.bindBehaviour<&DVMNodeRecord::discoverUpstream>(
            getDVMNodeRecord(int32_t(j < 16 ? 1u << (j + 16) : 0u)));
    upstream_config_ = config;
    // Upstream ports start out unmade and are set up on first lookup, or all together by
    // makeDeferredPorts. Downstream ports are set up at once below.
    upstream_made_.assign(upstreamCount_, false);
    enable_logger_ = bool_parameter(params, "enable_logger", false);
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        downstream_[j].init(int32_t(j), "downstream", this, context, static_cast<pvbusmaster_t::device_if*>(this),
                            enable_logger_, nullptr);
    routing_.enable_global_monitor_registers_and_tracker =
        bool_parameter(params, "enable_global_monitor_registers_and_tracker", false);
    const cache::exclusive_shadow_settings_t shadowSettings = cache::exclusive_shadow_settings_t::read(params);
    // The shadow stands in for exclusive monitoring while cache state is not modelled. One kind
    // works with the engine's statistics, the other calls back into this object through the
    // external monitor interface, so neither may outlive what it was given.
    if (routing_.enable_global_monitor_registers_and_tracker)
        shadow_.reset(new cache::L1CacheModellingOffExclusiveMonitor(&engine_.stats(), kShadowMonitors,
                                                                     geometry.line_length, shadowSettings));
    else
        shadow_.reset(new cache::CacheModellingOffExclusiveMonitor(
            static_cast<ExclusiveMonitor::ExternalInterface*>(this), kShadowMonitors, geometry.line_length,
            shadowSettings));
    shadow_->setScheduler(mn::findSchedulerInterface(context), getFullName());

    // Wraps each port's generator in an engine-side port. enginePorts_ owns the wrapper and the
    // engine gets a bare pointer, which the destructor clears before it frees the wrappers.
    for (uint32_t j = 0; j < downstreamCount_; ++j) {
        enginePorts_.emplace_back(new cache::bus_master_downstream_port(downstream_[j].generator));
        engine_.set_downstream_port(j, enginePorts_.back().get());
    }
    // These hooks capture this object or the address of a port. The engine may live longer than
    // either, so the destructor empties each of them.
    cache::simple_upstream& up = engine_.upstream();
    up.init(upstreamCount_);
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        up.revokers[i] = {&CacheBaseCore::revoke_port, &upstream_[i]};
    // Asked per port, because an upstream component that does not bind the snoop port must not be
    // called through it.
    up.takes_snoops = [this](uint32_t i) { return !upstream_[i].aceSnoopRequest.isUnbound(); };
    // The same delivery in two forms: a plain function pointer with its context here, and a
    // std::function just below. A change to how snoops are delivered has to be made in both.
    up.snoop_call = {&CacheBaseCore::snoop_port, this};
    up.snoop_port = [this](uint32_t i, ACE::SnoopRequest* request, bool debug) {
        if (debug)
            upstream_[i].debugACESnoopRequest(request);
        else
            upstream_[i].aceSnoopRequest(request);
    };
    reset_.in_simulation_reset = true;

    // The view reads and switches the modelling state through these two callbacks, so a change
    // made from a debugger takes the same path as any other call of setCacheStateModelled.
    debugView_.reset(new pv::cache_debug_view_t(
        engine_, geometry.holds_lines, [this] { return getCacheStateModelled(); },
        [this](bool on) { return setCacheStateModelled(on); }));
    debugView_->set_shadow(shadow_.get());
    zumo_.reset(new pv::CacheBase_Zumo(instanceName, typeName_, debugView_.get(), context));
    // A cache that holds no lines has no contents to display, so no memory viewer is registered
    // for it.
    if (geometry.holds_lines)
        zumo_->addMemoryViewer(debugView_.get());
    zumo_->init(routing_.enable_global_monitor_registers_and_tracker);
    mn::ComponentTrace& trace = zumo_->getComponentTrace();
    trace.addTraceSource(&sources_.change_upstream_disabled_ports);
    trace.addTraceSource(&sources_.change_dvm_disabled_ports);
    trace.addHiddenTraceSource(&sources_.remap_abort);
    trace.addHiddenTraceSource(&sources_.remap_ignore);
    trace.addHiddenTraceSource(&sources_.remap_route);
    for (mn::EventSourceBase* source : std::initializer_list<mn::EventSourceBase*>{
             &sources_.alloc_linefill, &sources_.alloc_write, &sources_.entry_becomes_invalid,
             &sources_.entry_set_dirty, &sources_.mixed_attributes_page,
             &sources_.attributes_mismatch, &sources_.attributes_mismatch_line, &sources_.ns_s_dirty_hit,
             &sources_.mixed_attributes_line,
             &sources_.cache_read_hit, &sources_.cache_write_hit, &sources_.cache_read_miss,
             &sources_.cache_write_miss, &sources_.entry_after_read, &sources_.entry_after_write,
             &sources_.entry_after_far_atomic, &sources_.atomic_slave_access})
        trace.addTraceSource(source);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(static_cast<mn::Component*>(this));
    createDebugInstance(context);
    verifier_.reset(new VerifyCacheConfigSingleton::Holder(context));
    // Created last, so a bus-map event that reaches this cache through the handler finds its ports
    // and engine in place.
    busMapHandler_.reset(new bus_map_handler_t(this));
}

// Sets up one upstream port on first need. Repeated calls do nothing, so a lookup and
// makeDeferredPorts may both reach the same port.
void CacheBaseCore::make_upstream_port(uint32_t i)
{
    if (upstream_made_[i])
        return;
    // Marked before the setup runs, so a call that comes back here for the same port during
    // initialisation returns at once.
    upstream_made_[i] = true;
    upstream_[i].initWithRouterOutputs(getSimulationContext(), int32_t(i), "upstream", ~0ull,
                                       static_cast<pvbusslave_t::device_if*>(this), this, upstream_config_,
                                       downstreamCount_, nullptr);
    // Each router's path to each downstream port is wired when a request first takes it: of
    // upstream x downstream paths a system uses a few.
    upstream_[i].wireRouterMasterPortsOnUse([this](uint32_t j, Bus* port) {
        // When the downstream port has a logger entry, traffic routed past the engine goes through
        // it, so such accesses do not slip by the logger.
        Bus* target = downstream_[j].loggerEntry != nullptr ? downstream_[j].loggerEntry : &downstream_[j];
        // The mask 0xFFFFF07F has bits 7 to 11 clear, and the behaviours behind those bits are
        // left out of the connection.
        port->connectBehaviours(target, kPassThroughBehaviours);
    });
}

// Makes an upstream port ready at the moment someone asks for it by name. A name that finds
// nothing yields null from the cast as well, and null is returned unchanged.
mn::Port* CacheBaseCore::lookupPort(const std::string& name)
{
    mn::Port* port = mn::Component::lookupPort(name);
    auto* adapter = dynamic_cast<pvbusslave_t*>(port);
    // The address range tells whether the port is an element of this cache's own upstream array,
    // and the distance from the start is its index. Another slave port of the same type falls
    // outside and is left alone.
    if (adapter != nullptr && adapter >= upstream_.get() && adapter < upstream_.get() + upstreamCount_)
        make_upstream_port(uint32_t(adapter - upstream_.get()));
    return port;
}

void CacheBaseCore::makeDeferredPorts()
{
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        make_upstream_port(i);
}

void CacheBaseCore::populateZumoMap(mn::ZumoTargetMap& map, const std::string& prefix)
{
    // Ports nobody has looked up yet are still unmade, so they are set up before the map is
    // filled.
    makeDeferredPorts();
    mn::Component::populateZumoMap(map, prefix);
}

// Returns true for the two event kinds it acts on and false for the rest. Discovery looks
// downstream, and the upstream links wait for the done event, when the slave nodes have received
// their own links.
bool CacheBaseCore::bus_map_handler_t::onBusMapEvent(int32_t kind, const char*)
{
    if (kind == Discover) {
        owner->discover_bus();
        return true;
    }
    if (kind == DiscoveryDone) {
        owner->link_bus_node_upstream();
        return true;
    }
    return false;
}

void CacheBaseCore::link_bus_node_upstream()
{
    // A probe from above ends at the slave inside each upstream port, which stands for this cache:
    // each such slave node becomes an upstream neighbour of the cache's own node.
    BusNodeLinks& mine = busNode_.links();
    for (uint32_t i = 0; i < upstreamCount_; ++i) {
        // The cast also gives null for a port without a slave component, so such ports are
        // skipped.
        auto* slave = dynamic_cast<BusSlave*>(upstream_[i].slaveComponent);
        // A slave node with no upstream link was not reached by any probe, so there is nothing
        // above it to connect.
        if (slave == nullptr || slave->node.upstreamLinkCount() == 0)
            continue;
        BusNode* from = &slave->node;
        bool linked = false;
        // Looks for an existing link from the same node, so that a second done event does not add
        // a duplicate.
        for (BusLink* l : mine.upstreamLinks)
            linked = linked || l->upstream == from;
        if (linked)
            continue;
        BusLink* link = BusMapSingleton::instance().newLink();
        link->upstream = from;
        link->downstream = &busNode_;
        // Each node records the link twice, once by direction and once among its ends. All four
        // entries must be made together, or the map would look different from the two sides.
        from->links().downstreamLinks.push_back(link);
        from->links().ends.push_back(link);
        mine.upstreamLinks.push_back(link);
        mine.ends.push_back(link);
    }
}

// Probes below through each downstream port, then fills in the modelling flag and geometry that
// describe this cache on the bus map. The values are copies, so they show the state at the time of
// the event.
void CacheBaseCore::discover_bus()
{
    const std::string name = getFullName();
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        busNode_.discoverDownstream(&downstream_[j], name.c_str());
    busNode_.flag = reset_.cache_state_modelled;
    busNode_.sets = engine_.geometry().sets;
    busNode_.ways = engine_.geometry().ways;
    busNode_.lineLength = engine_.geometry().line_length;
    busNode_.setName(name, false);
}

// Sets only a mark. The discovery itself is started by the reverify callback that remap passes
// along, when it finds the mark pending.
void CacheBaseCore::request_reverification() { verifier_->get()->markPending(); }

void CacheBaseCore::createDebugInstance(mn::SimulationContext* context)
{
    // The old instance goes first so that its name is free again for the new registration.
    debugInstance_.reset();
    // Without a simulation context there is no global interface to ask, and null is passed on in
    // its place.
    debugInstance_ = pv::create_cache_debug_instance(
        context ? mn::getVantorInterface(context->getGlobalInterface()) : nullptr, getFullName(), debugView_.get(),
        routing_.enable_global_monitor_registers_and_tracker);
}

// Takes things apart from the outside in: first the helpers that look at this cache, then the
// pointers the engine holds, and last the ports. Moving a reset above the step that detaches it
// would leave the engine with a dangling pointer.
CacheBaseCore::~CacheBaseCore()
{
    busMapHandler_.reset();
    verifier_.reset();
    debugInstance_.reset();
    removeZumoTarget("");
    zumo_.reset();
    // The trace sources are members of this object while the engine is a reference, so the engine
    // has to let go of them here.
    engine_.set_read_miss_source(nullptr);
    engine_.set_alloc_linefill_source(nullptr);
    engine_.set_alloc_write_source(nullptr);
    engine_.set_entry_becomes_invalid_source(nullptr);
    engine_.set_entry_set_dirty_source(nullptr);
    engine_.set_ns_s_dirty_hit_source(nullptr);
    engine_.set_mixed_attributes_source(nullptr);
    engine_.set_atomic_slave_access_source(nullptr);
    engine_.set_line_report_sources({});
    shadow_.reset();
    // The engine drops its pointers first, and only then are the wrappers behind them destroyed.
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        engine_.set_downstream_port(j, nullptr);
    enginePorts_.clear();
    engine_.upstream().revokers.clear();
    engine_.upstream().takes_snoops = nullptr;
    engine_.upstream().snoop_port = nullptr;
    engine_.upstream().snoop_call = {};
    upstream_.reset();
    downstream_.reset();
}

// Index by index, the enable bit counts only while cache state is modelled. Must be called after
// either input changes.
void CacheBaseCore::update_enabled()
{
    effective_enabled_[0] = enabled_[0] && reset_.cache_state_modelled;
    effective_enabled_[1] = enabled_[1] && reset_.cache_state_modelled;
}

std::ostream& CacheBaseCore::trace_stream() { return std::cerr; }
std::ostream& CacheBaseCore::error_stream() { return std::cerr; }

bool CacheBaseCore::setCacheStateModelled(bool on)
{
    // The destructor flushes the trace on every way out, after the return value has been worked
    // out.
    struct flush_t
    {
        cache::gcache_engine& e;
        ~flush_t() { e.deferred_trace_buffer().flush(); }
    } flush{engine_};
    reset_.set_cache_state_modelled(on);
    // Reports whether the requested state is now in place, so false tells the caller that the
    // switch did not happen.
    return reset_.cache_state_modelled == on;
}

// Just the lowest bit of the index is used, so index 2 addresses the same flag as index 0. Setting
// the present value again returns early and spares the upstream ports a needless revocation.
void CacheBaseCore::setEnabled(bool value, uint8_t index)
{
    if ((enabled_[index & 1] != 0) == value)
        return;
    enabled_[index & 1] = value ? 1 : 0;
    update_enabled();
    // Earlier routing decisions were made with the old flag. Revoking them after the new value is
    // stored makes the next request decide again with the current one.
    revoke_all_routing_decisions();
    engine_.deferred_trace_buffer().flush();
}

// Turns a cleared exclusive monitor into a CleanInvalid snoop over its granule and sends it to the
// ports listed for snoop forwarding. With no such port there is nothing to tell and no snoop is
// built.
void CacheBaseCore::monitorCleared(uint64_t, uint64_t address, uint32_t log2GranuleSize, uint8_t code)
{
    if (routing_.snoop_forward_ports.empty())
        return;
    const uint64_t lo = cache::make_ns_addr(address & cache::kPhysicalAddressMask, code);
    // A granule of log2 size 6 at 0x1000 ends at 0x103F. Sizes of 64 and above take the all-ones
    // address, because shifting a 64-bit value by 64 or more is undefined.
    const uint64_t top = log2GranuleSize >= 64 ? ~uint64_t(0) : address + ((uint64_t(1) << log2GranuleSize) - 1);
    // The bits above the physical address come from the low bound, so both ends stay in the same
    // address space even if the addition carried into them.
    uint64_t hi = (lo & ~cache::kPhysicalAddressMask) | (top & cache::kPhysicalAddressMask);
    ACE::SnoopRequest snoop;
    snoop.operation = ACE::CleanInvalid;
    snoop.first = lo;
    snoop.last = hi;
    // The end falls below the start when the granule runs past the top of the physical range. The
    // snoop then carries the range 1 to 0, which is empty.
    if (hi < lo) {
        snoop.first = 1;
        snoop.last = 0;
    }
    // The buffer lives until this function returns, which covers the calls below. A receiver must
    // not keep the data pointer after its call.
    std::vector<uint8_t> line(kSnoopLineBuffer);
    snoop.data = line.data();
    snoop.domain = 3;
    snoop.causingOperation = ACE::CleanInvalid;
    // A listed port may lie beyond this cache's port count or have nobody bound to its snoop port,
    // and both cases are skipped.
    for_each_port(routing_.snoop_forward_ports, [&](uint32_t k) {
        if (k < upstreamCount_ && !upstream_[k].aceSnoopRequest.isUnbound())
            upstream_[k].aceSnoopRequest(&snoop);
    });
}

// Goes to the engine whether or not cache state is modelled, unlike the ordinary snoop. A null
// request or a cache in reset leaves without any change.
void CacheBaseCore::debugACESnoopRequest(int32_t, ACE::SnoopRequest* snoop)
{
    if (snoop == nullptr || reset_.in_reset)
        return;
    struct flush_t
    {
        cache::gcache_engine& e;
        ~flush_t() { e.deferred_trace_buffer().flush(); }
    } flush{engine_};
    // The error flag is added to the flags already present, so responses gathered earlier are
    // kept.
    if (!engine_.snoop_from_below(*snoop).isOK())
        snoop->setResponseFlags(snoop->responseFlags() | ACE::SnoopRequest::Error);
}

void CacheBaseCore::aceSnoopRequest(int32_t, ACE::SnoopRequest* snoop)
{
    // Exclusive readers above an unmodelled cache keep their own monitors: they see the snoop.
    if (!routing_.snoop_forward_ports.empty()) {
        // Each port gets the same request object, so their answers gather in it. The engine and
        // the shadow are not consulted on this path.
        for_each_port(routing_.snoop_forward_ports, [&](uint32_t k) {
            if (k < upstreamCount_ && !upstream_[k].aceSnoopRequest.isUnbound())
                upstream_[k].aceSnoopRequest(snoop);
        });
        return;
    }
    struct flush_t
    {
        cache::gcache_engine& e;
        ~flush_t() { e.deferred_trace_buffer().flush(); }
    } flush{engine_};
    // With cache state modelled the lines live in the engine, so it answers the snoop. During
    // reset neither this branch nor the next one runs, and the request goes back unanswered.
    if (reset_.cache_state_modelled && !reset_.in_reset) {
        if (!engine_.snoop_from_below(*snoop).isOK())
            snoop->setResponseFlags(snoop->responseFlags() | ACE::SnoopRequest::Error);
        return;
    }
    // Without modelled state there are no lines to give up, but the exclusive reservations kept by
    // the shadow still have to see the snoop.
    if (!reset_.cache_state_modelled && !reset_.in_reset) {
        cache::ns_addr_range_t range{snoop->first, snoop->last};
        // An inverted range, such as the 1 to 0 that monitorCleared builds, is replaced by the
        // engine's own form of an empty range before the shadow compares it.
        if (range.hi < range.lo)
            range = cache::ns_addr_range_t{cache::kEmptyRangeLo, cache::kEmptyRangeHi};
        shadow_->observeSnoop(range, snoop, nullptr);
    }
}

// Plain-function form of snoop delivery for the engine, with this object passed as the context. It
// does not test for an unbound port; the takes_snoops hook answers that question beforehand.
void CacheBaseCore::snoop_port(void* core, uint32_t i, ACE::SnoopRequest* request, bool debug)
{
    pvbusslave_t& port = static_cast<CacheBaseCore*>(core)->upstream_[i];
    if (debug)
        port.debugACESnoopRequest(request);
    else
        port.aceSnoopRequest(request);
}

// The address bounds are ignored and the port is told that its whole bus map is changing. More
// than needed may be decided again, but no old route within the bounds stays behind.
void CacheBaseCore::revoke_port(void* adapter, uint64_t, uint64_t)
{
    auto* a = static_cast<pvbusslave_t*>(adapter);
    if (!a->routerControl.allBusMapChanging.isUnbound())
        a->routerControl.allBusMapChanging();
}

// Ties the tag and data store's prefetch grants to trace activity, because an access made through
// a grant does not pass the engine's trace sources. Revocations from the store are sent to the
// upstream port that holds the grant.
void CacheBaseCore::hold_grants_while_traced()
{
    cache::TagAndDataRam& ram = engine_.ram();
    ram.revoke_prefetch = [this](uint32_t port, uint64_t token, uint64_t first, uint64_t last) {
        // A grant may name a port this cache does not have, or one whose master takes no
        // revocations, and there is nobody to tell in either case.
        if (port >= upstreamCount_ || upstream_[port].device.revokePrefetch.isUnbound())
            return;
        // The token is a RevokeTransaction pointer carried as an integer. The special value for
        // any page becomes null, so it must not be cast like the others.
        RevokeTransaction* page =
            token == cache::kAnyPageToken ? nullptr : reinterpret_cast<RevokeTransaction*>(token);
        upstream_[port].device.revokePrefetch(page, mn::range_t<uint64_t>{first, last});
    };
    // The lambda captures nothing, which lets it convert to a plain function pointer. The store it
    // acts on arrives as the first argument.
    auto hook = [](void* r, bool idle) { static_cast<cache::TagAndDataRam*>(r)->prevent_prefetch(idle); };
    sources_.cache_read_hit.set_activity_hook(&ram, hook);
    sources_.cache_write_hit.set_activity_hook(&ram, hook);
    sources_.entry_after_read.set_activity_hook(&ram, hook);
    sources_.entry_after_write.set_activity_hook(&ram, hook);
    sources_.entry_after_far_atomic.set_activity_hook(&ram, hook);
}

void CacheBaseCore::revoke_all_routing_decisions() { engine_.upstream().revoke_all_routing_decisions(); }

// Gathers the state scattered over this object, the reset logic and the engine into the one record
// that route_upstream reads. Call it before each decision, since the copies are not kept up to
// date in between.
void CacheBaseCore::sync_routing_state()
{
    routing_.enabled[0] = enabled_[0];
    routing_.enabled[1] = enabled_[1];
    routing_.cache_state_modelled = reset_.cache_state_modelled;
    routing_.in_reset = reset_.in_reset;
    routing_.transaction_seen = reset_.transaction_seen;
    routing_.reverify_on_next_remap = reset_.reverify_on_next_remap;
    routing_.is_inner = engine_.is_inner;
    const cache::downstream_routing_t& d = engine_.routing();
    routing_.window_lo = d.window_lo;
    routing_.window_hi = d.window_hi;
    routing_.operation_mask[0] = d.operation_mask[0];
    routing_.operation_mask[1] = d.operation_mask[1];
}

// Decides where an upstream request goes and returns either a downstream port or one of the
// special engine, abort and ignore values. The state is copied in first and the outcome copied
// back last, so the steps in between work on routing_ alone.
uint32_t CacheBaseCore::remap(int32_t u, RemapRequest& request)
{
    struct flush_t
    {
        cache::gcache_engine& e;
        ~flush_t() { e.deferred_trace_buffer().flush(); }
    } flush{engine_};
    sync_routing_state();
    cache::routing_request_t r;
    r.attributes = request.getAttributes();
    r.address = request.getAddress();
    r.is_read = request.isReadRequest();
    r.may_be_address_independent = request.permitsAddressIndependentDecision();
    // The range check comes first, so a port number outside the array counts as one that takes no
    // snoops instead of indexing past the end.
    r.port_takes_snoops = uint32_t(u) < upstreamCount_ && !upstream_[u].aceSnoopRequest.isUnbound();
    r.remap = &request;
    cache::routing_outputs_t out;
    out.shadow = shadow_.get();
    out.diagnostics = &trace_stream();
    out.name = getFullName();
    out.verbosity = cache::verbosity_level;
    out.engine = &engine_;
    out.trace = routing_reason_trace();
    // The first decision after modelling was switched on: one new discovery for every cache that did.
    out.reverify = [this] {
        // Several caches may ask for verification, yet a notification is sent only if a mark is
        // still pending when one of them gets here.
        if (verifier_->get()->takePending())
            BusMapSingleton::notify(Rebuild, nullptr);
    };
    const uint32_t result = cache::route_upstream(routing_, uint32_t(u), r, out);
    // Anything but the three special values is a downstream port, which means the request bypasses
    // the engine.
    const bool straight = result != cache::kRouteEngine && result != cache::kRouteAbort && result != cache::kRouteIgnore;
    // Tells the grant keeper about a bypassing route for a master that itself takes snoops while
    // this cache tracks no state.
    if (direct_ != nullptr && straight && r.port_takes_snoops && !reset_.cache_state_modelled)
        direct_->note_unwatched_caching_route();
    // Set by the routing step above. The declaration is made here, since the answer is known only
    // after the decision.
    if (r.address_independent)
        request.declareAddressIndependent();
    // Past the engine the memory below may grant its storage directly: nothing here holds a copy.
    // Into an engine that hands up the memory's grants, the engine decides page by page.
    if (straight || (result == cache::kRouteEngine && direct_ != nullptr))
        request.setSecondDecisionFlag();
    note_routing_outcome();
    return result;
}

// Copies back the two flags that routing may have changed, so the next sync_routing_state does not
// undo them, and counts the decision.
void CacheBaseCore::note_routing_outcome()
{
    reset_.transaction_seen = routing_.transaction_seen != 0;
    reset_.reverify_on_next_remap = routing_.reverify_on_next_remap != 0;
    ++decisions_;
}

// Sorts a read by what it carries, and the order of the tests matters. Later beats of an access
// already served come first, then far atomics and metadata operations, and after those plain data.
// Plain data is served whole if it has several beats, directly if it fits in one line, or line by
// line otherwise.
Tx_Result CacheBaseCore::read_pieces(int32_t index, ReadTransaction tx)
{
    // An empty attribute set takes the place of a null pointer, so the code below can use the
    // reference without testing it again.
    const MemoryAttributes none;
    const MemoryAttributes& attributes = tx.attributes != nullptr ? *tx.attributes : none;
    // A later beat of an access served whole at its first answers at once, before any copy is made.
    Tx_Result later;
    if (tx.access != nullptr && tx.access->beatsDone != 0 && tx.access->beatLog2 >= 0 &&
        attributes.payloadKind() == PayloadNone && answer_later_beat(tx.access, tx.address, false, later))
        return later;
    const cache::component_entry_state_t state = entry_state();
    const uint32_t kind = attributes.payloadKind();
    current_beat_t current(tx.access);
    bus_access_t* access = current.use;
    if (kind == PayloadFarAtomic && access != nullptr)
        return far_atomic_read(index, tx.address, *access, attributes);
    if (kind == PayloadMetaData && access != nullptr) {
        // The engine gets the attributes without bit 22 and the payload kind, while the caller's
        // attributes stay as they are.
        MemoryAttributes copy = attributes;
        copy.flags &= ~(1u << 22);
        copy.setPayloadKind(0);
        void* payload = access->userPayload != nullptr ? access->userPayload->payload : nullptr;
        // A metadata-only write: the operation travels in the access, its record (the byte length
        // whose granules it covers, and where the outcome goes) is the payload.
        auto* record = static_cast<metadata_write_payload_t*>(payload);
        cache::metadata_request_t m;
        m.operation = access->metaDataOp;
        // Without a record or an operation there is nothing to perform. The read aborts here,
        // before the record is written.
        if (record == nullptr || m.operation == nullptr)
            return Tx_Result::ABORT;
        // Longer than the engine's 64-byte element reads as no size, which the engine refuses
        // (never cut to 32 bits into a size it would take).
        m.size = record->length > 64 ? 0 : uint32_t(record->length);
        cache::metadata_access_t ma;
        ma.request = &m;
        ma.attributes = copy;
        ma.address = tx.address;
        // A result of WONTPREFETCH means that the real answer lies in the request. If that answer
        // is still zero, the operation counts as aborted.
        Tx_Result result = engine_.component_metadata_operation(state, uint32_t(index), &ma);
        // Passed below or merged, the operation answers in its request; served here, in the result.
        if (result == Tx_Result::WONTPREFETCH)
            result = m.result != 0 ? Tx_Result::fromRaw(m.result) : Tx_Result(Tx_Result::ABORT);
        // Filled in after the engine call for failures too, so a set performed mark says the
        // operation was tried, and the result field says how it ended.
        record->performed = 1;
        record->result = result.raw();
        return result;
    }
    if (access == nullptr)
        return Tx_Result::ABORT;
    // A differing pointer means the access has several beats or is past its first. A negative
    // beatLog2 keeps it off the whole-access path, and the one-beat copy is served below.
    if (access != tx.access && tx.access->beatLog2 >= 0) {
        // Has to come before whole_access, which writes user data and flags into the original. The
        // destructor of current would otherwise put the old values of the copy over them.
        current.serve_original();
        return whole_access(index, tx.address, tx.access, false, state, attributes);
    }
    const uint32_t lineLength = engine_.geometry().line_length;
    if (within_one_line(lineLength, tx.address, *access))
        return serve_one_line(access, [&] {
            cache::line_piece_t piece{tx.address, access, attributes};
            return engine_.component_read_line(state, uint32_t(index), &piece);
        });
    line_chunk_iterator it(lineLength, tx.address, access, &attributes);
    // A failing piece does not end a read: the remaining lines are still read and the results
    // combined. Writes differ, and stop at the first result above OK.
    for (; !it.done; it.next()) {
        cache::line_piece_t piece{it.piece_address, access, attributes};
        const Tx_Result r = engine_.component_read_line(state, uint32_t(index), &piece);
        // The pointer and the beat count are read from the record on each pass, so the answer goes
        // to the beats of the piece the iterator has set up.
        if (access->responses != nullptr)
            std::memset(access->responses, r.asResponseByte(), access->beatCount);
        it.combine(r);
    }
    return it.finish();
}

// Serves one atomic operation whose description travels as the payload of the access. A missing
// payload or request aborts before any monitor is touched.
Tx_Result CacheBaseCore::far_atomic_read(int32_t index, uint64_t address, const bus_access_t& access,
                                         const MemoryAttributes& attributes)
{
    const cache::component_entry_state_t state = entry_state();
    cache::far_atomic_access_t fa;
    if (access.userPayload != nullptr)
        fa.request = static_cast<far_atomic::far_atomic_request_t*>(access.userPayload->payload);
    if (fa.request == nullptr)
        return Tx_Result::ABORT;
    far_atomic::store_attributes(fa.attributes, attributes, 0, 1u << 22, MemoryAttributes::kPayloadKindMask);
    fa.address = address;
    const uint32_t code = attributes.addressSpaceCode();
    // Address-space codes 1 and 3 use the second enable flag and the other codes the first. The
    // reservations are cleared before the operation runs, whichever way it is then served.
    if (enabled_[(code == 1 || code == 3) ? 1 : 0])
        shadow_->clearMonitorsForFarAtomic(ExclusiveMonitor::MasterRecord::of(attributes), address, fa.request->size);
    Tx_Result early;
    // An early result counts only if the engine reports that it served the operation below.
    // Otherwise the ordinary path runs as if nothing had been tried.
    if (early_far_atomics_ && engine_.serve_far_atomic_below(state, uint32_t(index), &fa, early)) {
        ++early_far_atomics_served_;
        return early;
    }
    return engine_.component_far_atomic(state, uint32_t(index), &fa);
}

// The slave in front hands a multi-beat access over one beat at a time, but a line must be one
// engine request: a snoop that takes the line from its holder (a ReadUnique invalidating a dirty
// copy) hands the whole line over once, and the beats after the first would find it gone; a write
// of a line in eight pieces is also eight requests below. The first beat carries every beat's bytes;
// the later beats of the same access answer with that first call's result.
bool CacheBaseCore::answer_later_beat(const bus_access_t* original, uint64_t address, bool write, Tx_Result& result)
{
    const uint64_t beatBytes = original->beatBytes();
    // A record matches only if the access pointer, direction, beat count and address all agree.
    // For an access that began at 0x1000 with 8-byte beats and has 3 beats done, the expected
    // address is 0x1018.
    for (auto it = served_.begin(); it != served_.end(); ++it) {
        if (it->access != original || it->write != write || it->beats != original->beatCount ||
            it->first_address + uint64_t(original->beatsDone) * beatBytes != address)
            continue;
        result = it->result;
        // With 8 beats and 7 done, this is the last one and the record has no further use. Erasing
        // invalidates the iterator, which is why the function returns straight afterwards.
        if (original->beatsDone + 1 == original->beatCount)
            served_.erase(it);
        return true;
    }
    return false;
}

// Sends an access through the engine line by line without filling in beat responses. Callers pass
// a record whose response array is null and settle the per-beat answers themselves.
Tx_Result CacheBaseCore::serve_lines(int32_t index, uint64_t address, bus_access_t* access, bool write,
                                     const cache::component_entry_state_t& state,
                                     const MemoryAttributes& attributes)
{
    const uint32_t lineLength = engine_.geometry().line_length;
    // With 64-byte lines, 64 bytes at 0x1000 take this path, while the same length at 0x1020 ends
    // at 0x105F in the next line and goes to the iterator.
    if (within_one_line(lineLength, address, *access))
        return serve_one_line(
            access,
            [&] {
                cache::line_piece_t piece{address, access, attributes};
                return write ? engine_.component_write_line(state, uint32_t(index), &piece)
                             : engine_.component_read_line(state, uint32_t(index), &piece);
            },
            false);
    line_chunk_iterator it(lineLength, address, access, &attributes);
    for (; !it.done; it.next()) {
        cache::line_piece_t piece{it.piece_address, access, attributes};
        it.combine(write ? engine_.component_write_line(state, uint32_t(index), &piece)
                         : engine_.component_read_line(state, uint32_t(index), &piece));
        // Tested after combining, so the failure is part of the returned result. The lines after
        // the failing one are not written.
        if (write && it.result.raw() > Tx_Result(Tx_Result::OK).raw())
            break;
    }
    return it.finish();
}

// Serves all beats at the first one and remembers the result for those that follow. It needs the
// caller's own record, since the record's address identifies the access when the later beats
// arrive.
Tx_Result CacheBaseCore::whole_access(int32_t index, uint64_t address, bus_access_t* original, bool write,
                                      const cache::component_entry_state_t& state,
                                      const MemoryAttributes& attributes)
{
    auto serve = [&](bus_access_t* access) { return serve_lines(index, address, access, write, state, attributes); };
    if (original->beatsDone != 0) {
        Tx_Result result;
        if (answer_later_beat(original, address, write, result))
            return result;
        // A later beat of an access not begun here (or begun before a reset): served on its own.
        current_beat_t current(original);
        return serve(current.use);
    }
    // A new access may sit at the same address as an abandoned one. Its old records are removed so
    // that they cannot answer the new access's beats.
    for (auto it = served_.begin(); it != served_.end();)
        it = it->access == original ? served_.erase(it) : it + 1;
    // The copy keeps the full beat count, so one call covers all the bytes, and the original's
    // beat position stays as the slave set it.
    bus_access_t whole = *original;
    whole.beatsDone = 0;
    whole.responses = nullptr;
    const Tx_Result result = serve(&whole);
    original->userData = whole.userData;
    original->flags = whole.flags;
    // Only accesses whose beats are still being handed over are kept; a caller that stopped early
    // leaves a record behind, so the oldest go once there are more than a few.
    if (served_.size() >= kServedKept)
        served_.erase(served_.begin());
    // Failures are remembered as well, so the later beats report the same result as the first
    // without trying again.
    served_.push_back({original, address, original->beatCount, write, result});
    return result;
}

// Follows the order of read_pieces for plain data, without separate branches for far atomics and
// metadata, and gives up at the first piece whose result is above OK.
Tx_Result CacheBaseCore::write_pieces(int32_t index, WriteTransaction tx)
{
    const MemoryAttributes none;
    const MemoryAttributes& attributes = tx.attributes != nullptr ? *tx.attributes : none;
    Tx_Result later;
    if (tx.access != nullptr && tx.access->beatsDone != 0 && tx.access->beatLog2 >= 0 &&
        attributes.payloadKind() == PayloadNone && answer_later_beat(tx.access, tx.address, true, later))
        return later;
    const cache::component_entry_state_t state = entry_state();
    current_beat_t current(tx.access);
    bus_access_t* access = current.use;
    if (access == nullptr)
        return Tx_Result::ABORT;
    if (access != tx.access && tx.access->beatLog2 >= 0) {
        // As for reads, the copy is dropped first so that its old user data and flags do not
        // replace what whole_access stores in the original.
        current.serve_original();
        return whole_access(index, tx.address, tx.access, true, state, attributes);
    }
    const uint32_t lineLength = engine_.geometry().line_length;
    if (within_one_line(lineLength, tx.address, *access))
        return serve_one_line(access, [&] {
            cache::line_piece_t piece{tx.address, access, attributes};
            return engine_.component_write_line(state, uint32_t(index), &piece);
        });
    line_chunk_iterator it(lineLength, tx.address, access, &attributes);
    for (; !it.done; it.next()) {
        cache::line_piece_t piece{it.piece_address, access, attributes};
        const Tx_Result r = engine_.component_write_line(state, uint32_t(index), &piece);
        if (access->responses != nullptr)
            std::memset(access->responses, r.asResponseByte(), access->beatCount);
        it.combine(r);
        // The failing piece has answered its own beats and is already combined. The pieces after
        // it are left unwritten.
        if (it.result.raw() > Tx_Result(Tx_Result::OK).raw())
            break;
    }
    return it.finish();
}

namespace {
// Declared first in the entry points, so it is destroyed last and flushes what the rest of the
// call recorded, including on early returns.
struct flush_on_exit_t
{
    cache::gcache_engine& e;
    ~flush_on_exit_t() { e.flush_deferred_trace(); }
};
} // namespace

// Turns on grants taken from the memory below. Once direct_ is set, reads and writes pass through
// the grant checks in past_direct_grants, and remap also marks requests routed into the engine for
// a second decision.
void CacheBaseCore::enable_direct_grants()
{
    auto probe = [this](bool forRead, const MemoryAttributes& attributes, uint64_t address, DMIDescriptor& grant) {
        // Asks the engine which downstream port serves the address. No valid port or no generator
        // means no grant, and the access can still be served in the ordinary way.
        const uint32_t j = engine_.routing().port_of(address);
        if (j >= downstreamCount_ || downstream_[j].generator == nullptr)
            return false;
        access_head_t head;
        return downstream_[j].generator->acquireDMI(forRead, &attributes, &head, address, &grant);
    };
    // Passes a withdrawn grant up to the port that got it, unless that port is out of range or
    // takes no revocations.
    auto revoke = [this](uint32_t port, RevokeTransaction* token, uint64_t first, uint64_t last) {
        if (port < upstreamCount_ && !upstream_[port].device.revokePrefetch.isUnbound())
            upstream_[port].device.revokePrefetch(token, mn::range_t<uint64_t>{first, last});
    };
    direct_.reset(new cache::direct_grants_t(probe, revoke));
    // Each port's own fill grants hear of revocations first and pass them on.
    for (const auto& port : enginePorts_)
        port->fill_grants().chain(direct_.get());
    sources_.cache_read_hit.set_activity_hook(this, &CacheBaseCore::on_line_source_activity);
    sources_.cache_write_hit.set_activity_hook(this, &CacheBaseCore::on_line_source_activity);
    sources_.entry_after_read.set_activity_hook(this, &CacheBaseCore::on_line_source_activity);
    sources_.entry_after_write.set_activity_hook(this, &CacheBaseCore::on_line_source_activity);
    sources_.entry_after_far_atomic.set_activity_hook(this, &CacheBaseCore::on_line_source_activity);
}

void CacheBaseCore::on_line_source_activity(void* core, bool idle)
{
    auto* self = static_cast<CacheBaseCore*>(core);
    // The hook reports idle, and grants are withheld for the opposite: an active source gives
    // withhold(true), so traced accesses keep coming through the engine.
    if (self->direct_ != nullptr)
        self->direct_->withhold(!idle);
}

bool CacheBaseCore::serve_direct_probe(int32_t index, uint64_t address, bus_access_t* access,
                                       const MemoryAttributes* attributes, bool write)
{
    // A reset in progress answers through the engine, which refuses what it must.
    if (access == nullptr || attributes == nullptr || reset_.in_reset ||
        !cache::direct_grants_t::is_grant_probe(*access, *attributes))
        return false;
    // Relies on past_direct_grants having checked that direct_ is set. A false answer sends the
    // access on to be served normally.
    return direct_->serve_probe(uint32_t(index), address, write, *access, *attributes);
}

// Shared front of read and write. Without direct grants it adds nothing but the call; with them, a
// probe may be answered here and the engine not asked at all.
template <class Tx, class Serve>
Tx_Result CacheBaseCore::past_direct_grants(int32_t index, Tx tx, bool write, Serve serve)
{
    if (direct_ == nullptr)
        return serve(index, tx);
    if (serve_direct_probe(index, tx.address, tx.access, tx.attributes, write))
        return Tx_Result::OK;
    // The guard is a named object so that it lasts until the served result is ready. As an unnamed
    // temporary it would be gone before the access ran.
    const cache::direct_grants_t::guard_t guard = watch_direct_grants(index, tx.address, tx.access, tx.attributes, write);
    return serve(index, tx);
}

Tx_Result CacheBaseCore::read(int32_t index, ReadTransaction tx)
{
    return past_direct_grants(index, tx, false, [this](int32_t i, ReadTransaction t) { return read_served(i, t); });
}

Tx_Result CacheBaseCore::read_served(int32_t index, ReadTransaction tx)
{
    // Stands ahead of the shortcuts below, so accesses that skip read_pieces still have their
    // trace flushed.
    flush_on_exit_t flush{engine_};
    // The commonest read, one plain beat inside one line: read_pieces would make it one piece with
    // nothing to do before or after, so it goes to the engine without passing read_pieces' cases.
    bus_access_t* const access = tx.access;
    if (tx.attributes != nullptr && tx.attributes->payloadKind() == PayloadNone && access != nullptr &&
        access->beatCount == 1 && access->beatsDone == 0 &&
        within_one_line(engine_.geometry().line_length, tx.address, *access)) {
        const cache::component_entry_state_t state = entry_state();
        return serve_one_line(access, [&] {
            cache::line_piece_t piece{tx.address, access, *tx.attributes};
            return engine_.component_read_line(state, uint32_t(index), &piece);
        });
    }
    // A far atomic of one beat takes none of read_pieces' steps before its own.
    if (tx.attributes != nullptr && tx.attributes->payloadKind() == PayloadFarAtomic && access != nullptr &&
        access->beatCount <= 1 && access->beatsDone == 0)
        return far_atomic_read(index, tx.address, *access, *tx.attributes);
    return read_pieces(index, tx);
}

Tx_Result CacheBaseCore::write(int32_t index, WriteTransaction tx)
{
    return past_direct_grants(index, tx, true, [this](int32_t i, WriteTransaction t) { return write_served(i, t); });
}

Tx_Result CacheBaseCore::write_served(int32_t index, WriteTransaction tx)
{
    flush_on_exit_t flush{engine_};
    return write_pieces(index, tx);
}

// Serves what is left of an access in one call, for a slave that hands it over complete. It leaves
// no record in served_, since no later beats are to follow.
Tx_Result CacheBaseCore::serve_whole(int32_t index, uint64_t address, bus_access_t* original, bool write,
                                     const MemoryAttributes* given)
{
    const MemoryAttributes none;
    const MemoryAttributes& attributes = given != nullptr ? *given : none;
    // A null access, a negative beatLog2 or any payload falls back to single beats, each taking
    // the ordinary path through read_pieces or write_pieces.
    if (original == nullptr || original->beatLog2 < 0 || attributes.payloadKind() != PayloadNone) {
        // Requests riding along are served beat by beat, as the slave would hand them over.
        if (write)
            return beatByBeat(WriteTransaction(address, original, given),
                              [&](WriteTransaction beat) { return write_pieces(index, beat); });
        return beatByBeat(ReadTransaction(address, original, given),
                          [&](ReadTransaction beat) { return read_pieces(index, beat); });
    }
    const cache::component_entry_state_t state = entry_state();
    // A record kept for an earlier access in the same place must not answer for this one.
    for (auto it = served_.begin(); it != served_.end();)
        it = it->access == original ? served_.erase(it) : it + 1;
    // The beats from the current one on as one access; the slave completes them with the answer.
    bus_access_t whole = *original;
    // An access of 8 beats with 2 done is served as 6 beats, starting at the address given for the
    // current one.
    whole.beatCount = original->beatCount - original->beatsDone;
    whole.beatsDone = 0;
    whole.responses = nullptr;
    const Tx_Result result = serve_lines(index, address, &whole, write, state, attributes);
    // The work was done on a copy, so the user data and flags the engine left there are carried
    // over to the caller's record.
    original->userData = whole.userData;
    original->flags = whole.flags;
    return result;
}

// Goes straight to the engine path without the grant probe and guard that read uses.
Tx_Result CacheBaseCore::readWhole(int32_t index, ReadTransaction tx)
{
    flush_on_exit_t flush{engine_};
    return serve_whole(index, tx.address, tx.access, false, tx.attributes);
}

Tx_Result CacheBaseCore::writeWhole(int32_t index, WriteTransaction tx)
{
    flush_on_exit_t flush{engine_};
    return serve_whole(index, tx.address, tx.access, true, tx.attributes);
}

Tx_Result CacheBaseCore::debugReadWhole(int32_t index, ReadTransaction tx)
{
    flush_on_exit_t flush{engine_};
    // The operation is set in the caller's record before serving, since the copies made further
    // down take it from there. It stays set after the call.
    if (tx.access != nullptr)
        tx.access->operation = ACE::DebugRead;
    return serve_whole(index, tx.address, tx.access, false, tx.attributes);
}

Tx_Result CacheBaseCore::debugWriteWhole(int32_t index, WriteTransaction tx)
{
    flush_on_exit_t flush{engine_};
    if (tx.access != nullptr)
        tx.access->operation = ACE::DebugWrite;
    return serve_whole(index, tx.address, tx.access, true, tx.attributes);
}

Tx_Result CacheBaseCore::debugRead(int32_t index, ReadTransaction tx)
{
    flush_on_exit_t flush{engine_};
    // Must precede read_pieces, whose one-beat copy is taken from this record and would otherwise
    // carry the old operation.
    if (tx.access != nullptr)
        tx.access->operation = ACE::DebugRead;
    return read_pieces(index, tx);
}

Tx_Result CacheBaseCore::debugWrite(int32_t index, WriteTransaction tx)
{
    flush_on_exit_t flush{engine_};
    if (tx.access != nullptr)
        tx.access->operation = ACE::DebugWrite;
    return write_pieces(index, tx);
}

// Excludes a downstream port from DVM traffic in two places: the flag keeps it out of rediscovery,
// and the mask bit keeps messages from being sent to it. Port 1 sets bit 17. Ports from 16 up have
// no arc bit, so they get the flag alone.
void CacheBaseCore::mark_no_dvm_downstream(uint32_t j)
{
    if (j < downstreamCount_)
        no_dvm_downstream_[j] = true;
    if (j < 16)
        no_dvm_arc_mask_ |= 1u << (j + 16);
}

// Repeats discovery on the ports that are not marked, with the same arc bits the constructor used,
// so each port keeps its identity among the DVM nodes.
void CacheBaseCore::rediscover_dvm_nodes()
{
    flush_on_exit_t flush{engine_};
    for (uint32_t i = 0; i < upstreamCount_; ++i)
        if (!no_dvm_upstream_[i])
            discover_upstream_ports(&upstream_[i], int32_t(i), i < 16 ? 1u << i : 0u);
    for (uint32_t j = 0; j < downstreamCount_; ++j)
        if (!no_dvm_downstream_[j])
            discover_downstream_ports(&downstream_[j], int32_t(j), j < 16 ? 1u << (j + 16) : 0u);
}

// Works out which arcs a DVM message may travel on and leaves the answer in sendMask. In reset the
// mask is cleared as well as an error returned, so a mask from an earlier message cannot be
// reused.
DVM::error_response_t CacheBaseCore::handleMessage(DVMNode*, int32_t arc, DVM::Message* message)
{
    flush_on_exit_t flush{engine_};
    if (reset_.in_reset) {
        if (cache::verbosity_level >= 1)
            error_stream() << "Cache contents: Received a Distributed Virtual Memory (DVM) message whilst cache is "
                              "held in reset.\nThis could deadlock the hardware.  Message is:-\n    "
                           << static_cast<const void*>(message) << "\n";
        sendMask = 0;
        return DVM::error;
    }
    const uint32_t a = uint32_t(arc);
    bool fromUpstream = true;
    // An arc is one bit, and positions below 16 are upstream. Arc 0x4 has 2 trailing zeros and
    // came from above, while 0x20000 has 17 and came from below. Arc 0 is kept out of the count,
    // whose result is undefined for zero, and is treated as upstream.
    if ((a & 1u) == 0 && a != 0)
        fromUpstream = __builtin_ctz(a) < 16;
    // A message from above may go to all arcs, one from below only to the 16 upstream ones. If
    // downstream port 1 is marked, a message from above gets the mask 0xFFFDFFFF.
    const uint32_t candidates = fromUpstream ? 0xFFFFFFFFu : 0xFFFFu;
    // Upstream ports refusing DVM messages come with the configuration hooks; none yet.
    sendMask = candidates & ~no_dvm_arc_mask_;
    return DVM::ok;
}

void CacheBaseCore::on_reset_in(mn::Signal::State state)
{
    // A reset change may itself record trace events, so the flush covers this signal handler as it
    // does the accesses.
    flush_on_exit_t flush{engine_};
    reset_.on_reset_in(uint32_t(state));
}

void CacheBaseCore::simulation_reset(int level)
{
    flush_on_exit_t flush{engine_};
    reset_.simulation_reset(uint32_t(level));
}

void CacheBaseCore::control_init()
{
    flush_on_exit_t flush{engine_};
    // Connected before init runs, so hazards reported during initialisation already reach the
    // component's messages. The two arguments change places on the way.
    engine_.hazard_checker().on_configure([this](int32_t severity, const std::string& text) { message(text, severity); });
    init();
}

// Gives routing a callback for its reasons, or an empty function if none of the three sources is
// enabled. The check is made afresh for each decision, so a source enabled later takes effect at
// the next remap.
std::function<void(const char*, const std::string&)> CacheBaseCore::routing_reason_trace()
{
    if (!sources_.remap_abort.isEnabled() && !sources_.remap_ignore.isEnabled() && !sources_.remap_route.isEnabled())
        return {};
    // The reasons come as "REMAP_ABORT", "REMAP_IGNORE" and "REMAP_ROUTE".
    return [this](const char* source, const std::string& text) {
        cache::routing_source_t& s = source[6] == 'A'   ? sources_.remap_abort
                                     : source[6] == 'I' ? sources_.remap_ignore
                                                        : sources_.remap_route;
        s.fire(text.c_str());
    };
}

} // namespace pv
