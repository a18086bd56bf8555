/*
 * Builds a global exclusive monitor from named parameters and tells the process's fast-RAM store
 * how that monitor is configured. The constructor fills the monitor's configuration, creates the
 * monitors and then reports the result. The report reaches the store only when fast RAM is enabled
 * and a store exists; there it is merged into one record shared by successive reports. A merge
 * that changes nothing is silent, while a change to an already configured record prints a warning.
 */
#include "cache/exclusive_shadow.h"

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

// Counts the shifts needed to empty the value, starting from -1: 64 takes seven shifts and gives
// 6, and 96 also gives 6 because the lower bits are dropped. Zero never enters the loop and stays
// -1.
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
    // Secure-state matching and the width rule for non-exclusive stores are not set here, so they
    // keep what the base configuration holds. The report comes last because it passes on this same
    // object as filled in.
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

// Log2 6 gives 0xFFFFFFFFFFFFFFC0, which drops the offset within 64 bytes. Shifting a 64-bit value
// by 64 or more is undefined in C++, hence the separate case.
uint64_t mask_of(uint32_t log2) { return log2 >= 64 ? 0 : ~((uint64_t(1) << log2) - 1); }

// The address mask is left out, so a difference in the mask alone does not count as a change.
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
    // This is a reference into the record, so the old values stay readable only until the
    // assignment at the end; the merge is built in a copy.
    const pv::ExclusiveMonitor::Config& r = record.config;
    pv::ExclusiveMonitor::Config m = r;
    m.number_of_monitors = c.number_of_monitors < 16u ? c.number_of_monitors : 16u;
    // With 6 recorded and 4 reported, 6 stays and its mask is recomputed; on a tie the reported
    // mask is taken.
    if (r.log2_granule_size > c.log2_granule_size) {
        m.log2_granule_size = r.log2_granule_size;
        m.address_mask = mask_of(r.log2_granule_size);
    } else {
        m.log2_granule_size = c.log2_granule_size;
        m.address_mask = c.address_mask;
    }
    // Merging goes one way: a matching rule once false, or a clear once true, cannot be turned
    // back by a later report.
    m.match_secure_state = r.match_secure_state && c.match_secure_state;
    m.match_access_width = r.match_access_width && c.match_access_width;
    m.apply_access_width_criteria_to_non_excl_stores =
        r.apply_access_width_criteria_to_non_excl_stores && c.apply_access_width_criteria_to_non_excl_stores;
    m.clear_on_stex_success = r.clear_on_stex_success || c.clear_on_stex_success;
    m.clear_on_stex_address_mismatch = r.clear_on_stex_address_mismatch || c.clear_on_stex_address_mismatch;
    m.clear_on_store_from_same_master = r.clear_on_store_from_same_master || c.clear_on_store_from_same_master;
    m.clear_on_atomic_from_same_master = r.clear_on_atomic_from_same_master || c.clear_on_atomic_from_same_master;
    // Returning here also leaves the unconfigured flag as it was, so a first report equal to the
    // record does not count as the first configuration.
    if (same_settings(m, r))
        return false;
    record.config = m;
    record.unconfigured = false;
    return true;
}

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
    // Copied before the merge overwrites the record, so that the warning can still print the
    // earlier settings.
    const pv::ExclusiveMonitor::Config kept = record.config;
    if (!merge_monitor_configuration(record, c))
        return false;
    // The warning line appears even without tracing; only the two detailed listings depend on it.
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
    // Tested before the store reference is constructed, so none is created when fast RAM is off.
    if (!FastRAM::getConfig().enabled)
        return;
    FastRAM::StoreReference store;
    if (!store)
        return;
    register_runtime_monitor_configuration(*store.get(), config);
}

} // namespace cache
