// The streaming transaction generator: a device reads a contiguous address window as a sequence
// of host-memory blocks (seek, then nextBlock again and again) instead of building a bus access
// per read. Behind it a chain of prefetch regions partitions the window; each region holds either
// a direct pointer to one whole 4 KiB page of the target memory, or a 4 KiB bounce buffer that one
// bus read fills. Fast RAM is tried before the bus. A held direct pointer is taken back before
// anyone writes its page, so the stream can tell a reader which blocks are unchanged.
#pragma once

#include "bus/channel.h"
#include "bus/fastram/fastram_store.h"
#include "bus/memory_attributes.h"

#include <cstdint>

namespace pv {

class ChannelBusMaster;
template <class T>
class TransactionGeneratorFactory;

class StreamingTransactionGenerator
{
public:
    virtual ~StreamingTransactionGenerator() = default;
    virtual void setUserData(uint64_t) {}
    virtual uint64_t getUserData() { return 0; }
    // The window [base, base + size - 1]; size 0 (or a wrapping end) is the empty window.
    virtual void setWindow(uint64_t base, uint64_t size) = 0;
    virtual void seek(uint64_t address) = 0;
    // On entry length is the most the caller wants; on return block and length describe the bytes
    // delivered. False, with a null block and length 0, when nothing could be delivered.
    virtual bool nextBlock(const uint8_t*& block, uint32_t& length) = 0;
    // As nextBlock; unchanged is set when every byte of the block was delivered before through
    // the direct page pointer still held: the memory takes a protected pointer back before any
    // write to its page, so the bytes are still those delivered then.
    virtual bool nextTrackedBlock(const uint8_t*& block, uint32_t& length, bool& unchanged)
    {
        unchanged = false;
        return nextBlock(block, length);
    }
    virtual void setMemoryAttributes(MemoryAttributes attributes) = 0;
    virtual void setUnprotectedGrants(bool unprotected) = 0;
};

class StreamingTransactionGeneratorImpl;

class PrefetchBuffer
{
public:
    enum Kind : uint32_t { OwnedBuffer = 0, DirectPointer = 1 };
    virtual ~PrefetchBuffer() { dropData(); }
    void dropData()
    {
        if (data != nullptr && kind == OwnedBuffer)
            delete[] data;
        data = nullptr;
        kind = OwnedBuffer;
        tracked = false;
        seenLow = 1;
        seenHigh = 0;
    }
    bool hasDirectPointer() const { return data != nullptr && kind == DirectPointer; }
    bool hasBuffer() const { return data != nullptr && kind == OwnedBuffer; }

    uint64_t low = 1;
    uint64_t high = 0;
    uint8_t* data = nullptr;
    uint32_t kind = OwnedBuffer;
    // The direct pointer is taken back before anyone writes its page; [seenLow, seenHigh] was
    // delivered through it.
    bool tracked = false;
    uint64_t seenLow = 1;
    uint64_t seenHigh = 0;
};

class PrefetchRegion : public PrefetchBuffer,
                       public Channel<AccessRead>::Observer,
                       public BusMasterObserver,
                       public FastRAM::DMI::Master
{
public:
    PrefetchRegion(StreamingTransactionGeneratorImpl* generator, uint64_t low, uint64_t high, bool fastRam);
    ~PrefetchRegion() override;

    void channelRevoked(Channel<AccessRead>* channel) override;
    void rangeInvalidated(uint64_t low, uint64_t high) override;
    void resetDuringAccess(bool, bool, bool) override {}
    uint64_t getDMI(uint64_t address, uint64_t size, MetaData::TagView* tagView, uint64_t* last) override;
    void invalidateReadDMI(uint64_t address, uint64_t size) override;

    bool contains(uint64_t address) const { return low <= address && address <= high; }
    // Lets go of the kept channel, if any.
    void dropChannel();

    StreamingTransactionGeneratorImpl* generator;
    PrefetchRegion* successor = nullptr; // the next region by address; the generator owns the chain
    Channel<AccessRead>* channel = nullptr;
};

class StreamingTransactionGeneratorImpl : public StreamingTransactionGenerator
{
public:
    StreamingTransactionGeneratorImpl(TransactionGeneratorFactory<StreamingTransactionGenerator>* owner,
                                      ChannelBusMaster* master);
    ~StreamingTransactionGeneratorImpl() override;

    void setUserData(uint64_t word) override { userData = word; }
    uint64_t getUserData() override { return userData; }
    void setWindow(uint64_t base, uint64_t size) override;
    void seek(uint64_t address) override;
    bool nextBlock(const uint8_t*& block, uint32_t& length) override;
    bool nextTrackedBlock(const uint8_t*& block, uint32_t& length, bool& unchanged) override;
    void setMemoryAttributes(MemoryAttributes a) override;
    void setUnprotectedGrants(bool unprotected) override;

    void detachFromFactory() { owner = nullptr; }
    size_t regionCount() const;

    // One access of region r at address p with record x; true when it ended OK.
    bool perform(PrefetchRegion* r, uint64_t p, bus_access_t& x);
    void ensureChannel(PrefetchRegion* r);

    TransactionGeneratorFactory<StreamingTransactionGenerator>* owner;
    ChannelBusMaster* channelBusMaster;
    uint64_t windowLow = 1;
    uint64_t windowHigh = 0;
    uint64_t position = 0;
    PrefetchRegion* regions = nullptr;
    PrefetchRegion* current = nullptr;
    uint64_t userData = 0;
    bool protectGrants = true;
    MemoryAttributes attributes;
    bool insideCurrent = false;

private:
    void dropRegions();
    PrefetchRegion* makeRegion(uint64_t low, uint64_t high);
    void deleteRegion(PrefetchRegion* r);
    // The region after r up to the window's end, made when a gap or the tail is reached.
    PrefetchRegion* nextRegion(PrefetchRegion* r);
    bool probe(PrefetchRegion* r, uint64_t p);
    bool fetch(PrefetchRegion* r, uint64_t p, uint32_t want, uint32_t& fetched);
    bool deliver(const uint8_t*& block, uint32_t& length, bool* unchanged);

    // The region the stream left last: its bounce buffer is freed at the next call, so a long
    // stream holds one buffer, not one per page it passed.
    PrefetchRegion* left_ = nullptr;
};

} // namespace pv
