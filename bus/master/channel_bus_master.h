// The object every generator of one bus master sends its accesses through: it owns the
// master's read and write channel caches, is the first handler of every channel the master
// creates (so accesses leave through the master's bus port), refuses accesses that cross a
// 4 KiB page, drops cached channels when the bus map changes, and carries the master's
// bus-deadlock trace source.
#pragma once

#include "bus/bus_port.h"
#include "bus/fastram/fastram_store.h"
#include "bus/master/channel_cache.h"
#include "bus/metadata_views.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace pv {

namespace MetaData {
class MetaDataOpInterface;
}

class ChannelBusMasterUncached : public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler
{
public:
    class bus_deadlock_trace_t : public trace_source_t<void(bool, bool, bool)>
    {
    public:
        void declareFields() override;
    };

    explicit ChannelBusMasterUncached(Bus* port);
    ~ChannelBusMasterUncached() override;

    // First handler of the master's channels: the access leaves through the bus port.
    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override;
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;

    bus_deadlock_trace_t deadlockTrace;
    // Whether this master reads and writes fast-RAM memory directly (the process has a store and
    // its configuration names the master).
    bool fastRamEnabled = false;
    Bus* busPort;
};

// The record a metadata-only write carries to the tag store; the store sets performed first.
struct metadata_write_payload_t
{
    uint8_t performed = 0;
    uint64_t length = 1;
    uint32_t result = Tx_Result::OK;
};

class ChannelBusMaster : public ChannelBusMasterUncached
{
public:
    using ReadResult = ChannelAttributeMap<AccessRead>::Result;
    using WriteResult = ChannelAttributeMap<AccessWrite>::Result;

    explicit ChannelBusMaster(Bus* port);
    ~ChannelBusMaster() override;

    ReadResult read(uint64_t address, bus_access_t& record, const MemoryAttributes& attributes,
                    ChannelAccessObserver* hooks = nullptr);
    WriteResult write(uint64_t address, bus_access_t& record, const MemoryAttributes& attributes,
                      ChannelAccessObserver* hooks = nullptr);
    // A data-less access carrying a payload object (kind 2 holder); always true, the outcome
    // is in the payload.
    virtual bool userPayloadAccess(uint64_t size, void* payload, const MemoryAttributes& attributes, uint64_t address,
                                   MetaData::MetaDataOpInterface* metaDataOp, uint64_t metaDataPosition);
    // A metadata-only write: 1 when performed, 0 otherwise; result receives the outcome.
    int32_t writeMetaData(const MemoryAttributes* attributes, uint64_t address, Tx_Result* result,
                          MetaData::MetaDataOpInterface* metaDataOp, uint64_t metaDataPosition);

    void resetChannels();
    void setObserver(BusMasterObserver* observer);
    // Fires the bus-deadlock trace source when something listens to it.
    void reportBusDeadlock(bool master, bool interconnect, bool slave);
    void onBusMapChanged(uint64_t base, uint64_t size);

    // Direct access to the storage behind an address (for the fast-RAM store): the host pointer
    // of address for writing, or null; tagView (when given) receives the tag view, last (when
    // given) the last address the pointer reaches.
    uint8_t* getDMI(uint64_t address, uint64_t size, MetaData::TagView* tagView, uint64_t* last = nullptr);
    void invalidateReadDMI(uint64_t address, uint64_t size);
    void invalidateWriteDMI(uint64_t address, uint64_t size);

    // A fast-RAM master's record for one 64 MiB slab: the store reaches the master through it.
    class FastRAMSlabDMIMaster : public FastRAM::DMI::Master
    {
    public:
        explicit FastRAMSlabDMIMaster(ChannelBusMaster* owner) : FastRAM::DMI::Master(true, nullptr), owner(owner) {}
        uint64_t getDMI(uint64_t address, uint64_t size, MetaData::TagView* tagView, uint64_t* last) override
        {
            return reinterpret_cast<uint64_t>(owner->getDMI(address, size, tagView, last));
        }
        void invalidateReadDMI(uint64_t address, uint64_t size) override { owner->invalidateReadDMI(address, size); }
        void invalidateWriteDMI(uint64_t address, uint64_t size) override { owner->invalidateWriteDMI(address, size); }
        ChannelBusMaster* owner;
    };

    // Joins the process's fast-RAM store when it has one and its configuration names masterId.
    void attachFastRAM(const std::string& masterId);
    FastRAM::BusMaster* fastRam() const { return fastRam_ ? fastRam_->get() : nullptr; }
    // The master's read-side (write-side) record for the slab of address, made on first use; the
    // attributes are those the next platform request for the slab carries.
    FastRAMSlabDMIMaster* slabDMIMaster(uint64_t address, const MemoryAttributes* attributes);
    FastRAMSlabDMIMaster* writeSlabDMIMaster(uint64_t address, const MemoryAttributes* attributes);

    ChannelAttributeMap<AccessRead> readMap;
    ChannelAttributeMap<AccessWrite> writeMap;
    const MemoryAttributes* slabAttributes = nullptr;
    uint64_t payloadUserData = 0;
    bool useMetaDataKind;

private:
    // Stands between the write channels and the master's observer while the master uses fast
    // RAM: a write path that goes away takes the store's host pointers into its range with it.
    class StoreLink : public BusMasterObserver
    {
    public:
        explicit StoreLink(ChannelBusMaster* owner) : owner(owner) {}
        void rangeInvalidated(uint64_t low, uint64_t high) override;
        void resetDuringAccess(bool master, bool interconnect, bool slave) override
        {
            if (next != nullptr)
                next->resetDuringAccess(master, interconnect, slave);
        }
        ChannelBusMaster* owner;
        BusMasterObserver* next = nullptr;
        bool linked = false;
    };
    // The store keeps no host pointer into [low, high].
    void forgetFastRAM(uint64_t low, uint64_t high);
    BusMasterObserver* writeObserver() const { return storeLink_.linked ? storeLink_.next : writeMap.getObserver(); }

    StoreLink storeLink_{this};
    std::unique_ptr<FastRAM::StoreReference> fastRam_;
    std::map<uint64_t, std::unique_ptr<FastRAMSlabDMIMaster>> readSlabClients_;
    std::map<uint64_t, std::unique_ptr<FastRAMSlabDMIMaster>> writeSlabClients_;
};

// The 4 KiB rule: an access whose bytes run past the end of its page is not issued; it is
// refused with every beat done and every response byte ABORT.
inline bool crossesPage(uint64_t address, const bus_access_t& record)
{
    if (record.beatLog2 < 0 || record.beatCount == 0)
        return false;
    if (record.beatLog2 > 12)
        return true;
    return (address & 0xFFF) + (uint64_t(record.beatCount) << record.beatLog2) > 0x1000;
}
void refuseAccess(bus_access_t& record);

// A record for an access without data that asks for a grant: operation Default, no beats,
// empty grant range, tag view with both rights.
bus_access_t freshGrantRecord();

// [base, base + size - 1], or (1, 0) when size is 0 or the end would wrap.
void rangeOfSize(uint64_t base, uint64_t size, uint64_t& low, uint64_t& high);

} // namespace pv
