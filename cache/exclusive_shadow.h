// The global exclusive monitor a cache keeps for the accesses it routes without modelling its
// state: no line exists to hold a reservation, so exclusive stores are judged here as a global
// monitor judges them. It tells its cache whenever it opens a reservation; the cache then snoops
// the masters that issued exclusive reads through it, so that their own monitors see the loss.
#pragma once

#include "bus/exclusive/exclusive_monitor.h"
#include "bus/remap_request.h"
#include "cache/ns_addr.h"
#include "framework/params/params.h"

#include <cstdint>

namespace FastRAM {
class BusMaster;
class GlobalMonitor;
} // namespace FastRAM

namespace ACE {
struct SnoopRequest;
}

namespace cache {

// The five construction settings, read by name from the instantiation map (absent: default).
struct exclusive_shadow_settings_t
{
    bool clear_on_stex_success = true;
    bool clear_on_stex_address_mismatch = true;
    bool clear_on_store_from_same_master = false;
    bool clear_on_atomic_from_same_master = true;
    bool match_access_width = false;

    static exclusive_shadow_settings_t read(const mn::Params& params);
};

// floor(log2(bytes)), -1 for 0.
int32_t granule_log2(uint64_t bytes);

class CacheModellingOffExclusiveMonitor : public pv::ExclusiveMonitor::Impl
{
public:
    CacheModellingOffExclusiveMonitor(pv::ExclusiveMonitor::ExternalInterface* external, uint32_t monitors,
                                      uint32_t granuleBytes, const exclusive_shadow_settings_t& settings);

    // The shadow owns no trace sources: every trace call of the monitor finds none.
    void declareTraceSources(mn::ComponentTrace&) override {}
    // A snoop from downstream over range (inverted: nothing); the plain form ignores it.
    virtual void observeSnoop(const ns_addr_range_t& range, ACE::SnoopRequest* snoop, void* context);

};

// Merges one shadow's configuration into the store's record; true when the record changed.
bool merge_monitor_configuration(FastRAM::GlobalMonitor& record, const pv::ExclusiveMonitor::Config& config);
// The same, with the store's reports; a configuration file that fixed the record ignores it.
bool register_runtime_monitor_configuration(FastRAM::BusMaster& store, const pv::ExclusiveMonitor::Config& config);
// Reports a shadow's configuration to the process's fast-RAM store, when fast RAM is on, so that
// the store emulates monitors that behave as the modelled system's.
void report_monitor_configuration(const pv::ExclusiveMonitor::Config& config);

} // namespace cache
