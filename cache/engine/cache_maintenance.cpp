// The cache component's "maintenance" port: the content operations handed to the engine, and the
// configuration hooks (lock-down, inner/outer, enables, state modelling, per-port snoop and DVM
// enables, re-sizing, shareability policies).
#include "cache/engine/cache_base.h"
#include "cache/engine/promote_non_shared.h"
#include "cache/engine/request.h"
#include "cache/engine/verbosity.h"

#include <ostream>

namespace pv {

namespace {

constexpr const char* kNote = "           (NOTE that this might be part of a clean-and-invalidate but the cache can't tell.)\n\n";
// The text handed to the engine by both forms of invalidate by address.
constexpr const char* kDirtyByAddress = "Invalidate by address (from local core) hit dirty line";

// Flushes the deferred trace when the scope ends, so early returns are covered as well as the
// normal path.
struct flush_on_return_t
{
    cache::gcache_engine& engine;
    ~flush_on_return_t() { engine.deferred_trace_buffer().flush(); }
};

// The two overloads let the binding macros below write code_of for both argument types: a
// non-secure flag becomes 1 or 0, and a space keeps its numeric value.
uint8_t code_of(bool nonSecure) { return nonSecure ? 1 : 0; }
uint8_t code_of(PASpace_t space) { return uint8_t(space); }

} // namespace

PVCacheMaintenance::PVCacheMaintenance()
{
    // Equals the number of addBehaviour calls that follow; a new behaviour needs the count raised,
    // a call here and a binding in bind_maintenance_port.
    reserveBehaviours(33);
    addBehaviour("clean_all", &clean_all);
    addBehaviour("clean_by_addr", &clean_by_addr);
    addBehaviour("clean_by_addr_by_pas", &clean_by_addr_by_pas);
    addBehaviour("clean_by_set_way", &clean_by_set_way);
    addBehaviour("clean_by_set_way_by_pas", &clean_by_set_way_by_pas);
    addBehaviour("invalidate_all", &invalidate_all);
    addBehaviour("clean_and_invalidate_all", &clean_and_invalidate_all);
    addBehaviour("invalidate_by_addr", &invalidate_by_addr);
    addBehaviour("invalidate_by_addr_by_pas", &invalidate_by_addr_by_pas);
    addBehaviour("clean_and_invalidate_by_addr", &clean_and_invalidate_by_addr);
    addBehaviour("clean_and_invalidate_by_addr_by_pas", &clean_and_invalidate_by_addr_by_pas);
    addBehaviour("invalidate_by_addr_if_clean", &invalidate_by_addr_if_clean);
    addBehaviour("invalidate_by_addr_if_clean_by_pas", &invalidate_by_addr_if_clean_by_pas);
    addBehaviour("invalidate_by_set_way", &invalidate_by_set_way);
    addBehaviour("invalidate_by_set_way_by_pas", &invalidate_by_set_way_by_pas);
    addBehaviour("clean_and_invalidate_by_set_way", &clean_and_invalidate_by_set_way);
    addBehaviour("clean_and_invalidate_by_set_way_by_pas", &clean_and_invalidate_by_set_way_by_pas);
    addBehaviour("preload", &preload);
    addBehaviour("find_in_cache", &find_in_cache);
    addBehaviour("setLockDown", &setLockDown);
    addBehaviour("getLockDown", &getLockDown);
    addBehaviour("setIsInner", &setIsInner);
    addBehaviour("getEnabled", &getEnabled);
    addBehaviour("setEnabled", &setEnabled);
    addBehaviour("setCacheStateModelled", &setCacheStateModelled);
    addBehaviour("getCacheStateModelled", &getCacheStateModelled);
    addBehaviour("enableUpstreamAcceptsSnoopRequests", &enableUpstreamAcceptsSnoopRequests);
    addBehaviour("enableUpstreamAcceptsDVM", &enableUpstreamAcceptsDVM);
    addBehaviour("enableLocalDVMMessageProcessing", &enableLocalDVMMessageProcessing);
    addBehaviour("cacheSizeOverride", &cacheSizeOverride);
    addBehaviour("setBitmapOfUpstreamPortsThatTreatNonSharedAsShared", &setBitmapOfUpstreamPortsThatTreatNonSharedAsShared);
    addBehaviour("setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared",
                 &setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared);
    addBehaviour("setNoDistinctionBetweenIshAndOsh", &setNoDistinctionBetweenIshAndOsh);
}

PVCacheMaintenance::~PVCacheMaintenance() { disconnectAll(); }

// Connects each behaviour of the port to this component. The lambdas capture nothing and get the
// component back as a void pointer. That pointer was made from a CacheBaseCore pointer, so the
// cast back to the same type is exact; a derived class's pointer passed this way could point
// elsewhere.
void CacheBaseCore::bind_maintenance_port()
{
    using C = CacheBaseCore;
    PVCacheMaintenance& p = maintenance_;
    p.clean_all.bindBehaviour(this, &C::clean_all);
    p.invalidate_all.bindBehaviour(this, &C::invalidate_all);
    p.clean_and_invalidate_all.bindBehaviour(this, &C::clean_and_invalidate_all);
    // The plain and "_by_pas" forms of one operation share its member; the plain form's flag is
    // the non-secure code.
#define KT_MAINTENANCE_ADDRESS_PAIR(name)                                                                    \
    p.name.bindFunction(this, [](void* c, uint64_t a, bool ns) { static_cast<C*>(c)->name(a, code_of(ns)); }); \
    p.name##_by_pas.bindFunction(this,                                                                       \
                                 [](void* c, uint64_t a, PASpace_t s) { static_cast<C*>(c)->name(a, code_of(s)); });
// Same scheme as the address pair, with set and way in place of the address. The name is used for
// the port's member and the component's method alike, so the two must be spelled the same.
#define KT_MAINTENANCE_SET_WAY_PAIR(name)                                                                       \
    p.name.bindFunction(this, [](void* c, uint32_t set, uint32_t way, bool ns) {                               \
        static_cast<C*>(c)->name(set, way, code_of(ns));                                                        \
    });                                                                                                          \
    p.name##_by_pas.bindFunction(this, [](void* c, uint32_t set, uint32_t way, PASpace_t s) {                  \
        static_cast<C*>(c)->name(set, way, code_of(s));                                                         \
    });
    // Each use binds two behaviours: this one binds clean_by_addr and clean_by_addr_by_pas, both
    // ending in the component's clean_by_addr with a space code.
    KT_MAINTENANCE_ADDRESS_PAIR(clean_by_addr)
    KT_MAINTENANCE_ADDRESS_PAIR(invalidate_by_addr)
    KT_MAINTENANCE_ADDRESS_PAIR(clean_and_invalidate_by_addr)
    KT_MAINTENANCE_ADDRESS_PAIR(invalidate_by_addr_if_clean)
    KT_MAINTENANCE_SET_WAY_PAIR(clean_by_set_way)
    KT_MAINTENANCE_SET_WAY_PAIR(invalidate_by_set_way)
    KT_MAINTENANCE_SET_WAY_PAIR(clean_and_invalidate_by_set_way)
#undef KT_MAINTENANCE_ADDRESS_PAIR
#undef KT_MAINTENANCE_SET_WAY_PAIR
    // The hooks are virtual: a derived component's replacement answers without a new binding.
    p.preload.bindFunction(this, [](void* c, const MemoryAttributes& a, uint64_t address, bool unique, uint64_t& v) {
        return static_cast<C*>(c)->preload(a, address, unique, v);
    });
    p.find_in_cache.bindFunction(
        this, [](void* c, const MemoryAttributes& a, uint64_t address) { return static_cast<C*>(c)->find_in_cache(a, address); });
    p.setLockDown.bindFunction(this, [](void* c, uint32_t m) { static_cast<C*>(c)->setLockDown(m); });
    p.getLockDown.bindFunction(this, [](void* c) { return static_cast<C*>(c)->getLockDown(); });
    p.setIsInner.bindFunction(this, [](void* c, bool inner) { static_cast<C*>(c)->setIsInner(inner); });
    p.getEnabled.bindFunction(this, [](void* c, bool ns) {
        C* cache = static_cast<C*>(c);
        // The guard sits in the lambda, so the flush happens whichever override of getEnabled
        // answers, and the override need not do it. A direct call to getEnabled does not pass
        // through here.
        flush_on_return_t flush{cache->engine()};
        return cache->getEnabled(ns ? 1 : 0);
    });
    p.setEnabled.bindFunction(this, [](void* c, bool on, bool ns) { static_cast<C*>(c)->setEnabled(on, ns ? 1 : 0); });
    p.setCacheStateModelled.bindFunction(this, [](void* c, bool on) { static_cast<C*>(c)->setCacheStateModelled(on); });
    p.getCacheStateModelled.bindFunction(this, [](void* c) {
        C* cache = static_cast<C*>(c);
        // As for getEnabled, the flush follows the read and does not depend on the override.
        flush_on_return_t flush{cache->engine()};
        return cache->getCacheStateModelled();
    });
    p.enableUpstreamAcceptsSnoopRequests.bindFunction(
        this, [](void* c, uint32_t port, bool on) { static_cast<C*>(c)->enableUpstreamAcceptsSnoopRequests(port, on); });
    p.enableUpstreamAcceptsDVM.bindFunction(
        this, [](void* c, uint32_t port, bool on) { static_cast<C*>(c)->enableUpstreamAcceptsDVM(port, on); });
    p.enableLocalDVMMessageProcessing.bindFunction(
        this, [](void* c, bool on) { static_cast<C*>(c)->enableLocalDVMMessageProcessing(on); });
    p.cacheSizeOverride.bindFunction(this, [](void* c, uint32_t line, uint32_t sets, uint32_t ways) {
        static_cast<C*>(c)->cacheSizeOverride(line, sets, ways);
    });
    p.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared.bindFunction(
        this, [](void* c, uint64_t m) { static_cast<C*>(c)->setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(m); });
    p.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared.bindFunction(this, [](void* c, uint64_t m) {
        static_cast<C*>(c)->setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(m);
    });
    p.setNoDistinctionBetweenIshAndOsh.bindFunction(
        this, [](void* c, bool on) { static_cast<C*>(c)->setNoDistinctionBetweenIshAndOsh(on); });
    // Publishing comes after the bindings, so whoever finds the port finds it fully connected.
    publishPort("maintenance", &maintenance_);
}

// The common gate for the maintenance operations, apart from invalidate_all. In reset the
// operation is dropped; otherwise it runs only if cache state is modelled. Both callables run
// before this returns, so the callers' lambdas may capture their arguments by reference. The trace
// an operation leaves behind is flushed on the way out.
template <class Error, class Operation>
void CacheBaseCore::maintain(Error&& error, Operation&& operation)
{
    flush_on_return_t flush{engine_};
    // Reset is tested before state modelling, so a request during reset is reported even by a
    // cache that models no state.
    if (reset_.in_reset) {
        // Verbosity decides only whether the message appears; the operation is dropped either way.
        // The callable continues the sentence after the cache's name, which is why the messages
        // start with a space.
        if (cache::verbosity_level >= 1) {
            std::ostream& out = error_stream();
            out << "\n\n*** ERROR: Cache " << engine_.name();
            error(out);
            out.flush();
        }
        return;
    }
    if (reset_.cache_state_modelled)
        operation();
}

namespace {

// Packs address and space into the tagged form that the printer takes.
void print_address(std::ostream& out, uint64_t address, uint8_t space)
{
    cache::print_ns_addr(out, cache::make_ns_addr(address, space));
}

} // namespace

void CacheBaseCore::clean_all()
{
    // The last argument is what separates this from clean_and_invalidate_all: false leaves the
    // cleaned entries in place, true invalidates them as well.
    maintain([](std::ostream& out) { out << " received a 'clean all request' whilst it was in reset!\n\n"; },
             [this] { engine_.clean_all_entries(2, false); });
}

// Passes through the same gate as clean_all, so in reset, or without modelled state, no entry is
// touched.
void CacheBaseCore::clean_and_invalidate_all()
{
    maintain(
        [](std::ostream& out) {
            out << " received an 'clean-and-invalidate-all' whilst it was in reset! This implies that the core is not\n"
                << "in reset whilst the cache is?" << std::endl;
        },
        [this] { engine_.clean_all_entries(2, true); });
}

// Does not go through maintain, so it also works while the cache is in reset and prints no error
// for it. Without modelled state it does nothing, not even counting the operation.
void CacheBaseCore::invalidate_all()
{
    flush_on_return_t flush{engine_};
    if (!reset_.cache_state_modelled)
        return;
    // The count and the observer's notice come before the engine's work, so an observer hears of
    // the operation before its effects on the entries.
    ++engine_.stats().invalidate_all_operations;
    if (engine_.observer != nullptr)
        engine_.observer->invalidate_all_operation(2);
    // The text goes with the call for the case where dirty lines, whose data has not been written
    // back, are present.
    engine_.invalidate_all_entries(
        2, "Invalidate all cache maintenance operation received whilst dirty lines exist in the cache");
}

// The engine takes address and space separately here, while the invalidate forms pack them into
// one tagged address first. The closing false means clean without invalidating.
void CacheBaseCore::clean_by_addr(uint64_t address, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received a 'clean all by addr' ";
            print_address(out, address, space);
            out << " whilst it was in reset!\n" << kNote;
        },
        [&] { engine_.clean_by_address(address, space, false); });
}

// The same engine call as clean_by_addr with true at the end, so the line is also invalidated once
// it has been cleaned.
void CacheBaseCore::clean_and_invalidate_by_addr(uint64_t address, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received an 'clean-and-invalidate-by-address' ";
            print_address(out, address, space);
            out << " whilst it was in reset!\n\n";
        },
        [&] { engine_.clean_by_address(address, space, true); });
}

// Nothing is cleaned first, so dirty data in the line is not written back by this request;
// kDirtyByAddress is the text for that case. The closing false asks for the invalidation whether
// or not the line is clean.
void CacheBaseCore::invalidate_by_addr(uint64_t address, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received an 'invalidate-by-address' ";
            print_address(out, address, space);
            out << " whilst it was in reset!\n" << kNote;
        },
        [&] { engine_.invalidate_by_address(cache::make_ns_addr(address, space), kDirtyByAddress, false); });
}

// Differs from invalidate_by_addr only in the closing true, which limits the invalidation to a
// clean line.
void CacheBaseCore::invalidate_by_addr_if_clean(uint64_t address, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received an 'invalidate-by-address-if-clean' ";
            print_address(out, address, space);
            out << " whilst it was in reset!\n" << kNote;
        },
        [&] { engine_.invalidate_by_address(cache::make_ns_addr(address, space), kDirtyByAddress, true); });
}

// Addresses one entry by position. The space code travels along to the engine, so the plain and
// by-space forms both end in this call.
void CacheBaseCore::clean_by_set_way(uint32_t set, uint32_t way, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received a 'clean all by set-way' set = " << set << ", way = " << way << " whilst it was in reset!\n"
                << kNote;
        },
        [&] { engine_.clean_by_set_way(set, way, space, false); });
}

// Shares the engine's clean_by_set_way with the plain clean; true adds the invalidation.
void CacheBaseCore::clean_and_invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received an 'clean-and-invalidate-by-set-way' set = " << set << ", way = " << way
                << " whilst it was in reset!\n"
                << kNote;
        },
        [&] { engine_.clean_by_set_way(set, way, space, true); });
}

// Uses the engine's separate invalidate call, not the clean one, so no write-back is asked for.
void CacheBaseCore::invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t space)
{
    maintain(
        [&](std::ostream& out) {
            out << " received an 'invalidate-by-set-way' set = " << set << ", way = " << way
                << " whilst it was in reset!\n"
                << kNote;
        },
        [&] { engine_.invalidate_by_set_way(set, way, space); });
}

// Has three outcomes: ABORT in reset, OK without loading anything when the cache is disabled, and
// otherwise the engine's own result. Unlike the operations behind maintain, it does not look at
// cache_state_modelled itself.
Tx_Result CacheBaseCore::preload(const MemoryAttributes& attributes, uint64_t address, bool makeUnique,
                                 uint64_t& userValue)
{
    flush_on_return_t flush{engine_};
    if (reset_.in_reset) {
        if (cache::verbosity_level >= 1) {
            std::ostream& out = error_stream();
            out << "\n\n*** ERROR: Cache " << engine_.name() << " received a preload request for " << attributes
                << " to " << mn::Hex64{address} << (makeUnique ? " (and make it unique)" : "")
                << " whilst it was in reset!\n\n";
            out.flush();
        }
        return Tx_Result::ABORT;
    }
    // Bit 11 of the flags selects which enable is consulted. A disabled cache counts as success,
    // and userValue stays untouched.
    if (!effective_enabled((attributes.flags >> 11) & 1u))
        return Tx_Result::OK;
    // Shared treatment for a request of no particular port.
    MemoryAttributes a = attributes;
    // The promotion changes flags, so it is done on the copy; the caller's attributes stay as they
    // were. The -1 stands for a request that came through no port.
    cache::promote_non_shared(routing_.treat_non_shared_as_shared_ports, engine_.is_inner != 0, a.flags, -1);
    // Clears bits 17 to 19 in the copy. The address space below is then derived from these altered
    // flags, so the order of these steps matters.
    a.flags &= ~(7u << 17);
    // The record lives on this stack frame and points to the caller's userValue, so neither may be
    // used after handle_preload has returned.
    cache::preload_request_t record;
    record.attributes = a;
    record.address = cache::make_ns_addr(address, cache::address_space_code(a.flags));
    record.caller = &userValue;
    // The engine's flag has the opposite sense to makeUnique: a request for a unique line passes
    // false.
    return engine_.handle_preload(0xFFFF, !makeUnique, &record);
}

// False covers three cases that the caller cannot tell apart: the cache is in reset, it is
// disabled, or it does not hold the line. The lookup uses the attributes as given, without the
// promotion that preload applies.
bool CacheBaseCore::find_in_cache(const MemoryAttributes& attributes, uint64_t address)
{
    flush_on_return_t flush{engine_};
    if (reset_.in_reset) {
        if (cache::verbosity_level >= 1) {
            std::ostream& out = error_stream();
            out << "\n\n*** ERROR: Cache " << engine_.name() << " received a 'find_in_cache' for " << attributes
                << " to " << mn::Hex64{address} << " whilst it was in reset!\n\n";
            out.flush();
        }
        return false;
    }
    if (!effective_enabled((attributes.flags >> 11) & 1u))
        return false;
    return engine_.holds_line(cache::make_ns_addr(address, cache::address_space_code(attributes.flags)));
}

// Keeps the mask as received in locked_ways_ and gives the engine its complement, cut to the ways
// that exist. With 4 ways, a lock of 0b0011 leaves 0b1100 usable.
void CacheBaseCore::setLockDown(uint32_t lockedWays)
{
    flush_on_return_t flush{engine_};
    locked_ways_ = lockedWays;
    const uint32_t ways = engine_.geometry().ways;
    // Shifting a 32-bit value by 32 is undefined in C++, so 32 ways or more take the full mask
    // directly.
    const uint32_t all = ways >= 32 ? 0xFFFFFFFFu : (1u << ways) - 1u;
    const uint32_t usable = all & ~lockedWays;
    // The engine is never left without a way: with 4 ways and a lock of 0b1111 nothing would
    // remain, so way 0 stays usable although locked_ways_ still shows it as locked.
    engine_.usable_ways = usable != 0 ? usable : 1u;
}

// Stored as 1 or 0; preload reads it when deciding how to promote non-shared requests.
void CacheBaseCore::setIsInner(bool inner)
{
    flush_on_return_t flush{engine_};
    engine_.is_inner = inner ? 1 : 0;
}

void CacheBaseCore::enableUpstreamAcceptsSnoopRequests(uint32_t port, bool accepts)
{
    flush_on_return_t flush{engine_};
    // The change is made on a copy, and the engine's own map is left to set_disabled_ports.
    cache::port_set_t map = engine_.upstream().snoop_disabled;
    // A port set has 8 words of 64 bits, so 512 and above would index past the array.
    if (port >= 512)
        return;
    // The map records refusals, so accepting clears the bit. Port 70 is bit 6 of word 1, since 70
    // / 64 = 1 and 70 % 64 = 6.
    if (accepts)
        map.words[port / 64] &= ~(1ull << (port % 64));
    else
        map.words[port / 64] |= 1ull << (port % 64);
    // The engine is told whether either kind of reset is in force, and its answer decides whether
    // the change is reported at this point.
    if (engine_.upstream().set_disabled_ports(map, reset_.in_reset || reset_.in_simulation_reset))
        report_upstream_disabled_ports(map);
}

namespace {

// The numbers of the set bits, one byte each (ports above 255 keep their low byte).
uint32_t port_list(const cache::port_set_t& map, uint8_t (&list)[512])
{
    // The list has one place for each possible port, so even a full map cannot overrun it. Ports
    // come out in ascending order, and the return value says how many places are filled.
    uint32_t n = 0;
    for (uint32_t p = 0; p < 512; ++p)
        if ((map.words[p / 64] >> (p % 64)) & 1u)
            list[n++] = uint8_t(p);
    return n;
}

void fire_disabled_ports(cache::disabled_ports_source_t& source, const cache::port_set_t& before,
                         const cache::port_set_t& after)
{
    // Building the two lists means scanning 512 bits twice, so it is skipped when the source is
    // not enabled.
    if (!source.isEnabled())
        return;
    uint8_t oldList[512], newList[512];
    const uint32_t oldCount = port_list(before, oldList), newCount = port_list(after, newList);
    // The two leading numbers carry only ports 0 to 31, the low half of word 0; higher ports
    // appear only in the lists. Those lists are on this stack frame, so a receiver must copy what
    // it wants to keep.
    source.fire(uint32_t(before.words[0]), uint32_t(after.words[0]), mn::size_and_pointer<512>{int32_t(oldCount), oldList},
                mn::size_and_pointer<512>{int32_t(newCount), newList});
}

// Compares all 8 words, so a change in any of the 512 ports counts.
bool same_ports(const cache::port_set_t& a, const cache::port_set_t& b)
{
    for (int i = 0; i < 8; ++i)
        if (a.words[i] != b.words[i])
            return false;
    return true;
}

} // namespace

// The first report goes ahead even if the map equals the initial one, because nothing has been
// reported yet; after that only a changed map does. The remembered map is updated even when nobody
// listens to the source.
void CacheBaseCore::report_upstream_disabled_ports(const cache::port_set_t& map)
{
    if (upstream_disabled_reported_ && same_ports(map, reported_upstream_disabled_))
        return;
    // The old map is saved before it is overwritten, since the event needs both. The new state is
    // in place before the event fires.
    const cache::port_set_t before = reported_upstream_disabled_;
    reported_upstream_disabled_ = map;
    upstream_disabled_reported_ = true;
    fire_disabled_ports(sources_.change_upstream_disabled_ports, before, map);
}

// This map belongs to the component, not to the engine, so it changes at once whatever the reset
// state. An event fires only on a real change, so repeating a setting is silent.
void CacheBaseCore::enableUpstreamAcceptsDVM(uint32_t port, bool accepts)
{
    flush_on_return_t flush{engine_};
    if (port >= 512)
        return;
    const cache::port_set_t before = dvm_disabled_;
    if (accepts)
        dvm_disabled_.words[port / 64] &= ~(1ull << (port % 64));
    else
        dvm_disabled_.words[port / 64] |= 1ull << (port % 64);
    if (!same_ports(before, dvm_disabled_))
        fire_disabled_ports(sources_.change_dvm_disabled_ports, before, dvm_disabled_);
}

// Declares the trace sources and gives the engine pointers to most of them. Each one is declared
// before its pointer is passed on. The sources are members of this component, so the pointers hold
// only while it exists.
void CacheBaseCore::declare_trace_sources()
{
    cache_trace_sources_t& s = sources_;
    cache::declare_alloc_linefill(s.alloc_linefill);
    cache::declare_alloc_write(s.alloc_write);
    cache::declare_entry_becomes_invalid(s.entry_becomes_invalid);
    cache::declare_entry_set_dirty(s.entry_set_dirty);
    cache::declare_ns_s_dirty_hit(s.ns_s_dirty_hit);
    cache::declare_mixed_attributes_line(s.mixed_attributes_line);
    cache::declare_atomic_slave_access(s.atomic_slave_access);
    cache::declare_change_upstream_disabled_ports(s.change_upstream_disabled_ports);
    cache::declare_change_dvm_disabled_ports(s.change_dvm_disabled_ports);
    // One helper declares all four hit and miss sources; the second argument tells it which one it
    // is dealing with.
    cache::declare_hit_or_miss(s.cache_read_hit, cache::read_hit);
    cache::declare_hit_or_miss(s.cache_write_hit, cache::write_hit);
    cache::declare_hit_or_miss(s.cache_read_miss, cache::read_miss);
    cache::declare_hit_or_miss(s.cache_write_miss, cache::write_miss);
    // The read-miss source reaches the engine twice, through this setter and as a member of the
    // line sources below, so replacing it means changing both places.
    engine_.set_read_miss_source(&s.cache_read_miss);
    // A reference to the engine's own structure, so the four assignments take effect there
    // directly.
    cache::gcache_engine::line_sources_t& lines = engine_.line_sources();
    lines.read_hit = &s.cache_read_hit;
    lines.write_hit = &s.cache_write_hit;
    lines.read_miss = &s.cache_read_miss;
    lines.write_miss = &s.cache_write_miss;
    engine_.set_alloc_linefill_source(&s.alloc_linefill);
    engine_.set_alloc_write_source(&s.alloc_write);
    engine_.set_entry_becomes_invalid_source(&s.entry_becomes_invalid);
    engine_.set_entry_set_dirty_source(&s.entry_set_dirty);
    engine_.set_ns_s_dirty_hit_source(&s.ns_s_dirty_hit);
    engine_.set_mixed_attributes_source(&s.mixed_attributes_line);
    engine_.set_atomic_slave_access_source(&s.atomic_slave_access);
    cache::declare_mixed_attributes_page(s.mixed_attributes_page);
    cache::declare_attributes_mismatch(s.attributes_mismatch);
    cache::declare_attributes_mismatch_line(s.attributes_mismatch_line);
    cache::declare_entry_after_read(s.entry_after_read);
    cache::declare_entry_after_write(s.entry_after_write);
    cache::declare_entry_after_far_atomic(s.entry_after_far_atomic);
    // The three remap sources are declared here, but this method does not pass them to the engine.
    cache::declare_routing_source(s.remap_abort, cache::route_abort);
    cache::declare_routing_source(s.remap_ignore, cache::route_ignore);
    cache::declare_routing_source(s.remap_route, cache::route_routed);
    // These pointers are matched by position, so their order must follow the member order of the
    // structure they fill.
    engine_.set_line_report_sources({&s.mixed_attributes_page, &s.attributes_mismatch,
                                     &s.attributes_mismatch_line, &s.entry_after_read, &s.entry_after_write,
                                     &s.entry_after_far_atomic});
}

// The engine reports a refused size as text, and an empty string means success. A refusal is
// printed at any verbosity, unlike the messages about requests during reset.
void CacheBaseCore::cacheSizeOverride(uint32_t lineLength, uint32_t sets, uint32_t ways)
{
    const std::string error = engine_.resize(lineLength, sets, ways, no_distinction_parameter_);
    if (!error.empty()) {
        std::ostream& out = error_stream();
        out << error << "; the cache keeps its size" << std::endl;
    }
}

// Only stores the mask; preload reads it on each call, so the new setting holds from the next
// preload on.
void CacheBaseCore::setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(uint64_t bitmap)
{
    routing_.treat_non_shared_as_shared_ports = bitmap;
}

// Passed straight to the engine, with no check for reset or modelled state.
void CacheBaseCore::setNoDistinctionBetweenIshAndOsh(bool noDistinction)
{
    engine_.set_no_distinction_between_ish_and_osh(noDistinction);
}

} // namespace pv
