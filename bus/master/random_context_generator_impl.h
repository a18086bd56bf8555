// The random-context generator a bus master hands out: every access carries its own attributes,
// head and context record and is resolved through the master's channel caches. Accesses that
// cross 4 KiB pages are carried out page by page.
#pragma once

#include "bus/channel.h"
#include "bus/fastram/fastram_store.h"
#include "bus/master/random_context_transaction_generator.h"

#include <algorithm>

namespace pv {

// The cached channel whose granted storage took a generator's last direct copy in one
// direction, the attributes it is cached under, and the grant itself: the bytes of that copy's
// page that both the channel's window and its granted storage hold, with their host pointer and
// latency per byte. Taken afresh whenever the channel's window or storage changes; forgotten
// when the channel is revoked or goes away, or its grant no longer holds a byte of the page.
template <class A>
class KeptGrant : public Channel<A>::Observer
{
public:
    KeptGrant() = default;
    KeptGrant(const KeptGrant&) = delete;
    KeptGrant& operator=(const KeptGrant&) = delete;
    ~KeptGrant() override { forget(); }

    // c's storage has just taken a copy at address under a.
    void keep(Channel<A>* c, const MemoryAttributes& a, uint64_t address)
    {
        if (c != channel) {
            forget();
            c->addObserver(this);
            channel = c;
        }
        attributes = a;
        page = address & ~uint64_t(0xFFF);
        take();
    }
    void forget()
    {
        if (channel != nullptr)
            channel->removeObserverOnce(this);
        channel = nullptr;
    }
    // Whether the grant holds the bytes bytes from address (none when bytes is 0).
    bool holds(uint64_t address, uint64_t bytes) const
    {
        const uint64_t offset = address - first;
        return offset <= span && bytes - 1 <= span - offset;
    }
    uint8_t* hostAt(uint64_t address) const { return host + (address - first); }

    void channelRevoked(Channel<A>*) override { channel = nullptr; }
    void channelWindowChanged(Channel<A>*, const typename Channel<A>::Windows&) override { take(); }
    void channelStorageChanged(Channel<A>*) override { take(); }

    Channel<A>* channel = nullptr; // set: the grant below is the channel's as it stands
    uint64_t first = 1;
    uint64_t span = 0;             // last minus first
    uint8_t* host = nullptr;       // of first
    uint64_t latency = 0;
    MemoryAttributes attributes;
    uint64_t page = 0;

private:
    void take()
    {
        const uint64_t* storage = channel->directStorage;
        uint64_t low = std::max({storage[1], channel->upstreamLow, page});
        uint64_t high = std::min({storage[2], channel->upstreamHigh, page | 0xFFF});
        if (storage[0] == 0 || high < low) {
            forget();
            return;
        }
        first = low;
        span = high - low;
        host = reinterpret_cast<uint8_t*>(storage[0]) + (low - storage[1]);
        latency = storage[3];
    }
};

// The page the fast-RAM store handed back on a generator's last access through it in one
// direction: its host pointer, the slab and the master's record it came through, and the store's
// count of changes when it came. Used only while that count holds: whatever takes the pointer
// back (memory forgotten when a slave goes, its storage is provided anew or the range is
// unmapped; ranges or aliases changed) moves the count first.
struct KeptFastRAMPage
{
    uint8_t* host = nullptr; // of page; null: nothing kept
    uint64_t page = 0;
    uint64_t generation = 0;
    FastRAM::BusMaster* store = nullptr;
    FastRAM::SlabObject* slab = nullptr;
    FastRAM::DMI::Master* record = nullptr;
};

class ChannelBusMaster;
template <class A>
class ChannelAttributeMap;
template <class T>
class TransactionGeneratorFactory;

class RandomContextTransactionGeneratorImpl : public RandomContextTransactionGenerator
{
public:
    RandomContextTransactionGeneratorImpl(TransactionGeneratorFactory<RandomContextTransactionGenerator>* factory,
                                          ChannelBusMaster* master);
    ~RandomContextTransactionGeneratorImpl() override;

    bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    DMIDescriptor* descriptor, UserPayloadBase* userPayload) override;
    bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    DMIDescriptor* descriptor) override;
    bool acquireBlockDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                         DMIDescriptor* descriptor) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportBusDeadlock(bool master, bool interconnect, bool slave) override;

    void setGeneratorSetting(uint32_t) override {}
    Tx_Result read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                   transaction_context_t* context) override;
    Tx_Result write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    transaction_context_t* context) override;
    Tx_Result readThroughBus(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                             transaction_context_t* context) override;
    Tx_Result writeThroughBus(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                              transaction_context_t* context) override;
    // Served by the fast-RAM store: true, and the result is lastFastRAMResult().
    bool readThroughFastRAM(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                            transaction_context_t* context) override;
    bool writeThroughFastRAM(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                             transaction_context_t* context) override;
    Tx_Result lastFastRAMResult() const { return fastRamResult_; }
    bool userPayloadAccess(uint64_t payloadSize, void* payload, const MemoryAttributes* attributes, uint64_t address,
                           MetaData::MetaDataOpInterface* metaDataOp, uint64_t metaDataPosition) override;
    int32_t writeMetaData(const MemoryAttributes* attributes, uint64_t address, Tx_Result* result,
                          MetaData::MetaDataOpInterface* metaDataOp) override;
    // Served on the channel cached for the address when there is one that needs no grant work.
    Tx_Result readBeat(const MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                       uint32_t log2Bytes) override;
    Tx_Result writeBeat(const MemoryAttributes* attributes, uint64_t address, uint8_t* data,
                        uint32_t log2Bytes) override;
    // The record itself is sent when nothing ahead of the master's channels could take it (a kept
    // grant, the direct copy, the fast-RAM store) and it lies within one page; otherwise through
    // a context.
    Tx_Result readPayload(const MemoryAttributes* attributes, uint64_t address, bus_access_t* access) override;
    Tx_Result writePayload(const MemoryAttributes* attributes, uint64_t address, bus_access_t* access) override;
    bool isOperational() override { return true; }
    void enableDirectAccess() override;

    void detachFromFactory() { factory_ = nullptr; }

private:
    Tx_Result access(bool isRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                     transaction_context_t* context);
    // access() for what granted storage does not take: built into an access record and sent
    // through the master's caches, page by page.
    Tx_Result accessThroughRecord(bool isRead, const MemoryAttributes* attributes, access_head_t* head,
                                  uint64_t address, transaction_context_t* context);
    template <bool isRead>
    Tx_Result beat(const MemoryAttributes* attributes, uint64_t address, uint8_t* data, uint32_t log2Bytes);
    // True with the result when a cached channel took the beat; false and nothing done otherwise.
    template <bool isRead>
    bool beatOnCachedChannel(const MemoryAttributes* attributes, uint64_t address, uint8_t* data, uint32_t log2Bytes,
                             Tx_Result& result);
    template <bool isRead>
    bool plainOnCachedChannel(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                              transaction_context_t* context, Tx_Result& result);
    // True when granted storage took the whole access; false and nothing done otherwise.
    bool copiedDirect(bool isRead, const MemoryAttributes* attributes, uint64_t address,
                      transaction_context_t* context);
    bool throughFastRAM(bool isRead, const MemoryAttributes* attributes, uint64_t address,
                        transaction_context_t* context);
    // What throughFastRAM() does for a plain access within the kept page, copied through the
    // kept pointer while the store's state lets it do nothing else: true when it took the whole
    // access (fastRamResult_ OK); false, and nothing done, otherwise.
    template <bool isRead>
    bool copiedFastRAMKept(const MemoryAttributes* attributes, uint64_t address, transaction_context_t* context);

    // read() and write() with a kept grant, and for what it does not take: apart, so that
    // neither path carries the other's set-up.
    [[gnu::noinline]] Tx_Result readWithKept(const MemoryAttributes* attributes, access_head_t* head,
                                             uint64_t address, transaction_context_t* context);
    [[gnu::noinline]] Tx_Result writeWithKept(const MemoryAttributes* attributes, access_head_t* head,
                                              uint64_t address, transaction_context_t* context);
    [[gnu::noinline]] Tx_Result readPastKept(const MemoryAttributes* attributes, access_head_t* head,
                                             uint64_t address, transaction_context_t* context);
    [[gnu::noinline]] Tx_Result writePastKept(const MemoryAttributes* attributes, access_head_t* head,
                                              uint64_t address, transaction_context_t* context);
    // readPastKept() and writePastKept() past the kept fast-RAM page: the store, then the bus.
    [[gnu::noinline]] Tx_Result readThroughStore(const MemoryAttributes* attributes, access_head_t* head,
                                                 uint64_t address, transaction_context_t* context);
    [[gnu::noinline]] Tx_Result writeThroughStore(const MemoryAttributes* attributes, access_head_t* head,
                                                  uint64_t address, transaction_context_t* context);
    // The direct copy through the kept grant, ahead of everything else: true when it took the
    // whole access; false, and nothing done, otherwise. The first for one beat of at most 8 bytes.
    template <class A>
    bool copiedKeptBeat(KeptGrant<A>& kept, const MemoryAttributes* attributes, uint64_t address,
                        transaction_context_t* context);
    template <class A>
    bool copiedKept(KeptGrant<A>& kept, const MemoryAttributes* attributes, uint64_t address,
                    transaction_context_t* context);

    // Whether a payload record goes to the master's channels as it stands, as explained at
    // readPayload(); then sent there.
    template <class A>
    bool payloadGoesStraight(const KeptGrant<A>& kept, const ChannelAttributeMap<A>& map,
                             const MemoryAttributes* attributes, uint64_t address, const bus_access_t& record) const;
    template <bool isRead>
    Tx_Result payloadStraight(const MemoryAttributes& attributes, uint64_t address, bus_access_t& record);

    TransactionGeneratorFactory<RandomContextTransactionGenerator>* factory_;
    ChannelBusMaster* master_;
    Tx_Result fastRamResult_;
    KeptGrant<AccessRead> keptRead_;
    KeptGrant<AccessWrite> keptWrite_;
    KeptFastRAMPage fastRamRead_;
    KeptFastRAMPage fastRamWrite_;
};

} // namespace pv
