// The global exclusive monitor a cache keeps for the accesses it routes without modelling its
// state: no line exists to hold a reservation, so exclusive stores are judged here as a global
// monitor judges them. It tells its cache whenever it opens a reservation; the cache then snoops
// the masters that issued exclusive reads through it, so that their own monitors see the loss.
#pragma once

#include "bus/channel.h"
#include "bus/exclusive/exclusive_monitor.h"
#include "bus/remap_request.h"
#include "cache/engine/stats.h"
#include "cache/engine/ns_addr.h"
#include "framework/params/params.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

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

// The tracker: shareable exclusive loads go on below as exclusive loads, and once one has completed
// there its master's reservation is kept here as a shadow of the monitor below; snoops from below
// clear the shadows they hit. Nothing is snooped upstream.
class L1CacheModellingOffExclusiveMonitor : public CacheModellingOffExclusiveMonitor,
                                            public pv::ExclusiveMonitor::ExternalInterface
{
public:
    static constexpr uint8_t kClearedBySnoop = 10;

    L1CacheModellingOffExclusiveMonitor(stats_t* stats, uint32_t monitors, uint32_t granuleBytes,
                                        const exclusive_shadow_settings_t& settings);
    ~L1CacheModellingOffExclusiveMonitor() override;

    void observeRemapRequest(pv::RemapRequest& request) override;
    void traceMonitorChange(uint64_t managerId, bool open, uint64_t address, bool nonSecure, int32_t log2Width,
                            uint8_t trigger) override;
    void observeSnoop(const ns_addr_range_t& range, ACE::SnoopRequest* snoop, void* context) override;
    void monitorCleared(uint64_t, uint64_t, uint32_t, uint8_t) override {}

    class ShadowMonitor;
    size_t tracked_masters() const { return shadows_.size(); }
    // Told of every monitor change: (manager id, cleared, address, non-secure).
    std::function<void(uint64_t, bool, uint64_t, bool)> on_change;

private:
    std::unordered_map<uint64_t, std::unique_ptr<ShadowMonitor>> shadows_;
    stats_t* stats_;
};

// One master's shadow: a tracker per address-space code 0-3 and its current reservation.
class L1CacheModellingOffExclusiveMonitor::ShadowMonitor
{
public:
    // Sits in the path of a shareable exclusive load's channel. It keeps the channels it joined so
    // that, before it goes, it can take itself out of them: they may outlive the cache.
    class SharedExclusiveLoadTracker : public pv::EndPointObserver<pv::AccessRead>,
                                       public pv::Channel<pv::AccessRead>::Observer
    {
    public:
        ~SharedExclusiveLoadTracker() override;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override;
        void endPointInstalled(pv::Channel<pv::AccessRead>* channel, uint64_t token) override;
        void channelRevoked(pv::Channel<pv::AccessRead>* channel) override { channels.erase(channel); }
        ShadowMonitor* shadow = nullptr;
        uint8_t code = 0;
        std::set<pv::Channel<pv::AccessRead>*> channels;
    };

    ShadowMonitor(L1CacheModellingOffExclusiveMonitor* owner, uint64_t managerId, uint64_t granule);

    SharedExclusiveLoadTracker trackers[4];
    pv::ExclusiveMonitor::Impl::Monitor* current = nullptr;
    uint64_t manager_id;
    L1CacheModellingOffExclusiveMonitor* owner;
    uint64_t granule;
};

// Merges one shadow's configuration into the store's record; true when the record changed.
bool merge_monitor_configuration(FastRAM::GlobalMonitor& record, const pv::ExclusiveMonitor::Config& config);
// The same, with the store's reports; a configuration file that fixed the record ignores it.
bool register_runtime_monitor_configuration(FastRAM::BusMaster& store, const pv::ExclusiveMonitor::Config& config);
// Reports a shadow's configuration to the process's fast-RAM store, when fast RAM is on, so that
// the store emulates monitors that behave as the modelled system's.
void report_monitor_configuration(const pv::ExclusiveMonitor::Config& config);

} // namespace cache
