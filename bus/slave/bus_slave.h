// The generic end point of the bus fabric (pv::BusSlave): a component that answers every access
// addressed to it, region by region, from 4 KiB memory pages it holds, from host storage its
// owner provides, by passing the access to the device behind it, or by aborting or ignoring it.
// It grants masters direct access to its storage and takes the grants back when a region
// changes.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/slave/bus_slave_control.h"
#include "bus/slave/interval_map.h"
#include "bus/slave/memory_page.h"
#include "bus/slave/record_slabs.h"
#include "bus/slave/slave_config.h"
#include "bus/slave/slave_placement.h"
#include "bus/slave/storage_provision.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/signal_port.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace far_atomic {
struct far_atomic_request_t;
}

namespace pv {

class TransactionToRequestAdapter;
struct RangeFill;

// 1, 2, 4, 8, 16, 32 and 64 give 0 to 6; any other size gives 0xFFFFFFFF.
uint32_t log2_of_access_size(uint32_t bytes);

class BusSlave : public mn::Component
{
public:
    // The pages held, by base address; their places in slabs, as the pages' records are.
    using PageMap = std::map<uint64_t, std::unique_ptr<MemoryPage>, std::less<uint64_t>,
                             SlabAllocator<std::pair<const uint64_t, std::unique_ptr<MemoryPage>>>>;
    template <typename V>
    using IntervalMap = pv::IntervalMap<V>;
    using StorageProvision = pv::StorageProvision;
    class BusSlave_Zumo;

    static constexpr uint64_t kChunkBytes = 0x4000000; // 64 MiB
    static constexpr unsigned kChunkShift = 26;
    static constexpr uint64_t kHugePage = 0x200000;

    // size 0: addresses are not folded. maxAccessLog2: widest beat passed to a page whole
    // (0..6), or negative for no limit. Latencies in ticks per byte.
    BusSlave(const std::string& name, mn::SimulationContext* context, uint64_t size, int32_t maxAccessLog2,
             uint64_t readLatency = 0, uint64_t writeLatency = 0);
    ~BusSlave() override;

    static BusSlave* create(const std::string& name, mn::SimulationContext* context, uint64_t size,
                            int32_t maxAccessLog2);

    // Control protocol.
    void setFillPattern(uint32_t first, uint32_t second);
    void setAccess(uint64_t base, uint64_t top, accessType type, accessMode mode);
    const uint8_t* getReadStorage(uint64_t address, uint64_t* limit);
    uint8_t* getWriteStorage(uint64_t address, uint64_t* limit);
    uint32_t getRegionIterHandle();
    bool getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info);
    void closeRegionIterHandle(uint32_t handle);
    void provideStorage(uint64_t base, uint64_t limit, const uint8_t* storage, int32_t kind, uint64_t readLatency,
                        uint64_t writeLatency);
    void configure(slave_config_t* config);
    void reset();

    // Request path.
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request);
    // An access on a channel granted a whole block (kGrantBlockBytes): served by the page of its
    // address; a grant it asks for the block is widened to the block where every page allows.
    Tx_Result serveInBlock(DownstreamRequest<AccessWrite>* request);
    // A range fill from the request's address: memory that reads the value already is left
    // alone, other memory is written page by page; it stops at a device or aborting region.
    Tx_Result fillRange(DownstreamRequest<AccessWrite>* request, RangeFill& fill);
    void revokePrefetch(RevokeTransaction* token, mn::range_t<uint64_t> range);

    // Pages and storage.
    MemoryPage* getOrCreatePage(uint64_t address);
    // The page at base, for an access at address in it, made in pages_ before at (the first page
    // past base, or the end).
    PageMap::iterator makePage(PageMap::iterator at, uint64_t base, uint64_t address);
    MemoryPage* findPage(uint64_t address) const;
    // fresh (when given) tells whether the storage was never handed out before: it reads zero.
    // wholeHostPage: the page is about to be written whole for a master's direct access, which
    // lets the first page of fresh storage in its 2 MiB take one large host page for all of them.
    uint8_t* allocateStorage(uint64_t length, uint64_t address, bool allowChunk, bool* fresh = nullptr,
                             bool wholeHostPage = false);
    // Set while a requested write grant prepares its storage.
    bool grantingStorage() const { return grantingStorage_; }
    void setGrantingStorage(bool on) { grantingStorage_ = on; }
    bool inContiguousChunk(uint64_t address) const;
    void updateChunkEligibility(uint64_t lo, uint64_t hi);

    // Trace sources; each does nothing without a debug adapter or when nothing listens.
    // Something listens to DMI_BUS_SLAVE.
    bool dmiTraced() { return zumo_ && dmiSourceEnabled(); }
    void traceDmi(uint32_t operation, uint64_t address, uint64_t size, const void* storage)
    {
        if (zumo_)
            fireDmi(operation, address, size, storage);
    }
    void traceUninitializedRead(uint64_t address, uint32_t widthBits, uint64_t byteMask);
    void traceUnmonitoredExclusive(uint64_t address, bool nonSecure, bool isRead);
    void traceAtomicSlaveAccess(const MemoryAttributes& attributes, uint64_t address,
                                const far_atomic::far_atomic_request_t& request, const uint8_t* memory);

    // DMI_BUS_SLAVE operations.
    enum DmiOperation : uint32_t
    {
        ChannelReadAccessRead = 0,
        ChannelReadAccessWrite = 1,
        ChannelWriteAccessRead = 2,
        ChannelWriteAccessWrite = 3,
        DmiClear = 4,
        DmiSetStorage = 5
    };

    // A device that takes every beat of a multi-beat access in one call. Called at the current
    // beat, it serves the beats from there to the last, may complete them one by one itself
    // (bus_access_t::completeBeat, each with its own answer) and returns the access's answer:
    // the last failing beat's, OK when every beat was served. Beats it leaves undone take that
    // answer, so a device that stops at a refused beat leaves the earlier ones done and that
    // beat and the later ones refused. Accesses of one beat or none still take the device port.
    struct WholeAccessDevice
    {
        void* context = nullptr; // null: every beat through the device port
        Tx_Result (*read)(void*, ReadTransaction) = nullptr;
        Tx_Result (*write)(void*, WriteTransaction) = nullptr;
        Tx_Result (*debugRead)(void*, ReadTransaction) = nullptr;
        Tx_Result (*debugWrite)(void*, WriteTransaction) = nullptr;
    };
    // From now on multi-beat accesses to device regions go to device whole; a record with a
    // null context (or any null function) goes back to beat by beat.
    void takeWholeAccesses(const WholeAccessDevice& device);
    const WholeAccessDevice& wholeAccessDevice() const { return wholeDevice_; }

    // What pages read of their slave.
    uint64_t size() const { return size_; }
    int32_t maxAccessLog2() const { return maxAccessLog2_; }
    // The widest plain beat (log2) a page serves whether or not the access takes responses: 6,
    // or the widest beat the slave answers when that is narrower.
    uint32_t plainBeatLog2() const { return plainBeatLog2_; }
    // The widest beat (log2) a device block takes in one call whatever the access's responses:
    // 12, or the widest beat the slave answers when that is narrower.
    uint32_t deviceBeatLog2() const { return deviceBeatLog2_; }
    const slave_config_t& config() const { return config_; }
    // Whether the configuration accepts operation op as an access with these attributes must
    // be treated (its effective operation).
    bool acceptsOperation(ACE::ace_operation_t op, const MemoryAttributes& attributes) const
    {
        if (op >= ACE::kOperationCount)
            return config_.accepts(bus_access_t::effective_ace_operation(op, attributes.shareability()));
        return (acceptedEffective_[is_inner_or_outer_shareable(attributes.shareability()) ? 1 : 0] >> op) & 1u;
    }
    // acceptsOperation() for an operation in the table, looked up by shareability; false for the
    // operations past it (acceptsOperation() decides those).
    bool acceptsTabledOperation(ACE::ace_operation_t op, const MemoryAttributes& attributes) const
    {
        return op < ACE::kOperationCount && ((tabledOperations_[attributes.shareability()] >> op) & 1u);
    }
    // acceptsOperation() for an access a page may serve as plain data: the operation moves data
    // and the memory is not tracked.
    bool servesPlainData(ACE::ace_operation_t op, const MemoryAttributes& attributes) const
    {
        return op < 32 && ((plainOperations_[attributes.shareability()] >> op) & 1u);
    }
    MemoryPage& fillPage() { return fillPage_; }
    // readStorageAt(0) of the fill page, inline: plain reads of memory never written take it.
    const uint8_t* fillStorage() { return fillPage_.blockAt(0).read; }
    // The read-only page whose bytes are all value, shared by every page a fill set whole to it
    // while the page had no storage; made on first use.
    const uint8_t* valueChunk(uint8_t value);
    size_t valueChunkCount() const;
    // Whole pages without a record that a fill set to one value: the value's chunk, or null
    // where memory shows the fill pattern.
    const IntervalMap<const uint8_t*>& filledContent() const { return filledContent_; }
    const IntervalMap<accessMode>& readModes() const { return readModes_; }
    const IntervalMap<accessMode>& writeModes() const { return writeModes_; }
    const IntervalMap<StorageProvision>& storageMap() const { return storage_; }
    // The provision in force at address; accesses ask it for their latencies, mostly within
    // the run they asked about last.
    const StorageProvision& provisionAt(uint64_t address)
    {
        if (address < provisionCacheFirst_ || address > provisionCacheLast_)
            return provisionAfresh(address);
        return *provisionCache_;
    }
    // Adds bytes times the latency per byte of the provision at address, in the direction, to
    // the access's user data word; OK. A miss of the run provisionAt found last is a tail call.
    template <bool isRead>
    Tx_Result chargeLatency(bus_access_t& access, uint64_t address, uint64_t bytes)
    {
        if (address < provisionCacheFirst_ || address > provisionCacheLast_)
            return chargeLatencyAfresh(access, address, bytes, isRead);
        access.userData += bytes * (isRead ? provisionCache_->readLatency : provisionCache_->writeLatency);
        return Tx_Result::OK;
    }
    const IntervalMap<bool>& chunkMap() const { return chunks_; }
    const PageMap& pages() const { return pages_; }
    const SlavePlacement& placement() const { return placement_; }
    BusSlave_Zumo* debugAdapter() { return zumo_.get(); }
    uint64_t defaultReadLatency() const { return defaultReadLatency_; }
    uint64_t defaultWriteLatency() const { return defaultWriteLatency_; }
    size_t hostBlockCount() const { return hostBlocks_.size() + pageBlocks_.size(); }

    // The ports "pvbus_s", "device", "control" and "reset", and the slave's bus-topology node.
    SlaveBusNode node;
    Bus pvbus_s;
    Device device;
    BusSlaveControl control;
    mn::Signal resetPort;

    // A 64 MiB chunk's host block and the bytes it holds (less than 64 MiB at a slave's end).
    struct Chunk
    {
        uint8_t* block;
        uint64_t length;
    };
    // The chunk of index (address >> 26), or null.
    const Chunk* chunk(uint64_t index) const
    {
        auto it = chunkTable_.find(index);
        return it == chunkTable_.end() ? nullptr : &it->second;
    }

private:
    // The end point of channels granted a whole block; each of the block's pages lists them, so
    // that a page taking its grants back takes back theirs.
    class BlockEnd : public Channel<AccessWrite>::Handler
    {
    public:
        explicit BlockEnd(BusSlave* slave) : slave_(slave) {}
        Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override
        {
            return slave_->serveInBlock(request);
        }

    private:
        BusSlave* slave_;
    };
    // A write grant request for the whole block around its address: when every page of the block
    // is plain memory on storage in one piece (prepared here) and the path above kept the block,
    // the channel is narrowed to the block and listed by each page; false, leaving the channel
    // as it was, otherwise.
    bool takeBlock(DownstreamRequest<AccessWrite>* request);
    // The block's pages in order when each grants itself whole from the block's storage in
    // one piece from base; nullptr entries never: false when any page is missing or does not.
    bool blockGrantable(uint64_t block, const uint8_t* base, std::vector<MemoryPage*>* pages);
    // Pages [first page of base, page of last] that exist, in ascending order.
    template <typename F>
    void forEachPageIn(uint64_t base, uint64_t last, F f);
    // What a page at base shows before its first write.
    const uint8_t* sharedContentAt(uint64_t base);
    // Gives the pages in [lo, hi] that a fill set without a record a record of their own, with
    // storage holding the value when withStorage, as the fill would have left them.
    void materialiseFilled(uint64_t lo, uint64_t hi, bool withStorage);
    uint64_t secondsToTicks(double seconds) const;
    bool dmiSourceEnabled();
    void fireDmi(uint32_t operation, uint64_t address, uint64_t size, const void* storage);
    void onResetSignal(mn::Signal::State state);
    void deriveAcceptedOperations();
    // provisionAt() outside the run it found last.
    [[gnu::noinline]] const StorageProvision& provisionAfresh(uint64_t address);
    [[gnu::noinline]] Tx_Result chargeLatencyAfresh(bus_access_t& access, uint64_t address, uint64_t bytes,
                                                    bool isRead);

    // Control behaviours with the protocol's signatures.
    void provideReadStorage(uint64_t base, uint64_t limit, const uint8_t* storage);
    void provideReadStorageEx(uint64_t base, uint64_t limit, const uint8_t* storage, double readLatency);
    void provideWriteStorage(uint64_t base, uint64_t limit, uint8_t* storage);
    void provideWriteStorageEx(uint64_t base, uint64_t limit, uint8_t* storage, double writeLatency);
    void provideReadWriteStorage(uint64_t base, uint64_t limit, uint8_t* storage);
    void provideReadWriteStorageEx(uint64_t base, uint64_t limit, uint8_t* storage, double readLatency,
                                   double writeLatency);

    mn::SimulationContext* context_;
    std::unique_ptr<BusSlave_Zumo> zumo_;
    uint64_t size_;
    int32_t maxAccessLog2_;
    uint32_t plainBeatLog2_;
    uint32_t deviceBeatLog2_;
    WholeAccessDevice wholeDevice_;
    slave_config_t config_;
    // Per operation, by the two shareability classes: the effective operation is accepted.
    uint32_t acceptedEffective_[2] = {};
    // The same by shareability (0 to 3), less the operations without data, and none for tracked
    // memory; operations past the table (their own effective operation) as the configuration
    // accepts them.
    uint32_t plainOperations_[4] = {};
    // acceptedEffective_ by shareability (0 to 3).
    uint32_t tabledOperations_[4] = {};
    MemoryPage fillPage_;
    BlockEnd blockEnd_{this};
    PageMap pages_;
    IntervalMap<const uint8_t*> filledContent_{nullptr};
    // valueChunk's pages by value; most slaves never fill, so the table is made on first use.
    std::unique_ptr<std::array<uint8_t*, 256>> valueChunks_;
    IntervalMap<accessMode> readModes_;
    IntervalMap<accessMode> writeModes_;
    IntervalMap<StorageProvision> storage_;
    // The run provisionAt found last (empty: none); forgotten whenever the map changes.
    uint64_t provisionCacheFirst_ = 1;
    uint64_t provisionCacheLast_ = 0;
    const StorageProvision* provisionCache_ = nullptr;
    IntervalMap<bool> chunks_;
    std::unique_ptr<TransactionToRequestAdapter> legacy_;
    std::vector<void*> hostBlocks_;
    // Reserved blocks of whole pages' storage, by 64 MiB index of the slave's addresses, with the
    // pages whose storage was handed out.
    struct PageBlock
    {
        uint8_t* storage = nullptr;
        void* reservation = nullptr;
        std::vector<bool> handedOut;
        // Per 2 MiB: whether its first storage was handed out (and the large page decided).
        std::vector<bool> hugeDecided;
    };
    std::unordered_map<uint64_t, PageBlock> pageBlocks_;
    bool grantingStorage_ = false;
    std::unordered_map<uint64_t, Chunk> chunkTable_;
    uint32_t nextRegionHandle_ = 1;
    std::map<uint32_t, std::vector<PVBusSlaveRegionInfo>> regionSnapshots_;
    SlavePlacement placement_;
    uint64_t defaultReadLatency_;
    uint64_t defaultWriteLatency_;
};

class BusSlaveFactory : public mn::KTComponentFactory
{
public:
    // Reads "size", "max_access_width" (bytes), "read_latency" and "write_latency" (ticks).
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

// A new factory holding one reference.
mn::ComponentFactory* BusSlave_GetFactory();

} // namespace pv
