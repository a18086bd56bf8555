// One 4 KiB page of a bus slave's address space: where its bytes live for reading and for
// writing, block by block, which access mode applies in each direction, which blocks were
// handed out as direct-storage grants, and which bytes were never written (tracked memory).
#pragma once

#include "bus/channel.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "bus/slave/interval_map.h"
#include "bus/slave/slave_config.h"
#include "bus/transactions.h"

#include <cstdint>
#include <memory>

namespace pv {

class BusSlave;
class MemoryPage;
struct StorageProvision;

// The token a device hands back to revokePrefetch: the page the slave gave it with an access.
class RevokeTransaction
{
protected:
    RevokeTransaction() = default;
    ~RevokeTransaction() = default;
};

// An inclusive address range; empty when last < first.
struct AddressRange
{
    uint64_t first = 1;
    uint64_t last = 0;

    bool empty() const { return last < first; }
    uint64_t bytes() const { return empty() ? 0 : last - first + 1; }
    static AddressRange intersect(const AddressRange& a, const AddressRange& b)
    {
        AddressRange r{a.first > b.first ? a.first : b.first, a.last < b.last ? a.last : b.last};
        return a.empty() || b.empty() || r.empty() ? AddressRange() : r;
    }
};

// The end point of the channels that end in one direction of a page.
template <class A>
class MemoryPageHandler : public DownstreamRequestEndpoint<A>
{
public:
    explicit MemoryPageHandler(MemoryPage* page) : page_(page) { this->isPageEnd = true; }
    Tx_Result handleRequest(DownstreamRequest<A>* request) override;
    // handleRequest() without the request record, whose answer depends on nothing else: for a
    // master that keeps a channel ending here. In line from memory_page_serve.h.
    Tx_Result serve(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);

private:
    // serve() for a page that is not one device block in the direction.
    [[gnu::noinline]] Tx_Result serveOther(const MemoryAttributes& attributes, bus_access_t& access,
                                           uint64_t address);
    [[gnu::always_inline]] inline Tx_Result serveAt(const MemoryAttributes& attributes, bus_access_t& access,
                                                    uint64_t address);

    MemoryPage* page_;
};

class MemoryPage : public RevokeTransaction
{
public:
    static constexpr uint64_t kPageBytes = 0x1000;
    static constexpr uint64_t kOffsetMask = 0xFFF;

    // Flag bits of a block.
    static constexpr uint16_t kSharedFill = 1u << 0;
    static constexpr uint16_t kReadGranted = 1u << 1;
    static constexpr uint16_t kWriteGranted = 1u << 2;
    static constexpr uint16_t kReadGrantProtected = 1u << 3;
    static constexpr unsigned kReadModeShift = 4;
    static constexpr unsigned kWriteModeShift = 8;
    static constexpr uint16_t kFreshFlags = 0x0220; // both modes ABORT

    struct block_t
    {
        uint8_t* read = nullptr;
        uint8_t* write = nullptr;
        uint16_t flags = kFreshFlags;

        // Mode values 3 and above behave as IGNORE.
        accessMode readMode() const { return clampMode((flags >> kReadModeShift) & 0xF); }
        accessMode writeMode() const { return clampMode((flags >> kWriteModeShift) & 0xF); }
        static accessMode clampMode(uint32_t m) { return m >= ACCESSMODE_IGNORE ? ACCESSMODE_IGNORE : accessMode(m); }
    };

    MemoryPage(uint64_t base, BusSlave* owner);
    virtual ~MemoryPage();
    // A slave makes a record per 4 KiB page it serves (a gigabyte's first touch makes 262,144):
    // they come from large host pages of their own rather than one allocation each.
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size) noexcept;
    MemoryPage(const MemoryPage&) = delete;
    MemoryPage& operator=(const MemoryPage&) = delete;

    uint64_t base() const { return base_; }
    BusSlave* owner() const { return owner_; }
    int32_t blockLog2() const { return blockLog2_; }
    uint64_t blockBytes() const { return uint64_t(1) << blockLog2_; }
    bool isSplit() const { return blocks_ != nullptr; }
    uint64_t blockCount() const { return uint64_t(1) << (12 - blockLog2_); }
    block_t& blockAt(uint64_t offset) { return blocks_ ? blocks_[(offset & kOffsetMask) >> blockLog2_] : inline_; }
    block_t& blockByIndex(uint64_t i) { return blocks_ ? blocks_[i] : inline_; }
    // The first and last address of the block holding offset.
    AddressRange blockRange(uint64_t offset) const;
    AddressRange pageRange() const { return AddressRange{base_, base_ + kOffsetMask}; }

    // Storage.
    // shared: what blocks without storage of their own show until written (the fill pattern,
    // or the content a fill gave the page before it had a record), one page of it.
    void bindStorage(const IntervalMap<StorageProvision>& map, bool shareFill, const uint8_t* shared);
    // Whether every block shows content (a page of shared bytes) with no storage of its own,
    // in memory mode both ways.
    bool showsSharedContent(const uint8_t* content);
    // Whether every block shows shared bytes with no storage of its own, in memory mode both ways.
    bool holdsNoStorage();
    // Every block shows content from now on; false, and nothing changed, unless holdsNoStorage.
    bool shareContent(const uint8_t* content);
    void attachStorage(uint8_t* storage);
    void prepareWrite(uint64_t offset);
    // prepareWrite for every block of the write-memory run around offset, so that a write grant
    // covers the whole run rather than the one block written so far.
    void prepareWriteRun(uint64_t offset);
    void allocateBlockStorage(uint64_t offset, bool allowChunk);
    uint8_t* readStorageAt(uint64_t offset);
    uint8_t* writeStorageAt(uint64_t offset);
    // Where a copy reads the byte at offset: the read storage, or the fill pattern where the
    // block has none.
    const uint8_t* readSourceAt(uint64_t offset);
    uint8_t* grantReadStorage(uint64_t offset, uint64_t* end);
    uint8_t* grantWriteStorage(uint64_t offset, uint64_t* end);

    // Modes.
    void deriveReadModes(const IntervalMap<accessMode>& map);
    void deriveWriteModes(const IntervalMap<accessMode>& map);
    void splitBlocks(int32_t k);
    void coalesceBlocks();

    // Grants; ranges are full addresses.
    void revokeReadGrants(AddressRange range);
    void revokeWriteGrants(AddressRange range);
    // The routes of the masters that reached [range] in the direction go, granted or not: after a
    // change of the range's mode a master that holds it as a device window (or a copy of it) asks
    // again, and memory is granted to it.
    void revokeReadRoutes(AddressRange range);
    void revokeWriteRoutes(AddressRange range);
    void revokeAllGrants(AddressRange range)
    {
        revokeReadGrants(range);
        revokeWriteGrants(range);
    }
    void markReadGranted(AddressRange range) { markGranted(range, kReadGranted); }
    void markWriteGranted(AddressRange range) { markGranted(range, kWriteGranted); }
    void noteReadGrant(AddressRange range) { noteGranted(range, kReadGranted); }
    void noteWriteGrant(AddressRange range) { noteGranted(range, kWriteGranted); }
    void protectReadGrant(AddressRange range);
    // The direct-access run around offset and whether the other direction is direct over it too.
    AddressRange readRun(uint64_t offset, bool& alsoWritable);
    AddressRange writeRun(uint64_t offset, bool& alsoReadable);
    bool isDirectReadable(uint64_t offset);
    bool isDirectWritable(uint64_t offset);
    // Whether the page is one block of memory both ways whose storage, read and written, is
    // storage itself (nothing shared or protected): a grant may cover it with its neighbours.
    bool grantsWholeFrom(const uint8_t* storage) const
    {
        return !isSplit() && inline_.readMode() == ACCESSMODE_MEMORY && inline_.writeMode() == ACCESSMODE_MEMORY &&
               inline_.read == storage && inline_.write == storage &&
               !(inline_.flags & (kSharedFill | kReadGrantProtected));
    }

    // Never-written bytes of tracked memory: count bytes from offset (within the page).
    void checkUnwritten(uint64_t address, uint64_t offset, uint64_t count);
    void markWritten(uint64_t offset, uint64_t count);

    // Access paths.
    Tx_Result handleRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    Tx_Result handleWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);

    MemoryPageHandler<AccessRead>& readEndPoint() { return readEnd_; }
    MemoryPageHandler<AccessWrite>& writeEndPoint() { return writeEnd_; }
    const uint8_t* unwrittenMap() const { return unwritten_.get(); }

private:
    void markGranted(AddressRange range, uint16_t bit);
    void noteGranted(AddressRange range, uint16_t bit);
    template <class A>
    void revokeGrants(AddressRange range, uint16_t clear, MemoryPageHandler<A>& endPoint, bool report,
                      bool ungrantedToo = false);
    // The block size that the region boundaries of map within this page allow.
    template <typename V>
    int32_t boundaryLog2(const IntervalMap<V>& map) const;
    template <typename V>
    void deriveModes(const IntervalMap<V>& map, unsigned shift);
    uint8_t* ensureUnwrittenMap();
    // Host storage for the block [range]: in the page's block area when the page is split.
    // fresh: the storage was never handed out before (it reads zero).
    // wholeHostPage: as BusSlave::allocateStorage takes it.
    uint8_t* blockStorage(const AddressRange& range, uint64_t length, bool allowChunk, bool& fresh,
                          bool wholeHostPage = false);

    template <class A>
    friend class MemoryPageHandler;
    // A device that refused an access hands back no grant in its direction.
    static void dropRefusedGrant(bus_access_t& access, bool isRead);
    bool plainBeat(const MemoryAttributes& attributes, const bus_access_t& access, uint64_t address, bool isRead,
                   uint64_t& bytes);
    // A plain beat's data, beat and response (its latency is charged after); small: a beat of
    // 1, 2, 4 or 8 bytes.
    template <bool small>
    void movePlainRead(bus_access_t& access, uint64_t address, uint64_t bytes);
    template <bool small>
    void movePlainWrite(bus_access_t& access, uint64_t address, uint64_t bytes);
    // An end point's access with beats of more than 8 bytes (or of no size): a plain beat moved
    // and charged, anything else as serveNotPlain() serves it.
    template <bool isRead>
    [[gnu::noinline]] Tx_Result serveWide(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    bool plainReadData(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address, uint64_t& bytes);
    bool plainWriteData(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address, uint64_t& bytes);
    bool plainRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    bool plainWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    Tx_Result handle(bool isRead, const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // An end point's access that is not plain: a device beat, a whole device access, or the
    // general path.
    template <bool isRead>
    [[gnu::noinline]] Tx_Result serveNotPlain(const MemoryAttributes& attributes, bus_access_t& access,
                                              uint64_t address);
    // One beat to a block the device serves, no grant asked for, straight to the device: true
    // with its result; false, and nothing done, for anything else.
    template <bool isRead>
    bool deviceBeat(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address, Tx_Result& result);
    // The device call of one such beat and its completion.
    template <bool isRead>
    Tx_Result deviceBeatCall(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // Whether the page is one device block in the direction: every beat is a device beat or
    // goes the general way (never plain data).
    template <bool isRead>
    bool isDeviceLane() const
    {
        return blocks_ == nullptr &&
               ((inline_.flags >> (isRead ? kReadModeShift : kWriteModeShift)) & 0xF) == ACCESSMODE_DEVICE;
    }
    // An end point's access to such a page: deviceBeat()'s tests against the slave's tables
    // (beat width and operations), else as serveNotPlain() serves it.
    template <bool isRead>
    Tx_Result serveDeviceLane(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // The same for a multi-beat access to a device that takes whole accesses.
    template <bool isRead>
    bool deviceWhole(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address, Tx_Result& result);
    template <bool isRead>
    bool deviceTakes(const MemoryAttributes& attributes, const bus_access_t& access, uint64_t offset, uint64_t bytes);
    Tx_Result splitWidth(bool isRead, const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    Tx_Result splitWidthByBeat(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                               uint64_t address);
    Tx_Result splitAtBlocks(bool isRead, const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // Where a split access began, and whether it carries only data (no request riding along).
    struct SplitOrigin
    {
        uint64_t address;
        uint64_t position;
        bool plain;
    };
    // The parts of [from, to) between block boundaries, each through the general path; stop is
    // set to the result of a part that ended the access.
    Tx_Result splitParts(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                         const SplitOrigin& origin, uint64_t from, uint64_t to, uint8_t* data, uint8_t* responses,
                         Tx_Result& stop);
    // Some block of [offset, offset + bytes) refuses the direction.
    bool refusedByMode(bool isRead, uint64_t offset, uint64_t bytes);
    Tx_Result grantAndRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    Tx_Result grantAndWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // The direct-storage grant of the run around address, given with the access.
    void grantRead(bus_access_t& access, uint64_t address);
    void grantWrite(bus_access_t& access, uint64_t address);
    Tx_Result readBeats(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    Tx_Result writeBeats(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    // Beat by beat through the device port; a zero-beat access makes one call.
    Tx_Result deviceAccess(bool isRead, const MemoryAttributes& attributes, bus_access_t& access, uint64_t address,
                           bool debug);
    Tx_Result farAtomicAtMemory(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address);
    void deviceGrantFollowUp(bus_access_t& access, uint64_t offset, bool isRead, bool exclusive);

    uint64_t base_;
    BusSlave* owner_;
    int32_t blockLog2_ = 12;
    block_t inline_;
    std::unique_ptr<block_t[]> blocks_;
    std::unique_ptr<uint8_t[]> unwritten_;
    // Host storage of the blocks of a split page, each at its offset: neighbouring blocks are
    // contiguous, so grants and merged blocks span them. Owned by the slave.
    uint8_t* blockArea_ = nullptr;
    MemoryPageHandler<AccessRead> readEnd_;
    MemoryPageHandler<AccessWrite> writeEnd_;
};

// Takes back a channel's direct-storage grant over [low, high] (downstream addresses): tells
// its bus-master observers the upstream range and empties its direct-storage record.
void revokeChannelRange(Channel<AccessRead>* channel, uint64_t low, uint64_t high);
void revokeChannelRange(Channel<AccessWrite>* channel, uint64_t low, uint64_t high);

} // namespace pv
