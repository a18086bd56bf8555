/*
 * Judges exclusive accesses for a cache that is not modelling its lines, and keeps the process's
 * fast-RAM monitor settings in step with that. Constructing a monitor fills its configuration,
 * creates its slots and reports the result to the fast-RAM store. In the tracking form, a remap
 * request for a qualifying exclusive read installs a per-master tracker on the path; each load
 * then passes through the tracker, which records a reservation once the load has succeeded below.
 * Snoops from below walk the same per-master shadows and clear the reservations they overlap.
 * Trackers and shadows refer to each other by raw pointer, so the map of shadows owns them all and
 * must outlive their use.
 */
#include "cache/engine/exclusive_shadow.h"

#include "bus/fastram/fastram_config.h"
#include "bus/fastram/fastram_store.h"

#include <iostream>

namespace cache {

exclusive_shadow_settings_t exclusive_shadow_settings_t::read(const mn::Params& params)
{
    exclusive_shadow_settings_t s;
    mn::ParameterLookup(params, "exclusive_monitor_clear_on_stex_success").getBool(s.clear_on_stex_success);
    mn::ParameterLookup(params, "exclusive_monitor_clear_on_stex_address_mismatch")
        .getBool(s.clear_on_stex_address_mismatch);
    mn::ParameterLookup(params, "exclusive_monitor_clear_on_store_from_same_master")
        .getBool(s.clear_on_store_from_same_master);
    mn::ParameterLookup(params, "exclusive_monitor_clear_on_atomic_from_same_master")
        .getBool(s.clear_on_atomic_from_same_master);
    mn::ParameterLookup(params, "exclusive_monitor_match_access_width").getBool(s.match_access_width);
    return s;
}

// Counts the shifts until nothing is left, starting from -1: 64 takes seven and gives 6, 96 also
// gives 6, and 0 never enters the loop.
int32_t granule_log2(uint64_t bytes)
{
    int32_t log2 = -1;
    for (; bytes != 0; bytes >>= 1)
        ++log2;
    return log2;
}

CacheModellingOffExclusiveMonitor::CacheModellingOffExclusiveMonitor(pv::ExclusiveMonitor::ExternalInterface* external,
                                                                     uint32_t monitors, uint32_t granuleBytes,
                                                                     const exclusive_shadow_settings_t& settings)
    : pv::ExclusiveMonitor::Impl(external)
{
    // A reference to the monitor's own configuration, so the count, granule and rules are in place
    // before createMonitors runs, and the report after it carries the same values.
    pv::ExclusiveMonitor::Config& c = mutableConfig();
    c.number_of_monitors = monitors;
    // Without a line (log2 -1) the mask keeps no address bit, as from a log2 of 64 up.
    c.setLog2GranuleSize(uint32_t(granule_log2(granuleBytes)));
    c.match_access_width = settings.match_access_width;
    c.clear_on_stex_success = settings.clear_on_stex_success;
    c.clear_on_stex_address_mismatch = settings.clear_on_stex_address_mismatch;
    c.clear_on_store_from_same_master = settings.clear_on_store_from_same_master;
    c.clear_on_atomic_from_same_master = settings.clear_on_atomic_from_same_master;
    createMonitors();
    report_monitor_configuration(c);
}

void CacheModellingOffExclusiveMonitor::observeSnoop(const ns_addr_range_t&, ACE::SnoopRequest*, void*) {}

namespace {

// Works on a copy, so the caller's settings keep their width matching.
exclusive_shadow_settings_t without_width_matching(exclusive_shadow_settings_t s)
{
    s.match_access_width = false;
    return s;
}

} // namespace

L1CacheModellingOffExclusiveMonitor::L1CacheModellingOffExclusiveMonitor(stats_t* stats, uint32_t monitors,
                                                                         uint32_t granuleBytes,
                                                                         const exclusive_shadow_settings_t& settings)
    : CacheModellingOffExclusiveMonitor(static_cast<pv::ExclusiveMonitor::ExternalInterface*>(this), monitors,
                                        granuleBytes, without_width_matching(settings)),
      stats_(stats)
{
}

// Destroying the shadows runs their trackers' destructors, which take each tracker out of the
// channels it joined.
L1CacheModellingOffExclusiveMonitor::~L1CacheModellingOffExclusiveMonitor() = default;

// A read that qualifies gets a tracker and does not reach the base class, so the ordinary monitor
// handling applies only to the other requests.
void L1CacheModellingOffExclusiveMonitor::observeRemapRequest(pv::RemapRequest& request)
{
    pv::MemoryAttributes* a = request.getAttributes();
    if (a != nullptr && request.isReadRequest() && a->isExclusive() && (a->flags & 0x300u) != 0) {
        const uint64_t id = a->managerId();
        // The shadow is made at the master's first such load and held by pointer, so the tracker
        // addresses given to the path stay valid when the map grows.
        std::unique_ptr<ShadowMonitor>& h = shadows_[id];
        if (!h)
            h.reset(new ShadowMonitor(this, id, config().granuleBytes()));
        const uint32_t code = a->addressSpaceCode();
        // There are four trackers, so a larger code gets no observer at all, and the base class is
        // not asked either.
        if (code < 4)
            request.addEndPointObserver(&h->trackers[code], 0);
        return;
    }
    CacheModellingOffExclusiveMonitor::observeRemapRequest(request);
}

void L1CacheModellingOffExclusiveMonitor::traceMonitorChange(uint64_t managerId, bool open, uint64_t address,
                                                             bool nonSecure, int32_t, uint8_t)
{
    // Called whether or not there are counters. An open of true means the reservation was cleared,
    // so it counts in shadow_reservations_cleared.
    if (on_change)
        on_change(managerId, open, address, nonSecure);
    if (stats_ == nullptr)
        return;
    ++(open ? stats_->shadow_reservations_cleared : stats_->shadow_reservations_made);
}

void L1CacheModellingOffExclusiveMonitor::observeSnoop(const ns_addr_range_t& range, ACE::SnoopRequest*, void*)
{
    // The address-space bits are taken off for the overlap test, and the space is compared
    // separately below. The range is checked both tagged and masked, because either form can be
    // inverted.
    const uint64_t lo = range.lo & kPhysicalAddressMask, hi = range.hi & kPhysicalAddressMask;
    if (range.hi < range.lo || hi < lo)
        return;
    const uint32_t code = ns_addr_space(range.lo);
    for (auto& entry : shadows_) {
        ShadowMonitor& h = *entry.second;
        Monitor* e = h.current;
        // The monitor remembered here may since have been given to another master or opened
        // already, so its holder, space and state are checked before it is cleared.
        if (e == nullptr || !e->isHeldBy({h.manager_id, uint8_t(code)}) || e->code != code || e->open != 0)
            continue;
        if (e->overlaps(lo, hi)) {
            e->clear(kClearedBySnoop);
            // Forgotten as well as cleared, so the master's next load allocates a monitor afresh.
            h.current = nullptr;
        }
    }
}

L1CacheModellingOffExclusiveMonitor::ShadowMonitor::ShadowMonitor(L1CacheModellingOffExclusiveMonitor* o,
                                                                  uint64_t managerId, uint64_t g)
    : manager_id(managerId), owner(o), granule(g)
{
    // The trackers serve the address-space codes 0-3, one each.
    for (uint8_t c = 0; c < 4; ++c) {
        trackers[c].shadow = this;
        trackers[c].code = c;
    }
}

L1CacheModellingOffExclusiveMonitor::ShadowMonitor::SharedExclusiveLoadTracker::~SharedExclusiveLoadTracker()
{
    // Out of every path it joined before it goes: a channel taken away is set up again by its
    // master, without this handler.
    const std::set<pv::Channel<pv::AccessRead>*> joined = channels;
    // The walk uses a copy because channelRevoked erases from the live set, which would upset an
    // iteration over it.
    channels.clear();
    for (pv::Channel<pv::AccessRead>* c : joined) {
        c->removeObserver(this);
        c->revoke();
    }
}

void L1CacheModellingOffExclusiveMonitor::ShadowMonitor::SharedExclusiveLoadTracker::endPointInstalled(
    pv::Channel<pv::AccessRead>* channel, uint64_t)
{
    // Both this and handleRequest may meet a channel first; the set's insert lets only the first
    // of them add the observer, so it is registered once.
    if (channels.insert(channel).second)
        channel->addObserver(this);
}

pv::Tx_Result L1CacheModellingOffExclusiveMonitor::ShadowMonitor::SharedExclusiveLoadTracker::handleRequest(
    pv::DownstreamRequest<pv::AccessRead>* request)
{
    pv::Channel<pv::AccessRead>* c = request->channel;
    // Moves the address from the channel's downstream numbering to its upstream one and adds the
    // preceding path entry's offset. With downstreamLow 0x1000, upstreamLow 0x8000 and offset 0,
    // 0x1040 becomes 0x8040. Unsigned wrap-around makes a negative difference work too.
    const uint64_t at = request->address + (c->upstreamLow - c->downstreamLow) +
                        c->pathEntry(request->pathPosition - 1).offset;
    if (channels.insert(c).second)
        c->addObserver(this);
    // The load completes below before anything is recorded, so a failed one leaves the master's
    // earlier reservation as it was.
    const pv::Tx_Result result = request->forwardToNextHandler();
    if (result == pv::Tx_Result::OK) {
        ShadowMonitor& h = *shadow;
        const pv::ExclusiveMonitor::MasterRecord master{h.manager_id, code};
        // The record includes the space code, so a load from another space does not reuse the
        // monitor; current then follows the newest one, and a snoop checks just that.
        if (h.current == nullptr || !h.current->isHeldBy(master))
            h.current = h.owner->allocateMonitor(master);
        // A 64-byte granule gives 63, so 0x1234 is held as 0x1200. A granule of 0 gives all ones,
        // which reduces every address to 0.
        const uint64_t g1 = h.granule == 0 ? ~uint64_t(0) : h.granule - 1;
        h.current->setExclusive(master, at & ~g1, request->access->beatLog2, h.granule);
    }
    return result;
}

namespace {

// 6 gives a mask that drops the low six bits. From 64 up the shift would be undefined, so the mask
// is 0 and all addresses fall in one granule.
uint64_t mask_of(uint32_t log2) { return log2 >= 64 ? 0 : ~((uint64_t(1) << log2) - 1); }

// The address mask is not compared, since it follows from the granule size.
bool same_settings(const pv::ExclusiveMonitor::Config& a, const pv::ExclusiveMonitor::Config& b)
{
    return a.number_of_monitors == b.number_of_monitors && a.log2_granule_size == b.log2_granule_size &&
           a.match_secure_state == b.match_secure_state && a.match_access_width == b.match_access_width &&
           a.apply_access_width_criteria_to_non_excl_stores == b.apply_access_width_criteria_to_non_excl_stores &&
           a.clear_on_stex_success == b.clear_on_stex_success &&
           a.clear_on_stex_address_mismatch == b.clear_on_stex_address_mismatch &&
           a.clear_on_store_from_same_master == b.clear_on_store_from_same_master &&
           a.clear_on_atomic_from_same_master == b.clear_on_atomic_from_same_master;
}

} // namespace

// The more permissive of the two: fewer monitors (at most 16), the larger granule, the matching
// rules both ask for, the clears either asks for.
bool merge_monitor_configuration(FastRAM::GlobalMonitor& record, const pv::ExclusiveMonitor::Config& c)
{
    const pv::ExclusiveMonitor::Config& r = record.config;
    pv::ExclusiveMonitor::Config m = r;
    m.number_of_monitors = c.number_of_monitors < 16u ? c.number_of_monitors : 16u;
    // The mask must travel with the size it belongs to: sizes 6 and 7 merge to 7 with the mask for
    // 7.
    if (r.log2_granule_size > c.log2_granule_size) {
        m.log2_granule_size = r.log2_granule_size;
        m.address_mask = mask_of(r.log2_granule_size);
    } else {
        m.log2_granule_size = c.log2_granule_size;
        m.address_mask = c.address_mask;
    }
    m.match_secure_state = r.match_secure_state && c.match_secure_state;
    m.match_access_width = r.match_access_width && c.match_access_width;
    m.apply_access_width_criteria_to_non_excl_stores =
        r.apply_access_width_criteria_to_non_excl_stores && c.apply_access_width_criteria_to_non_excl_stores;
    m.clear_on_stex_success = r.clear_on_stex_success || c.clear_on_stex_success;
    m.clear_on_stex_address_mismatch = r.clear_on_stex_address_mismatch || c.clear_on_stex_address_mismatch;
    m.clear_on_store_from_same_master = r.clear_on_store_from_same_master || c.clear_on_store_from_same_master;
    m.clear_on_atomic_from_same_master = r.clear_on_atomic_from_same_master || c.clear_on_atomic_from_same_master;
    // Nothing is written when the merge changes nothing, not even the unconfigured mark. A first
    // report equal to the defaults therefore leaves the next differing one to be treated as the
    // first, without a warning.
    if (same_settings(m, r))
        return false;
    record.config = m;
    record.unconfigured = false;
    return true;
}

// The first report that changes the record is taken quietly; a later one that changes it is merged
// too, but with a warning. Returns whether the record changed.
bool register_runtime_monitor_configuration(FastRAM::BusMaster& store, const pv::ExclusiveMonitor::Config& c)
{
    if (store.keepDefaultMonitor)
        return false;
    std::ostream& out = store.out != nullptr ? *store.out : std::cout;
    FastRAM::GlobalMonitor& record = store.globalMonitor;
    if (record.unconfigured) {
        if (!merge_monitor_configuration(record, c))
            return false;
        if (store.trace) {
            out << "FastRAM: Runtime GlobalMonitor configuration...\n";
            FastRAM::printGlobalMonitorConfiguration(record.config, out, "FastRAM:   GlobalMonitor.");
        }
        out.flush();
        return true;
    }
    // Copied before the merge overwrites the record, so that the warning can show both the earlier
    // and the resulting settings.
    const pv::ExclusiveMonitor::Config kept = record.config;
    if (!merge_monitor_configuration(record, c))
        return false;
    // The warning itself does not depend on trace; only the two detailed listings do.
    out << "FastRAM: WARNING - Conflicting global monitor configurations\n";
    if (store.trace) {
        FastRAM::printGlobalMonitorConfiguration(kept, out, "FastRAM: WARNING - Ignored => ");
        FastRAM::printGlobalMonitorConfiguration(record.config, out, "FastRAM: WARNING - Active => ");
    }
    out.flush();
    return true;
}

void report_monitor_configuration(const pv::ExclusiveMonitor::Config& config)
{
    if (!FastRAM::getConfig().enabled)
        return;
    // Held until the function returns, so the reference covers the whole update of the store.
    FastRAM::StoreReference store;
    if (!store)
        return;
    register_runtime_monitor_configuration(*store.get(), config);
}

} // namespace cache
