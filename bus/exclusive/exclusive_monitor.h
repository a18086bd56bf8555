// The global exclusive monitor (pv::ExclusiveMonitor): decides whether an exclusive store
// succeeds and which monitors ordinary stores, far atomics, evictions and resets clear. One
// engine (Impl) serves the exclusive monitor component, which sees bus traffic through the
// engine's snoopers, and the caches, which call its monitor operations directly.
#pragma once

#include "bus/bus_access.h"
#include "bus/channel.h"
#include "bus/memory_attributes.h"
#include "bus/remap_decision_group.h"
#include "bus/tx_result.h"
#include "framework/component/scheduler_interface.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mn {
class ComponentTrace;
class ZumoBase;
} // namespace mn

namespace pv {

class RemapRequest;

class ExclusiveMonitor
{
public:
    struct Config
    {
        uint32_t number_of_monitors = 8;
        bool match_secure_state = true;
        bool match_access_width = false;
        bool apply_access_width_criteria_to_non_excl_stores = true;
        bool clear_on_stex_success = true;
        bool clear_on_stex_address_mismatch = true;
        bool clear_on_store_from_same_master = false;
        bool clear_on_atomic_from_same_master = true;
        uint32_t log2_granule_size = 0;
        uint64_t address_mask = ~uint64_t(0);
        uint32_t shareability_domain = 3;
        uint32_t monitor_access_level = 0;

        // Sets the granule and the address mask (0 from 64 up).
        void setLog2GranuleSize(uint32_t log2);
        // 1 << log2_granule_size, 0 from 64 up.
        uint64_t granuleBytes() const { return log2_granule_size >= 64 ? 0 : uint64_t(1) << log2_granule_size; }
    };

    // Who asks: the 64-bit manager id and the 3-bit address-space code of the access.
    struct MasterRecord
    {
        uint64_t managerId = 0;
        uint8_t code = 0;

        static MasterRecord of(const MemoryAttributes& a)
        {
            return MasterRecord{a.managerId(), static_cast<uint8_t>(a.addressSpaceCode())};
        }
    };

    class DebugInterface
    {
    public:
        virtual ~DebugInterface() = default;
        virtual uint64_t getMonitorAddress(uint32_t i) = 0;
        virtual uint8_t getMonitorSecurity(uint32_t i) = 0;
        virtual bool isMonitorExclusive(uint32_t i) = 0;
        virtual uint64_t getMonitorMaster(uint32_t i) = 0;
    };

    // Told of every clear, eviction and reset of a monitor, before the monitor opens.
    class ExternalInterface
    {
    public:
        virtual ~ExternalInterface() = default;
        virtual void monitorCleared(uint64_t managerId, uint64_t address, uint32_t log2GranuleSize, uint8_t code) = 0;
    };

    class Impl;

    ExclusiveMonitor();
    ExclusiveMonitor(ExternalInterface* external, const Config& config);
    ~ExclusiveMonitor();
    ExclusiveMonitor(const ExclusiveMonitor&) = delete;
    ExclusiveMonitor& operator=(const ExclusiveMonitor&) = delete;

    // Replaces the engine (none held afterwards with release).
    void create(ExternalInterface* external, const Config& config);
    void release() { impl_.reset(); }

    void observeRemapRequest(RemapRequest& request);
    void reset();
    // Declares GLOBAL_MONITOR and MONITOR_TRANSACTION on the adapter's component trace.
    void publishTraceSources(mn::ZumoBase& adapter);
    DebugInterface* getDebugInterface();
    Impl* engine() { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Mirrors the engine's exclusive monitors into another store that serves writes without the
// bus (the fast-RAM store): it learns of each monitor set and opened.
class ExclusiveMonitorMirror
{
public:
    virtual ~ExclusiveMonitorMirror() = default;
    virtual void monitorSet(const void* owner, uint32_t index, uint64_t rangeStart, uint64_t rangeEnd, int32_t log2Width,
                            bool nonSecure) = 0;
    virtual void monitorOpened(const void* owner, uint32_t index) = 0;
};

class ExclusiveMonitor::Impl : public ExclusiveMonitor::DebugInterface
{
public:
    enum Trigger : uint8_t {
        ExclusiveStoreSuccess = 0,
        ExclusiveStoreFail = 1,
        ExclusiveStoreSuccessOther = 2,
        StoreSame = 3,
        StoreOther = 4,
        Reset = 5,
        Evicted = 6,
        FarAtomic = 7,
        ExclusiveLoad = 9,
    };
    enum TransactionType : uint8_t { LDREX = 0, STREX = 1, STORE = 2 };

    struct Monitor
    {
        Impl* owner = nullptr;
        uint64_t page = 0;
        uint64_t address = 0;
        uint8_t open = 1;
        int32_t width = -1;
        uint64_t rangeStart = 1;
        uint64_t rangeEnd = 0;
        uint64_t managerId = 0;
        uint8_t code = 0;

        // Exclusive over [a & ~(g - 1), a | (g - 1)]; used by the caches.
        void setExclusive(const MasterRecord& master, uint64_t a, int32_t log2Width, uint64_t granule);
        // Opens the entry and traces t; no clear-enable check, no external notice.
        void clear(uint8_t trigger);
        bool isHeldBy(const MasterRecord& master) const { return open == 0 && managerId == master.managerId; }
        bool overlaps(uint64_t start, uint64_t end) const
        {
            return rangeEnd >= start && rangeStart <= end && rangeEnd >= rangeStart && end >= start;
        }
    };

    class Snooper;

    Impl(ExternalInterface* external, const Config& config);
    // The cache form: default record; createMonitors builds the tables after adjustments.
    explicit Impl(ExternalInterface* external);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    void createMonitors();

    Monitor* allocateMonitor(const MasterRecord& master);
    void recordExclusiveLoad(Monitor* entry, const MasterRecord& master, uint64_t address, int32_t log2Width,
                             uint64_t downstreamAddress, uint64_t windowStart);
    void exclusiveLoad(const MasterRecord& master, uint64_t address, int32_t log2Width, uint64_t downstreamAddress,
                       uint64_t windowStart);
    bool exclusiveStore(const MasterRecord& master, uint64_t address, int32_t log2Width, uint64_t byteCount);
    bool ordinaryStore(const MasterRecord& master, uint64_t address, uint64_t byteCount);
    // Whether a monitor that an ordinary store of the master would meet watches a page of the
    // aligned grant block around address: the block is then granted page by page.
    bool watchesBlock(const MasterRecord& master, uint64_t address) const;
    void clearMonitorsForFarAtomic(const MasterRecord& master, uint64_t address, uint64_t byteCount);
    void clearMonitor(Monitor* entry, uint8_t trigger);
    void resetAllMonitors();

    // A store, far atomic or approved store-exclusive on its way below: until it lands, an
    // exclusive load of its bytes by another master reads what it replaces, so the monitor that
    // load sets is opened again at once (its store-exclusive fails and is retried).
    // Kept by the store's own frame while it is on its way, linked into the engine's list: a
    // store costs a few stores of its own, whatever else is in flight.
    struct StoreInFlight
    {
        uint64_t start, end, managerId;
        uint8_t code;
        // An approved store-exclusive: what it writes was read before it was approved.
        bool exclusive;
        StoreInFlight* previous;
        StoreInFlight* next;
    };
    void storeLeaves(StoreInFlight& store, const MasterRecord& master, uint64_t address, uint64_t byteCount,
                     bool exclusive);
    void storeLanded(StoreInFlight& store);
    // Opens entry again when a store of another master to its granule is still on its way.
    void openIfStoreInFlight(Monitor* entry);
    // A far atomic performed below while another master's approved store-exclusive of the same
    // bytes is on its way would be overwritten by it: the far atomic waits until that store has
    // landed. Without a scheduler (nothing below can wait either) it goes on at once.
    void waitForStoresExclusive(const MasterRecord& master, uint64_t address, uint64_t byteCount);
    void setScheduler(mn::v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& name);

    uint64_t getMonitorAddress(uint32_t i) override;
    uint8_t getMonitorSecurity(uint32_t i) override;
    bool isMonitorExclusive(uint32_t i) override;
    uint64_t getMonitorMaster(uint32_t i) override;

    virtual void declareTraceSources(mn::ComponentTrace& trace);
    virtual void observeRemapRequest(RemapRequest& request);
    virtual void traceMonitorChange(uint64_t managerId, bool open, uint64_t address, bool nonSecure, int32_t log2Width,
                                    uint8_t trigger);
    void traceTransaction(uint8_t type, const MasterRecord& master, uint64_t address, const bus_access_t& access,
                          Tx_Result result);

    Snooper* getSnooper(const MasterRecord& master);
    void setMirror(ExclusiveMonitorMirror* mirror) { mirror_ = mirror; }

    const Config& config() const { return config_; }
    Config& mutableConfig() { return config_; }
    uint32_t usedCount() const { return used_; }
    Monitor& monitor(uint32_t i) { return monitors_[i]; }
    uint32_t indexOf(const Monitor* m) const { return static_cast<uint32_t>(m - monitors_.data()); }

private:
    class global_monitor_trace_t;
    class monitor_transaction_trace_t;

    void shrinkUsedCount(uint32_t index);
    // A monitor is being set: from now on every ordinary store passes a snooper.
    void snoopStoresFromNowOn();
    bool clearEnabled(uint8_t trigger) const { return trigger < 8 ? clearEnable_[trigger] : true; }
    void buildClearEnable();

    Config config_;
    std::vector<Monitor> monitors_;
    ExternalInterface* external_;
    bool clearEnable_[8] = {};
    uint32_t roundRobin_ = 0;
    uint32_t used_ = 0;
    std::map<std::pair<uint8_t, uint64_t>, std::unique_ptr<Snooper>> snoopers_;
    // Write channels set up while no monitor had been set, with no snooper on their path (one
    // would only have recorded each store on its way); revoked when the first monitor is set.
    RemapDecisionGroup unsnooped_;
    bool snoopStores_ = false;
    // Stores on their way below, the newest first.
    StoreInFlight* inFlight_ = nullptr;
    size_t inFlightCount_ = 0;
    mn::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::string signalName_;
    // Notified when an approved store-exclusive lands while a far atomic waits for one.
    std::unique_ptr<mn::v1_scheduler::ThreadSignal> storeExclusiveLanded_;
    uint32_t waitingFarAtomics_ = 0;
    std::unique_ptr<global_monitor_trace_t> globalMonitorTrace_;
    std::unique_ptr<monitor_transaction_trace_t> transactionTrace_;
    mn::ComponentTrace* trace_ = nullptr;
    ExclusiveMonitorMirror* mirror_ = nullptr;
};

// Watches the accesses of one master (manager id and address-space code) that pass the
// monitor, and the write channels through which that master may write without passing it.
class ExclusiveMonitor::Impl::Snooper : public Channel<AccessWrite>::Observer
{
public:
    Snooper(Impl* engine, const MasterRecord& key);
    ~Snooper() override;

    // Exclusive loads and far atomics.
    class ExclRead : public EndPointObserver<AccessRead>
    {
    public:
        explicit ExclRead(Snooper* s) : snooper(s) {}
        Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override;
        Snooper* snooper;
    };
    // Exclusive stores.
    class ExclWrite : public EndPointObserver<AccessWrite>
    {
    public:
        explicit ExclWrite(Snooper* s) : snooper(s) {}
        Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;
        Snooper* snooper;
    };
    // Ordinary stores; files the channel once its path ends at an end point.
    class NonExcl : public EndPointObserver<AccessWrite>
    {
    public:
        explicit NonExcl(Snooper* s) : snooper(s) {}
        Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;
        void endPointInstalled(Channel<AccessWrite>* channel, uint64_t token) override;
        Snooper* snooper;
    };

    void watchChannel(Channel<AccessWrite>* channel);
    // Takes away the direct-storage grants over [low, high] of the channels filed under start.
    void revokeGrants(uint64_t windowStart, uint64_t low, uint64_t high);
    void channelRevoked(Channel<AccessWrite>* channel) override;
    void channelWindowChanged(Channel<AccessWrite>* channel, const Channel<AccessWrite>::Windows& previous) override;
    size_t watchedCount(uint64_t windowStart) const;

    Impl* engine;
    MasterRecord key;
    ExclRead exclRead{this};
    ExclWrite exclWrite{this};
    NonExcl nonExcl{this};

private:
    using List = mn::FixedVector<Channel<AccessWrite>*, 2>;
    void forget(Channel<AccessWrite>* channel, uint64_t windowStart);
    // Keyed by window start; a list lives in its node (no allocation of its own per page), and an
    // emptied list leaves once no walk of it is under way.
    std::unordered_map<uint64_t, List> lists_;
};

} // namespace pv
