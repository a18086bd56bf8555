/*
 * Tracks which managers hold an exclusive reservation on an address granule and decides from it
 * whether an exclusive store may proceed. While a path is being resolved, observeRemapRequest
 * attaches the handlers of a per-manager snooper to it; accesses on that path then set, test and
 * clear entries of one shared monitor table. Plain store paths go without a snooper until the
 * first entry is set, which revokes them so that they are rebuilt through one. Setting an entry
 * also takes back write grants over its granule, and stores still on their way below are kept in a
 * list that each new entry is checked against.
 */
#include "bus/exclusive/exclusive_monitor.h"

#include "bus/far_atomic_request.h"
#include "bus/remap_request.h"
#include "bus/slave/memory_page.h"
#include "debug/zumo/zumo_base.h"
#include "trace/component_trace.h"

#include <cstring>

namespace pv {

namespace {

// The closed range of n bytes at a, or (1, 0) when n is 0 or the end wraps.
void byteRange(uint64_t a, uint64_t n, uint64_t& start, uint64_t& end)
{
    // The test uses n - 1 so that a range ending on the last byte of the address space is
    // accepted: a = 0xFFFFFFFFFFFFFFF8 with n = 8 ends at 0xFFFFFFFFFFFFFFFF without wrapping,
    // while n = 9 wraps to 0 and is rejected.
    if (n == 0 || a + (n - 1) < a) {
        start = 1;
        end = 0;
        return;
    }
    start = a;
    end = a + (n - 1);
}

// Serves both as the mask of the offset bits and as the distance from a granule's first to its
// last byte. A granule of 2^64 bytes has no 64-bit size, but its size minus one fits.
uint64_t granuleMinusOne(const ExclusiveMonitor::Config& c)
{
    // Shifting a 64-bit value by 64 or more is undefined, hence the separate case. A log2 of 6
    // gives 0x3F.
    return c.log2_granule_size >= 64 ? ~uint64_t(0) : (uint64_t(1) << c.log2_granule_size) - 1;
}

} // namespace

// Keeps the mask in step with the size; code that writes log2_granule_size directly leaves
// address_mask stale. With log2 = 6 the address 0x1047 masks to 0x1040; from 64 up the mask is 0
// and every address falls into the same granule.
void ExclusiveMonitor::Config::setLog2GranuleSize(uint32_t log2)
{
    log2_granule_size = log2;
    address_mask = log2 >= 64 ? 0 : ~((uint64_t(1) << log2) - 1);
}

// ---- trace sources ----

class ExclusiveMonitor::Impl::global_monitor_trace_t
    : public trace_source_t<void(uint32_t, uint8_t, uint64_t, uint8_t, uint16_t, uint16_t, uint8_t, uint64_t)>
{
public:
    // The field indices must follow the template arguments and the argument order of fire() in
    // traceMonitorChange. STATE is the reverse of the table's own flag: an entry with open == 1 is
    // reported as 0.
    void declareFields() override
    {
        setName("GLOBAL_MONITOR");
        setDescription("Global monitor activity");
        declareField<0>("MASTER_ID", "Indicates the master associated with this monitor.  Identical to the bottom 32 "
                                     "bits of the MANAGER_ID_64 field.");
        declareField<1>("STATE", field_description("State of the monitor (Open/Exclusive)")
                                     .addEnumValue(0, "Open")
                                     .addEnumValue(1, "Exclusive"));
        declareField<2>("PADDR", "Physical address of the region monitored");
        declareField<3>("NS", field_description("Secure state of the region monitored")
                                  .addEnumValue(0, "Secure")
                                  .addEnumValue(1, "NonSecure"));
        declareField<4>("SIZE", "Size of the region monitored");
        declareField<5>("WIDTH", "Width in bytes of the access which created the exclusive region");
        declareField<6>("TRIGGER", field_description("Reason the monitor changed state")
                                       .addEnumValue(0, "ExclusiveStoreSuccess")
                                       .addEnumValue(1, "ExclusiveStoreFail")
                                       .addEnumValue(2, "ExclusiveStoreSuccessOther")
                                       .addEnumValue(3, "StoreSame")
                                       .addEnumValue(4, "StoreOther")
                                       .addEnumValue(5, "Reset")
                                       .addEnumValue(6, "Evicted")
                                       .addEnumValue(7, "FarAtomic")
                                       .addEnumValue(9, "ExclusiveLoad"));
        declareField<7>("MANAGER_ID_64", "Indicates the manager associated with this monitor.  The bottom 32 bits of "
                                         "this field are identical to the MASTER_ID.");
    }
};

class ExclusiveMonitor::Impl::monitor_transaction_trace_t
    : public trace_source_t<void(uint8_t, uint32_t, uint8_t, uint64_t, uint16_t, uint64_t, uint8_t, uint64_t)>
{
public:
    // The order here must match the fire() call in traceTransaction, which also chooses the
    // RESPONSE numbers. Far atomics appear under TYPE 0, as LDREX.
    void declareFields() override
    {
        setName("MONITOR_TRANSACTION");
        setDescription("Transactions observed by the monitor");
        declareField<0>("TYPE", field_description("Type of transaction")
                                    .addEnumValue(0, "LDREX")
                                    .addEnumValue(1, "STREX")
                                    .addEnumValue(2, "STORE"));
        declareField<1>("MASTER_ID", "Identifies the master of this transaction.  Identical to the bottom 32 bits of "
                                     "the MANAGER_ID_64 field.");
        declareField<2>("NS", field_description("Secure state of the transaction")
                                  .addEnumValue(0, "Secure")
                                  .addEnumValue(1, "NonSecure"));
        declareField<3>("PADDR", "Physical address of the transaction");
        declareField<4>("WIDTH", "Width in bytes of the access");
        declareField<5>("DATA", "The data transfered by the transaction");
        declareField<6>("RESPONSE", field_description("The transaction result")
                                        .addEnumValue(0, "OK")
                                        .addEnumValue(1, "EXOKAY")
                                        .addEnumValue(2, "SLVERR")
                                        .addEnumValue(3, "DECERR"));
        declareField<7>("MANAGER_ID_64", "Indicates the manager associated with this monitor.  The bottom 32 bits of "
                                         "this field are identical to the MASTER_ID.");
    }
};

// ---- holder ----

ExclusiveMonitor::ExclusiveMonitor() = default;
ExclusiveMonitor::ExclusiveMonitor(ExternalInterface* external, const Config& config)
    : impl_(new Impl(external, config))
{
}
ExclusiveMonitor::~ExclusiveMonitor() = default;

// Replaces the whole engine: reservations, snoopers and trace registration of the previous one are
// gone, so trace sources have to be published again and a pointer from getDebugInterface fetched
// again.
void ExclusiveMonitor::create(ExternalInterface* external, const Config& config)
{
    impl_.reset(new Impl(external, config));
}

void ExclusiveMonitor::observeRemapRequest(RemapRequest& request)
{
    // A default-constructed holder has no engine until create() runs; until then requests pass
    // unchanged.
    if (impl_)
        impl_->observeRemapRequest(request);
}

void ExclusiveMonitor::reset()
{
    if (impl_)
        impl_->resetAllMonitors();
}

void ExclusiveMonitor::publishTraceSources(mn::ZumoBase& adapter)
{
    if (impl_)
        impl_->declareTraceSources(adapter.getComponentTrace());
}

// Null before an engine exists. The holder keeps ownership.
ExclusiveMonitor::DebugInterface* ExclusiveMonitor::getDebugInterface() { return impl_.get(); }

// ---- engine ----

ExclusiveMonitor::Impl::Impl(ExternalInterface* external, const Config& config) : config_(config), external_(external)
{
    createMonitors();
}

// Does not build the table. createMonitors has to run before the first exclusive load, because
// allocateMonitor takes a remainder by the table size, which must not be zero.
ExclusiveMonitor::Impl::Impl(ExternalInterface* external) : external_(external) {}

ExclusiveMonitor::Impl::~Impl()
{
    // Snoopers go first: their destructors detach them from the channels, and their handlers reach
    // back into this engine.
    snoopers_.clear();
    // The mirror is told that each entry still set is now open, so that it keeps no reservation of
    // an engine that no longer exists.
    if (mirror_ != nullptr)
        for (uint32_t i = 0; i < monitors_.size(); ++i)
            if (monitors_[i].open == 0)
                mirror_->monitorOpened(this, i);
    // The component trace holds raw pointers to the sources, so they are removed before the
    // members owning them are destroyed. The component trace must therefore outlive the engine.
    if (trace_ != nullptr) {
        trace_->removeTraceSource(transactionTrace_.get());
        trace_->removeTraceSource(globalMonitorTrace_.get());
    }
}

// The index is the trigger number reported in the TRIGGER trace field. Three triggers follow the
// configuration; the others take effect unconditionally. ExclusiveLoad sets an entry instead of
// clearing one and has no slot.
void ExclusiveMonitor::Impl::buildClearEnable()
{
    clearEnable_[0] = config_.clear_on_stex_success;
    clearEnable_[1] = config_.clear_on_stex_address_mismatch;
    clearEnable_[2] = true;
    clearEnable_[3] = config_.clear_on_store_from_same_master;
    clearEnable_[4] = clearEnable_[5] = clearEnable_[6] = clearEnable_[7] = true;
}

void ExclusiveMonitor::Impl::createMonitors()
{
    buildClearEnable();
    // A configured count of 0 still yields one entry, so that allocateMonitor has something to
    // evict and never divides by zero.
    monitors_.assign(config_.number_of_monitors == 0 ? 1 : config_.number_of_monitors, Monitor());
    // Entries call back through this pointer, so the engine must stay at its address once the
    // table is built.
    for (Monitor& m : monitors_)
        m.owner = this;
    roundRobin_ = 0;
    used_ = 0;
}

// used_ is an upper bound: no entry at or above it is set, which lets the scans stop there.
// Callers mark the entry open first. Opening an entry below the topmost one changes nothing here.
void ExclusiveMonitor::Impl::shrinkUsedCount(uint32_t index)
{
    if (used_ == 0 || index != used_ - 1)
        return;
    // With entries 0 and 2 set, entry 1 open and used_ = 3, opening entry 2 lowers used_ to 2; the
    // loop then passes over the open entry 1 and stops at 1, because entry 0 is still set.
    used_ = index;
    while (used_ > 0 && monitors_[used_ - 1].open != 0)
        --used_;
}

// Picks the entry for a new reservation: the manager's own set entry, else the lowest open one,
// else a round-robin victim. Reusing its own entry means that a second exclusive load moves the
// manager's reservation and does not add another. The security code plays no part in the choice.
ExclusiveMonitor::Impl::Monitor* ExclusiveMonitor::Impl::allocateMonitor(const MasterRecord& master)
{
    Monitor* firstOpen = nullptr;
    for (uint32_t i = 0; i < used_; ++i) {
        Monitor& m = monitors_[i];
        if (m.open == 0 && m.managerId == master.managerId)
            return &m;
        if (m.open != 0 && firstOpen == nullptr)
            firstOpen = &m;
    }
    if (firstOpen != nullptr)
        return firstOpen;
    // Reached when every entry below used_ is set by another manager; the table is full only if
    // this finds nothing either.
    for (uint32_t i = used_; i < monitors_.size(); ++i)
        if (monitors_[i].open != 0)
            return &monitors_[i];
    // With two entries and a full table, successive evictions take entries 0, 1, 0. The previous
    // holder is reported as cleared while its fields are still intact, since the caller overwrites
    // them next.
    Monitor& victim = monitors_[roundRobin_];
    roundRobin_ = (roundRobin_ + 1) % static_cast<uint32_t>(monitors_.size());
    if (clearEnabled(Evicted)) {
        if (external_ != nullptr)
            external_->monitorCleared(victim.managerId, victim.address, config_.log2_granule_size, victim.code);
        victim.open = 1;
        if (mirror_ != nullptr)
            mirror_->monitorOpened(this, indexOf(&victim));
        traceMonitorChange(victim.managerId, true, victim.address, victim.code & 1, victim.width, Evicted);
        // This may lower used_ below the victim's index; recordExclusiveLoad raises it again when
        // it sets the entry.
        shrinkUsedCount(indexOf(&victim));
    }
    return &victim;
}

void ExclusiveMonitor::Impl::snoopStoresFromNowOn()
{
    if (snoopStores_)
        return;
    // The flag is set before the revocation so that paths resolved again because of it already get
    // a snooper. Nothing here turns it off again, even when all monitors are open.
    snoopStores_ = true;
    // Their masters drop them (and the grants they gave) and set them up again through a snooper.
    unsnooped_.revokeAllDecisions();
}

// Fills the entry and then takes back write grants that would let stores miss it. The address a is
// already masked and is as seen at the monitor; c is the same granule in downstream addresses, and
// d is the start of the downstream window under which snoopers file their channels.
void ExclusiveMonitor::Impl::recordExclusiveLoad(Monitor* entry, const MasterRecord& master, uint64_t a,
                                                 int32_t log2Width, uint64_t c, uint64_t d)
{
    // Comes before the entry is set, since a store on a path without a snooper could not clear it.
    snoopStoresFromNowOn();
    const uint64_t g1 = granuleMinusOne(config_);
    entry->open = 0;
    entry->address = a;
    entry->page = a & ~uint64_t(0xFFF);
    entry->width = log2Width;
    entry->managerId = master.managerId;
    entry->code = master.code;
    // For a = 0x1040 and a 64-byte granule the entry covers 0x1040 to 0x107F and its page is
    // 0x1000.
    entry->rangeStart = a & ~g1;
    entry->rangeEnd = a | g1;
    traceMonitorChange(master.managerId, false, a, master.code & 1, log2Width, ExclusiveLoad);
    const uint32_t index = indexOf(entry);
    if (index >= used_)
        used_ = index + 1;
    if (mirror_ != nullptr)
        mirror_->monitorSet(this, index, entry->rangeStart, entry->rangeEnd, log2Width, (master.code & 1) != 0);

    // Channels are known by downstream addresses, so this range is built from c and not from the
    // entry's own range. The high < low test catches a sum that wraps.
    uint64_t low = c, high = c + g1;
    if (config_.log2_granule_size >= 64 || high < low) {
        low = 1;
        high = 0;
    }
    // A master holding a write grant can store directly, without passing the handlers, and such a
    // store would leave the entry set. Snoopers whose stores could not clear this entry keep their
    // grants: the same manager when the configuration ignores its stores, and another security
    // code when codes must match.
    for (auto& entryPair : snoopers_) {
        Snooper* s = entryPair.second.get();
        if (s->key.managerId == master.managerId && !config_.clear_on_store_from_same_master)
            continue;
        if (config_.match_secure_state && s->key.code != master.code)
            continue;
        s->revokeGrants(d, low, high);
    }
}

// The entry is set first and only then compared with stores in flight. A store that passed the
// monitor earlier is found in the list, and a later one finds the entry in the table, so neither
// order loses it.
void ExclusiveMonitor::Impl::exclusiveLoad(const MasterRecord& master, uint64_t address, int32_t log2Width,
                                           uint64_t downstreamAddress, uint64_t windowStart)
{
    Monitor* entry = allocateMonitor(master);
    recordExclusiveLoad(entry, master, address & config_.address_mask, log2Width,
                        downstreamAddress & config_.address_mask, windowStart);
    openIfStoreInFlight(entry);
}

// Links the caller's node at the head of the list. Nothing is copied, so the node must stay alive
// at its address until storeLanded unlinks it.
void ExclusiveMonitor::Impl::storeLeaves(StoreInFlight& s, const MasterRecord& master, uint64_t a, uint64_t n,
                                         bool exclusive)
{
    byteRange(a, n, s.start, s.end);
    s.managerId = master.managerId;
    s.code = master.code;
    s.exclusive = exclusive;
    s.previous = nullptr;
    s.next = inFlight_;
    if (inFlight_ != nullptr)
        inFlight_->previous = &s;
    inFlight_ = &s;
    ++inFlightCount_;
}

void ExclusiveMonitor::Impl::storeLanded(StoreInFlight& s)
{
    // Stores of different threads land in any order.
    if (s.previous != nullptr)
        s.previous->next = s.next;
    else
        inFlight_ = s.next;
    if (s.next != nullptr)
        s.next->previous = s.previous;
    --inFlightCount_;
    // Only exclusive stores are waited for, so only their landing wakes anyone, and the waiter
    // count avoids a notify with no one listening.
    if (s.exclusive && waitingFarAtomics_ != 0 && storeExclusiveLanded_)
        storeExclusiveLanded_->notify();
}

// The scheduler is optional: without one, waitForStoresExclusive returns at once. The signal
// itself is created on the first actual wait, under the name stored here.
void ExclusiveMonitor::Impl::setScheduler(mn::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                          const std::string& name)
{
    scheduler_ = scheduler;
    signalName_ = name + ".exclusive_store_landed";
}

// Holds a far atomic back until no exclusive store of another manager overlapping its bytes is
// still on its way below. Empty ranges match nothing, and neither do other security codes when
// codes must match.
void ExclusiveMonitor::Impl::waitForStoresExclusive(const MasterRecord& master, uint64_t a, uint64_t n)
{
    uint64_t start, end;
    byteRange(a, n, start, end);
    auto meets = [&] {
        // Closed ranges overlap when each starts no later than the other ends: 0x100-0x107 meets
        // 0x104-0x10B. The empty pair (1, 0) would pass that test against 0x0-0xF, so both ranges
        // are checked for emptiness as well.
        for (const StoreInFlight* s = inFlight_; s != nullptr; s = s->next)
            if (s->exclusive && s->managerId != master.managerId && s->start <= end && start <= s->end &&
                !(s->end < s->start) && !(end < start) && (!config_.match_secure_state || s->code == master.code))
                return true;
        return false;
    };
    if (scheduler_ == nullptr || inFlightCount_ == 0)
        return;
    // The condition is tested again after each wake-up, because the landed store may have been a
    // different one and further stores may have left in the meantime.
    while (meets()) {
        if (storeExclusiveLanded_ == nullptr)
            storeExclusiveLanded_.reset(scheduler_->createThreadSignal(signalName_.c_str()));
        ++waitingFarAtomics_;
        scheduler_->wait(storeExclusiveLanded_.get());
        --waitingFarAtomics_;
    }
}

// Covers a store that passed the monitor before the entry was set and has not landed yet. The load
// may still read the old bytes, and the store will not come by again to clear the entry, so the
// entry is opened here.
void ExclusiveMonitor::Impl::openIfStoreInFlight(Monitor* entry)
{
    if (entry->open != 0)
        return;
    // A store that left on a channel without a snooper before the first monitor was set may still
    // be on its way; its bytes are not known, so it counts as one to the entry's.
    if (!unsnooped_.isQuiescent() && unsnooped_.hasAccessInFlight()) {
        clearMonitor(entry, StoreOther);
        return;
    }
    if (inFlightCount_ == 0)
        return;
    for (const StoreInFlight* s = inFlight_; s != nullptr; s = s->next) {
        // Empty ranges touch nothing, and the manager's own stores do not open its new
        // reservation.
        if (s->end < s->start || s->managerId == entry->managerId)
            continue;
        if (config_.match_secure_state && s->code != entry->code)
            continue;
        if (entry->overlaps(s->start, s->end)) {
            clearMonitor(entry, StoreOther);
            return;
        }
    }
}

// Decides an exclusive store and updates the table before the store goes below. The first pass
// tests and consumes the manager's own entries; the second, run only on success, clears those of
// other managers over the written bytes.
bool ExclusiveMonitor::Impl::exclusiveStore(const MasterRecord& master, uint64_t a, int32_t log2Width, uint64_t n)
{
    const uint64_t masked = a & config_.address_mask;
    bool success = false;
    for (uint32_t i = 0; i < used_; ++i) {
        Monitor& m = monitors_[i];
        if (m.open != 0 || m.managerId != master.managerId)
            continue;
        // Addresses are compared by granule: after a load at 0x1040 with a 64-byte granule, a
        // store to 0x1078 masks to 0x1040 and matches. Security code and access width count only
        // if configured.
        const bool match = m.address == masked && (!config_.match_secure_state || m.code == master.code) &&
                           (!config_.match_access_width || m.width == log2Width);
        success = success || match;
        // This can lower used_ during the loop, which drops only entries that are already open.
        // Whether the entry really opens depends on the configuration for the trigger.
        clearMonitor(&m, match ? ExclusiveStoreSuccess : ExclusiveStoreFail);
    }
    // A failed store writes nothing, so other managers keep their reservations.
    if (!success)
        return false;
    uint64_t start, end;
    byteRange(a, n, start, end);
    for (uint32_t i = 0; i < used_; ++i) {
        Monitor& m = monitors_[i];
        if (m.open != 0 || m.managerId == master.managerId)
            continue;
        if (config_.match_secure_state && m.code != master.code)
            continue;
        if (m.overlaps(start, end))
            clearMonitor(&m, ExclusiveStoreSuccessOther);
    }
    return true;
}

// Clears the entries whose range the store touches, and answers whether any entry lies in the
// store's page, cleared or not. The caller uses the answer to withhold direct storage for that
// page.
bool ExclusiveMonitor::Impl::ordinaryStore(const MasterRecord& master, uint64_t a, uint64_t n)
{
    const uint64_t page = a & ~uint64_t(0xFFF);
    uint64_t start, end;
    byteRange(a, n, start, end);
    bool seen = false;
    for (uint32_t i = 0; i < used_; ++i) {
        Monitor& m = monitors_[i];
        if (m.open != 0 || m.page != page)
            continue;
        if (config_.match_secure_state && m.code != master.code)
            continue;
        // An entry at 0x1040 and a store to 0x1800 share page 0x1000: the result is true although
        // no entry is cleared. With n == 0 there are no bytes to compare, so the first entry found
        // settles it.
        seen = true;
        if (n == 0)
            return true;
        if (m.overlaps(start, end))
            clearMonitor(&m, m.managerId == master.managerId ? StoreSame : StoreOther);
    }
    return seen;
}

// Asks the same question as ordinaryStore but for a whole grant block, and changes nothing. It
// decides whether a store channel may cover the block or has to stay with a smaller window.
bool ExclusiveMonitor::Impl::watchesBlock(const MasterRecord& master, uint64_t a) const
{
    const uint64_t block = a & ~(kGrantBlockBytes - 1);
    for (uint32_t i = 0; i < used_; ++i) {
        const Monitor& m = monitors_[i];
        if (m.open != 0 || (m.page & ~(kGrantBlockBytes - 1)) != block)
            continue;
        if (config_.match_secure_state && m.code != master.code)
            continue;
        return true;
    }
    return false;
}

void ExclusiveMonitor::Impl::clearMonitorsForFarAtomic(const MasterRecord& master, uint64_t a, uint64_t n)
{
    uint64_t start, end;
    byteRange(a, n, start, end);
    for (uint32_t i = 0; i < used_; ++i) {
        Monitor& m = monitors_[i];
        if (m.open != 0)
            continue;
        // Unlike a plain store, the manager's own atomic has its own setting, and when that is off
        // its entries are skipped before any comparison.
        if (!config_.clear_on_atomic_from_same_master && m.managerId == master.managerId)
            continue;
        if (config_.match_secure_state && m.code != master.code)
            continue;
        if (m.overlaps(start, end))
            clearMonitor(&m, FarAtomic);
    }
}

// The common way to open an entry. If the configuration disables the trigger, the entry stays set
// and nobody is told. The fields are left in place because the notifications and the trace read
// them.
void ExclusiveMonitor::Impl::clearMonitor(Monitor* entry, uint8_t trigger)
{
    if (!clearEnabled(trigger))
        return;
    if (external_ != nullptr)
        external_->monitorCleared(entry->managerId, entry->address, config_.log2_granule_size, entry->code);
    entry->open = 1;
    if (mirror_ != nullptr)
        mirror_->monitorOpened(this, indexOf(entry));
    traceMonitorChange(entry->managerId, true, entry->address, entry->code & 1, entry->width, trigger);
    // Comes after open is set, because the shrink loop looks at the flags.
    shrinkUsedCount(indexOf(entry));
}

void ExclusiveMonitor::Impl::resetAllMonitors()
{
    // used_ may fall while this runs; it falls only past open entries, so no set entry is left
    // out.
    for (uint32_t i = 0; i < used_; ++i)
        if (monitors_[i].open == 0)
            clearMonitor(&monitors_[i], Reset);
}

void ExclusiveMonitor::Impl::Monitor::setExclusive(const MasterRecord& master, uint64_t a, int32_t log2Width,
                                                   uint64_t granule)
{
    owner->snoopStoresFromNowOn();
    // The granule is given in bytes here, not as a log2. 0 stands for the whole address space and
    // gives the range from 0 to the highest address; 64 gives a mask of 0x3F.
    const uint64_t g1 = granule == 0 ? ~uint64_t(0) : granule - 1;
    open = 0;
    address = a;
    page = a & ~uint64_t(0xFFF);
    width = log2Width;
    managerId = master.managerId;
    code = master.code;
    rangeStart = a & ~g1;
    rangeEnd = a | g1;
    owner->traceMonitorChange(master.managerId, false, a, master.code & 1, log2Width, ExclusiveLoad);
    // Visible to the table scans (stores, atomics, reset), however the entry was chosen.
    const uint32_t index = owner->indexOf(this);
    if (index >= owner->used_)
        owner->used_ = index + 1;
    if (owner->mirror_ != nullptr)
        owner->mirror_->monitorSet(owner, index, rangeStart, rangeEnd, log2Width, (code & 1) != 0);
}

// Opens the entry whatever the trigger settings say and makes no external monitorCleared call.
// used_ is left alone, which its role as an upper bound allows, since the scans skip open entries.
void ExclusiveMonitor::Impl::Monitor::clear(uint8_t trigger)
{
    open = 1;
    if (owner->mirror_ != nullptr)
        owner->mirror_->monitorOpened(owner, owner->indexOf(this));
    owner->traceMonitorChange(managerId, true, address, code & 1, width, trigger);
}

// An index beyond the table gives 0. An open entry keeps the values of its last reservation, so
// isMonitorExclusive has to be asked to learn whether they are current.
uint64_t ExclusiveMonitor::Impl::getMonitorAddress(uint32_t i) { return i < monitors_.size() ? monitors_[i].address : 0; }
uint8_t ExclusiveMonitor::Impl::getMonitorSecurity(uint32_t i) { return i < monitors_.size() ? monitors_[i].code : 0; }
bool ExclusiveMonitor::Impl::isMonitorExclusive(uint32_t i) { return i < monitors_.size() && monitors_[i].open == 0; }
uint64_t ExclusiveMonitor::Impl::getMonitorMaster(uint32_t i)
{
    return i < monitors_.size() ? monitors_[i].managerId : 0;
}

void ExclusiveMonitor::Impl::declareTraceSources(mn::ComponentTrace& trace)
{
    // Only the first component trace is used; further calls change nothing, which keeps the
    // sources from being registered twice.
    if (trace_ != nullptr)
        return;
    trace_ = &trace;
    globalMonitorTrace_.reset(new global_monitor_trace_t);
    globalMonitorTrace_->declareFields();
    trace.addTraceSource(globalMonitorTrace_.get());
    transactionTrace_.reset(new monitor_transaction_trace_t);
    transactionTrace_->declareFields();
    trace.addTraceSource(transactionTrace_.get());
}

void ExclusiveMonitor::Impl::traceMonitorChange(uint64_t managerId, bool open, uint64_t address, bool nonSecure,
                                                int32_t log2Width, uint8_t trigger)
{
    if (!globalMonitorTrace_ || !globalMonitorTrace_->isEnabled())
        return;
    const uint16_t size = static_cast<uint16_t>(config_.granuleBytes());
    // A log2 of 3 is reported as 8 bytes. Values outside 0 to 15 are reported as 0, as the shifted
    // result would not fit the 16-bit field.
    const uint16_t width = log2Width < 0 || log2Width > 15 ? 0 : static_cast<uint16_t>(1u << log2Width);
    globalMonitorTrace_->fire(static_cast<uint32_t>(managerId), static_cast<uint8_t>(open ? 0 : 1), address,
                              static_cast<uint8_t>(nonSecure ? 1 : 0), size, width, trigger, managerId);
}

// Called after the access has come back, so that a load's data and the final result are known.
void ExclusiveMonitor::Impl::traceTransaction(uint8_t type, const MasterRecord& master, uint64_t address,
                                              const bus_access_t& access, Tx_Result result)
{
    if (!transactionTrace_ || !transactionTrace_->isEnabled())
        return;
    const uint64_t width = access.beatBytes();
    uint64_t data = 0;
    const uint8_t* first = access.firstBeatData();
    // Only widths that fit the 64-bit field are copied; for others, or without data, DATA is 0.
    if (first != nullptr && (width == 1 || width == 2 || width == 4 || width == 8))
        std::memcpy(&data, first, width);
    uint8_t response;
    // Follows the bus convention for exclusives: a successful one answers EXOKAY, and a failed one
    // answers plain OK and not an error. An ordinary store that succeeds is OK too.
    if (result == Tx_Result::OK)
        response = type == STORE ? 0 : 1;
    else if (result == Tx_Result::EXCLUSIVEABORT)
        response = 0;
    else if (result == Tx_Result::ABORT)
        response = 2;
    else
        response = 3;
    transactionTrace_->fire(type, static_cast<uint32_t>(master.managerId), static_cast<uint8_t>(master.code & 1),
                            address, static_cast<uint16_t>(width > 0xFFFF ? 0 : width), data, response,
                            master.managerId);
}

// One snooper per pair of security code and manager, created on first use. The map owns it through
// a pointer, so the handler addresses given to paths stay valid while the map grows; no snooper is
// dropped before the engine goes.
ExclusiveMonitor::Impl::Snooper* ExclusiveMonitor::Impl::getSnooper(const MasterRecord& master)
{
    std::unique_ptr<Snooper>& s = snoopers_[{master.code, master.managerId}];
    if (!s)
        s.reset(new Snooper(this, master));
    return s.get();
}

void ExclusiveMonitor::Impl::observeRemapRequest(RemapRequest& request)
{
    MemoryAttributes* a = request.currentAttributes;
    if (a == nullptr)
        return;
    const uint32_t flags = a->flags;
    // Level 1 leaves out write-back memory and level 2 everything with a bit of 0xCC set. Flags of
    // 0x05 have bit 0x1 and one of 0xC, so both levels skip them; flags of 0x01 are observed at
    // both.
    if (config_.monitor_access_level == 1) {
        const bool innerWriteBack = (flags & 0x1) != 0 && (flags & 0xC) != 0;
        const bool outerWriteBack = (flags & 0x10) != 0 && (flags & 0xC0) != 0;
        if (innerWriteBack || outerWriteBack)
            return;
    } else if (config_.monitor_access_level == 2) {
        if ((flags & 0xCC) != 0)
            return;
    }
    const bool far = a->payloadKind() == PayloadFarAtomic;
    // Debug accesses neither set nor clear monitors, so inspecting memory leaves reservations as
    // they are. Far atomics are the exception.
    if (a->isDebug() && !far)
        return;
    if (a->shareability() > config_.shareability_domain)
        return;
    request.windowDecisionPermitted = 0;
    request.wholeWindow = 0;
    const MasterRecord key = MasterRecord::of(*a);
    if (a->isExclusive() || far) {
        // The monitor decides the exclusive itself, so the attributes carried on from here
        // describe an ordinary access.
        a->setExclusive(false);
        Snooper* s = getSnooper(key);
        // Far atomics go to the read handler whatever their direction; it tells them apart by
        // payload kind.
        if (far || request.isReadRequest())
            request.addEndPointObserver(&s->exclRead, 0);
        else
            request.addEndPointObserver(&s->exclWrite, 0);
    } else if (!request.isReadRequest()) {
        if (!snoopStores_) {
            // No monitor to clear and no exclusive load to open: the path goes without a snooper
            // until the first monitor is set, which takes it back.
            request.addRemapDecisionGroup(&unsnooped_);
            request.blockWindow = 1;
            return;
        }
        request.addEndPointObserver(&getSnooper(key)->nonExcl, 0);
        // The snooper sees every store of a block no monitor watches; its channel is filed by
        // the block and taken back where a monitor is set later.
        request.blockWindow = watchesBlock(key, request.address) ? 0 : 1;
    }
}

// ---- snoopers ----

namespace {

// Turns the downstream address of a request back into the one at the monitor: first into the
// channel's upstream window, then by the offset of the path entry before this handler. With
// address 0x80001040, downstreamLow 0x80001000, upstreamLow 0x1000 and an offset of 0x40000000 the
// result is 0x40001040. The subtraction may wrap, which unsigned arithmetic undoes in the sum. The
// path position must be at least 1.
template <class A>
uint64_t addressAtMonitor(DownstreamRequest<A>* request)
{
    Channel<A>* c = request->channel;
    return request->address + (c->upstreamLow - c->downstreamLow) + c->pathEntry(request->pathPosition - 1).offset;
}

// No direct storage is granted to the master through an access the monitor acted on.
void resetGrant(bus_access_t* access)
{
    access->readGrant = nullptr;
    access->writeGrant = nullptr;
    // First above last denotes an empty range.
    access->grantFirst = 1;
    access->grantLast = 0;
    access->grantRequested = 0;
    access->protectRead = 0;
}

} // namespace

ExclusiveMonitor::Impl::Snooper::Snooper(Impl* engine, const MasterRecord& key) : engine(engine), key(key) {}

namespace {

// A store's bytes while it is on its way below, also when the path below throws.
struct StoreGuard
{
    StoreGuard(ExclusiveMonitor::Impl* e, const ExclusiveMonitor::MasterRecord& master, uint64_t a, uint64_t n,
               bool exclusive = false)
        : e(e)
    {
        e->storeLeaves(store, master, a, n, exclusive);
    }
    ~StoreGuard() { e->storeLanded(store); }
    // The engine's list points at the store member, so a copy would leave links to the wrong
    // object.
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
    ExclusiveMonitor::Impl* e;
    ExclusiveMonitor::Impl::StoreInFlight store;
};

} // namespace

ExclusiveMonitor::Impl::Snooper::~Snooper()
{
    // The channels keep pointers to this snooper as observer and may live longer than it does.
    for (auto& entry : lists_)
        entry.second.forEach([&](Channel<AccessWrite>* c) { c->removeObserver(this); });
    lists_.clear();
}

Tx_Result ExclusiveMonitor::Impl::Snooper::ExclRead::handleRequest(DownstreamRequest<AccessRead>* request)
{
    Impl* e = snooper->engine;
    bus_access_t* access = request->access;
    Channel<AccessRead>* channel = request->channel;
    const bool far = channel->attributes.payloadKind() == PayloadFarAtomic;
    // An access without beats asks only for a grant. It is refused, because exclusive loads served
    // from granted storage would not reach this handler. A far atomic may have no beats and goes
    // on.
    if (access->beatCount == 0 && !far)
        return Tx_Result::WONTPREFETCH;
    const uint64_t p = addressAtMonitor(request);
    if (far) {
        // Without a payload the size stays 0, which byteRange turns into an empty range.
        uint64_t n = 0;
        if (access->userPayload != nullptr && access->userPayload->payload != nullptr)
            n = static_cast<far_atomic::far_atomic_request_t*>(access->userPayload->payload)->size;
        // Waits first: what it clears and the bytes it holds in flight are then both of the moment
        // it goes below, with no wait between.
        e->waitForStoresExclusive(snooper->key, p, n);
        e->clearMonitorsForFarAtomic(snooper->key, p, n);
        resetGrant(access);
        // A far atomic also writes, so it is listed as a store in flight and opens overlapping
        // reservations that others set meanwhile. It is not marked exclusive, so other far atomics
        // do not wait for it.
        const StoreGuard flight(e, snooper->key, p, n);
        const Tx_Result result = request->forwardToNextHandler();
        e->traceTransaction(LDREX, snooper->key, p, *access, result);
        return result;
    } else {
        // A path not yet ended at an end point is narrowed to the end point's page there.
        const uint64_t windowStart = channel->pathState == Channel<AccessRead>::PathTerminated
                                         ? channel->downstreamLow
                                         : request->address & ~uint64_t(0xFFF);
        // The reservation is set before the read goes below, so a store arriving while the read is
        // under way can still clear it.
        e->exclusiveLoad(snooper->key, p, access->beatLog2, request->address, windowStart);
    }
    resetGrant(access);
    const Tx_Result result = request->forwardToNextHandler();
    e->traceTransaction(LDREX, snooper->key, p, *access, result);
    return result;
}

Tx_Result ExclusiveMonitor::Impl::Snooper::ExclWrite::handleRequest(DownstreamRequest<AccessWrite>* request)
{
    Impl* e = snooper->engine;
    bus_access_t* access = request->access;
    if (access->beatCount == 0)
        return Tx_Result::WONTPREFETCH;
    const uint64_t p = addressAtMonitor(request);
    Tx_Result result;
    // The reservation is consumed here, before the store goes below, and is not restored if the
    // path below reports an error.
    if (e->exclusiveStore(snooper->key, p, access->beatLog2, access->totalBytes())) {
        resetGrant(access);
        // The last argument marks the store as exclusive, which makes overlapping far atomics of
        // other managers wait for it.
        const StoreGuard flight(e, snooper->key, p, access->totalBytes(), true);
        result = request->forwardToNextHandler();
    } else {
        // A failed exclusive store never goes below, so memory is unchanged; its beats are
        // completed here because no later handler will do so.
        result = Tx_Result::EXCLUSIVEABORT;
        access->completeAllBeats(result);
    }
    e->traceTransaction(STREX, snooper->key, p, *access, result);
    return result;
}

Tx_Result ExclusiveMonitor::Impl::Snooper::NonExcl::handleRequest(DownstreamRequest<AccessWrite>* request)
{
    Impl* e = snooper->engine;
    bus_access_t* access = request->access;
    const uint64_t p = addressAtMonitor(request);
    // With no entry in use the table scan is skipped and the grants are left to the path below.
    // The store is still listed as in flight, because an exclusive load may set a monitor before
    // it lands.
    if (e->usedCount() == 0) {
        const StoreGuard flight(e, snooper->key, p, access->totalBytes());
        return request->forwardToNextHandler();
    }
    // A block's channel asking again once a monitor watches in the block: the page's grant only.
    if (access->grantBlock && e->watchesBlock(snooper->key, p))
        access->grantBlock = 0;
    const bool seen = e->ordinaryStore(snooper->key, p, access->totalBytes());
    // A grant for a page with a monitor is refused, so that each store there keeps passing through
    // this handler.
    if (seen && access->beatCount == 0)
        return Tx_Result::WONTPREFETCH;
    if (seen)
        resetGrant(access);
    const StoreGuard flight(e, snooper->key, p, access->totalBytes());
    const Tx_Result result = request->forwardToNextHandler();
    // Only stores to a page with a monitor are traced; the others do not concern any reservation.
    if (seen)
        e->traceTransaction(STORE, snooper->key, p, *access, result);
    return result;
}

void ExclusiveMonitor::Impl::Snooper::NonExcl::endPointInstalled(Channel<AccessWrite>* channel, uint64_t)
{
    snooper->watchChannel(channel);
}

// Files the channel by the start of its downstream window, the key revokeGrants looks up. The
// observer calls keep that key current when the window changes or the channel goes away.
void ExclusiveMonitor::Impl::Snooper::watchChannel(Channel<AccessWrite>* channel)
{
    lists_[channel->downstreamLow].push_back(channel);
    channel->addObserver(this);
}

void ExclusiveMonitor::Impl::Snooper::forget(Channel<AccessWrite>* channel, uint64_t windowStart)
{
    auto it = lists_.find(windowStart);
    // Revoking a channel from within revokeGrants can come back here through channelRevoked while
    // the list is being walked. The list is then kept even if empty, as erasing it would destroy
    // it under the walk.
    if (it != lists_.end() && it->second.remove(channel) && it->second.empty() && it->second.walkDepth() == 0)
        lists_.erase(it);
}

void ExclusiveMonitor::Impl::Snooper::channelRevoked(Channel<AccessWrite>* channel)
{
    forget(channel, channel->downstreamLow);
}

void ExclusiveMonitor::Impl::Snooper::channelWindowChanged(Channel<AccessWrite>* channel,
                                                          const Channel<AccessWrite>::Windows& previous)
{
    // Filing and revocation use downstream addresses only, so a change of the upstream side needs
    // no work.
    if (channel->downstreamLow == previous.downstreamLow && channel->downstreamHigh == previous.downstreamHigh)
        return;
    // The channel already carries its new window, so the old key has to come from previous. The
    // observer is taken off once because watchChannel adds it again; without that it would be
    // registered twice.
    forget(channel, previous.downstreamLow);
    channel->removeObserverOnce(this);
    watchChannel(channel);
}

void ExclusiveMonitor::Impl::Snooper::revokeGrants(uint64_t windowStart, uint64_t low, uint64_t high)
{
    auto revoke = [&](uint64_t start) {
        auto it = lists_.find(start);
        if (it != lists_.end())
            it->second.forEach([&](Channel<AccessWrite>* c) { revokeChannelRange(c, low, high); });
    };
    revoke(windowStart);
    // Channels granted a whole block are filed under the block's start; each takes back only
    // what the range touches of its own window.
    const uint64_t block = windowStart & ~(kGrantBlockBytes - 1);
    // When the window starts on a block boundary both keys are the same, and the list has already
    // been walked.
    if (block != windowStart)
        revoke(block);
}

size_t ExclusiveMonitor::Impl::Snooper::watchedCount(uint64_t windowStart) const
{
    auto it = lists_.find(windowStart);
    if (it == lists_.end())
        return 0;
    size_t n = 0;
    // Slots can be null, so the size of the list alone would count too many.
    for (size_t i = 0; i < it->second.size(); ++i)
        n += it->second.at(i) != nullptr ? 1 : 0;
    return n;
}

} // namespace pv
