/*
 * Keeps the state of one 4096-byte page of a bus slave: for equally sized blocks, a read pointer,
 * a write pointer and a flags word with access modes and grant bits. An undivided page uses one
 * inline block; a storage or mode boundary inside the page splits it into power-of-two blocks, and
 * matching blocks can be merged again. Reads may show shared fill bytes until the first write
 * gives the block storage of its own. Handing out a pointer sets a grant bit, and a revocation
 * reaches the holders through the channels listed at the page's read or write end point. Those
 * callbacks may reshape the page, so block references must be looked up again afterwards.
 */
#include "bus/slave/memory_page.h"

#include "bus/slave/bus_slave.h"
#include "bus/slave/record_slabs.h"

#include <cstring>
#include <new>

namespace pv {

namespace {

constexpr uint64_t kLastAddress = ~uint64_t(0);

// The alignment of a region boundary inside a page: trailing zero bits of its page offset,
// 12 for a page boundary.
int32_t boundaryAlignment(uint64_t boundary)
{
    const uint64_t offset = boundary & MemoryPage::kOffsetMask;
    // The builtin has no defined result for zero, hence the separate case. Offset 0x300 gives 8,
    // offset 0x800 gives 11.
    return offset == 0 ? 12 : __builtin_ctzll(offset);
}

} // namespace

// Reads and writes have separate end points, so revoking one direction walks only the channels of
// that direction.
MemoryPage::MemoryPage(uint64_t base, BusSlave* owner) : base_(base), owner_(owner), readEnd_(this), writeEnd_(this) {}

MemoryPage::~MemoryPage() = default;

void* MemoryPage::operator new(size_t size)
{
#ifndef KT_RECORDS_FROM_HEAP
    // The slabs hold records of exactly this size. A larger derived object, or a null from take(),
    // falls through to the heap.
    if (size == sizeof(MemoryPage))
        if (void* record = RecordSlabs<sizeof(MemoryPage)>::instance().take())
            return record;
#endif
    return ::operator new(size);
}

void MemoryPage::operator delete(void* record, size_t size) noexcept
{
#ifndef KT_RECORDS_FROM_HEAP
    // The size test mirrors the one in operator new, which is why the sized form of delete is
    // needed. Both functions must be built with the same KT_RECORDS_FROM_HEAP setting.
    if (size == sizeof(MemoryPage))
        return RecordSlabs<sizeof(MemoryPage)>::instance().give(record);
#endif
    ::operator delete(record);
}

AddressRange MemoryPage::blockRange(uint64_t offset) const
{
    // The offset is rounded down to its block. With 256-byte blocks, offset 0x345 gives base_ +
    // 0x300 to base_ + 0x3FF; the last address is inclusive.
    const uint64_t bytes = uint64_t(1) << blockLog2_;
    const uint64_t first = base_ + ((offset & kOffsetMask) & ~(bytes - 1));
    return AddressRange{first, first + bytes - 1};
}

// ---- storage ----

uint8_t* MemoryPage::readStorageAt(uint64_t offset)
{
    block_t& b = blockAt(offset);
    return b.read == nullptr ? nullptr : b.read + (offset & (blockBytes() - 1));
}

uint8_t* MemoryPage::writeStorageAt(uint64_t offset)
{
    block_t& b = blockAt(offset);
    return b.write == nullptr ? nullptr : b.write + (offset & (blockBytes() - 1));
}

const uint8_t* MemoryPage::readSourceAt(uint64_t offset)
{
    // A block without read storage reads from the owner's fill bytes at the same page offset, so
    // the result can serve as a copy source without a null test on the block.
    const uint8_t* p = readStorageAt(offset);
    return p != nullptr ? p : owner_->fillStorage() + (offset & kOffsetMask);
}

uint8_t* MemoryPage::grantReadStorage(uint64_t offset, uint64_t* end)
{
    // The end is exclusive. For the block that finishes at the top of the address space it wraps
    // to 0.
    if (end != nullptr)
        *end = blockRange(offset).last + 1;
    blockAt(offset).flags |= kReadGranted;
    return readStorageAt(offset);
}

uint8_t* MemoryPage::grantWriteStorage(uint64_t offset, uint64_t* end)
{
    // Must come first: it may allocate storage and revoke grants, which can change the block's
    // size. The end, the flag and the pointer below are therefore taken from the page as it is
    // afterwards.
    prepareWrite(offset);
    if (end != nullptr)
        *end = blockRange(offset).last + 1;
    blockAt(offset).flags |= kWriteGranted;
    return writeStorageAt(offset);
}

void MemoryPage::prepareWrite(uint64_t offset)
{
    // Storage comes before the protection test. A block marked by protectReadGrant has its read
    // grants withdrawn here, so that readers holding a pointer come back after the write instead
    // of missing it.
    if (blockAt(offset).write == nullptr)
        allocateBlockStorage(offset, true);
    // Re-read: allocation revokes grants, whose holders may reshape the page.
    if (blockAt(offset).flags & kReadGrantProtected)
        revokeReadGrants(blockRange(offset));
}

void MemoryPage::prepareWriteRun(uint64_t offset)
{
    // Addresses, not block indexes: a revocation on the way may reshape the page.
    const auto writable = [this](uint64_t o) { return blockAt(o).writeMode() == ACCESSMODE_MEMORY; };
    // Blocks that already have write storage are left alone, so their protected read grants stay
    // in force. Only allocation goes through prepareWrite.
    const auto prepare = [this](uint64_t o) {
        if (blockAt(o).write == nullptr)
            prepareWrite(o);
    };
    if (!writable(offset))
        return;
    prepare(offset);
    // Walks down from the block at offset until a block whose write mode is not memory, or the
    // page start. The block start and isSplit() are evaluated again after each prepare, since the
    // page may have been split further or merged meanwhile.
    for (uint64_t at = blockRange(offset).first - base_; isSplit() && at > 0;) {
        const uint64_t previous = at - 1;
        if (!writable(previous))
            break;
        prepare(previous);
        at = blockRange(previous).first - base_;
    }
    // The same walk upwards. Afterwards the neighbouring writable blocks have write storage, so
    // writeRun can join those whose storage is contiguous.
    for (uint64_t at = blockRange(offset).last - base_ + 1; isSplit() && at < kPageBytes;) {
        if (!writable(at))
            break;
        prepare(at);
        at = blockRange(at).last - base_ + 1;
    }
}

uint8_t* MemoryPage::blockStorage(const AddressRange& range, uint64_t length, bool allowChunk, bool& fresh,
                                  bool wholeHostPage)
{
    fresh = false;
    // Only this path can report fresh storage. Blocks of a split page get fresh == false, so the
    // caller clears or copies them explicitly.
    if (!isSplit())
        return owner_->allocateStorage(length, range.first, allowChunk, &fresh, wholeHostPage);
    // The blocks of a split page share one page-sized area, allocated once, and each takes the
    // slice at its own page offset: the block at 0x400 gets blockArea_ + 0x400. Neighbours thus
    // stay contiguous, which growRun and coalesceBlocks depend on.
    if (blockArea_ == nullptr)
        blockArea_ = owner_->allocateStorage(kPageBytes, base_, allowChunk);
    return blockArea_ + (range.first - base_);
}

void MemoryPage::allocateBlockStorage(uint64_t offset, bool allowChunk)
{
    const AddressRange range = blockRange(offset);
    const uint64_t length = blockBytes();
    uint8_t* storage;
    bool fresh = false;
    // Storage never handed out reads zero already: a fill of zeros is not copied into it, and the
    // host gives it memory only when it is first written.
    auto zero = [length](const uint8_t* p) {
        // Reads eight bytes at a time, so length must be a multiple of 8. The callers test for
        // that first, because blocks can be as small as one byte.
        for (uint64_t i = 0; i < length; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w != 0)
                return false;
        }
        return true;
    };
    if (blockAt(offset).flags & kSharedFill) {
        // Readers may hold pointers into the shared bytes. They have to be told before the block
        // moves to its own storage, or they would go on reading the old pattern after the write.
        revokeAllGrants(range);
        // A page about to be granted that gets the pattern copied in may share a large host page.
        const uint8_t* shown = blockAt(offset).read;
        const bool wholeHostPage =
            length == kPageBytes && owner_->grantingStorage() && shown != nullptr && !zero(shown);
        storage = blockStorage(range, length, allowChunk, fresh, wholeHostPage);
        block_t& b = blockAt(offset);
        // The first write of a block that shows the fill pattern keeps the pattern around it.
        if (b.read != nullptr && b.read != storage && !(fresh && length % 8 == 0 && zero(b.read)))
            std::memmove(storage, b.read, length);
        b.read = storage;
        // From here on the block owns its read bytes: reads and writes use the same storage, and a
        // later write does not copy the pattern again.
        b.flags &= ~kSharedFill;
    } else {
        storage = blockStorage(range, length, allowChunk, fresh);
        // No pattern is shown here, so the new bytes must read as zero. Storage reported as fresh
        // already does, and clearing it would only make the host commit memory.
        if (!fresh)
            std::memset(storage, 0, length);
    }
    block_t& b = blockAt(offset);
    // Only missing pointers are filled in. A block that was bound to separate read storage keeps
    // it, and just its writes go to the new storage.
    if (b.read == nullptr)
        b.read = storage;
    if (b.write == nullptr)
        b.write = storage;
}

void MemoryPage::attachStorage(uint8_t* storage)
{
    owner_->traceDmi(BusSlave::DmiSetStorage, base_, kPageBytes, storage);
    // Drops any split, since one pointer now serves the whole page in both directions. The storage
    // must therefore cover kPageBytes.
    blocks_.reset();
    blockLog2_ = 12;
    inline_.read = storage;
    inline_.write = storage;
    inline_.flags &= ~kSharedFill;
}

template <typename V>
int32_t MemoryPage::boundaryLog2(const IntervalMap<V>& map) const
{
    // Finds the largest block size at which each run boundary inside the page is also a block
    // boundary. Runs that change at offsets 0x300 and 0x800 have alignments 8 and 11, so the
    // result is 8, meaning 256-byte blocks. Without an inner boundary it stays 12. Runs reaching
    // past the page contribute nothing on that side.
    int32_t k = 12;
    const uint64_t last = base_ + kOffsetMask;
    map.forEachRun(base_, last, [&](uint64_t first, uint64_t runLast, const V&) {
        if (first > base_) {
            const int32_t a = boundaryAlignment(first);
            k = a < k ? a : k;
        }
        if (runLast < last) {
            const int32_t a = boundaryAlignment(runLast + 1);
            k = a < k ? a : k;
        }
    });
    return k;
}

// Applies the storage map to the page. Where the map provides a host pointer, the block uses it;
// where it sets a direction without one, reads show the shared bytes and writes get storage on
// first use. Regions of kind None in a divided page keep what they have.
void MemoryPage::bindStorage(const IntervalMap<StorageProvision>& map, bool shareFill, const uint8_t* shared)
{
    // Shared bytes are only ever read: a block's first write copies them (allocateBlockStorage).
    uint8_t* const fill = const_cast<uint8_t*>(shared);
    // Read storage is shared (never written through) exactly while the shared-fill bit is set: a
    // region without a host pointer for reads shows the shared bytes until it is written.
    auto setRead = [&](block_t& b, uint8_t* p, uint64_t offset) {
        if (p != nullptr) {
            b.read = p;
            b.flags &= ~kSharedFill;
        } else {
            b.read = fill + offset;
            b.flags |= kSharedFill;
        }
    };
    const auto run = map.runAt(base_);
    // The run holds base_, so reaching the page's last byte means it covers the whole page and no
    // block array is needed. A page that is already split takes the long way below.
    if (!isSplit() && run.last >= base_ + kOffsetMask) {
        const StorageProvision e = run.value;
        uint8_t* p = e.hostPointer(base_);
        owner_->traceDmi(BusSlave::DmiSetStorage, base_, kPageBytes, p);
        if (e.kind == StorageProvision::None) {
            inline_.flags |= kSharedFill;
            inline_.read = fill;
            return;
        }
        // Done before the pointers change, because holders of the old ones may otherwise keep
        // using storage the owner has replaced.
        revokeAllGrants(pageRange());
        if (e.setsRead())
            setRead(inline_, p, 0);
        if (e.setsWrite())
            inline_.write = p;
        return;
    }
    // Set before the split so that the blocks inherit it: splitBlocks advances the pointer with
    // the block, and the block at offset 0x400 ends up showing fill + 0x400.
    if (!isSplit() && shareFill) {
        inline_.flags |= kSharedFill;
        inline_.read = fill;
    }
    splitBlocks(boundaryLog2(map));
    const uint64_t bytes = blockBytes();
    for (uint64_t i = 0, n = blockCount(); i < n; ++i) {
        const uint64_t offset = i * bytes;
        const uint64_t address = base_ + offset;
        const StorageProvision e = map.at(address);
        uint8_t* p = e.hostPointer(address);
        owner_->traceDmi(BusSlave::DmiSetStorage, address, bytes, p);
        if (e.kind == StorageProvision::None)
            continue;
        {
            block_t& b = blockByIndex(i);
            // Works out the pointers the assignments below will store. If both equal the present
            // ones, the grants stay valid and no holder is disturbed when the same binding is
            // applied again.
            const uint8_t* newRead = e.setsRead() ? (p != nullptr ? p : fill + offset) : b.read;
            const uint8_t* newWrite = e.setsWrite() ? p : b.write;
            // Holders of the old pointers must not keep using storage that may go away.
            if (newRead != b.read || newWrite != b.write)
                revokeAllGrants(blockRange(offset));
        }
        block_t& b = blockByIndex(i);
        if (e.setsRead())
            setRead(b, p, offset);
        if (e.setsWrite())
            b.write = p;
    }
}

bool MemoryPage::showsSharedContent(const uint8_t* content)
{
    // True only while each block still shows its own slice of content, has no write storage and is
    // plain memory in both directions. One written or remapped block makes the answer false.
    const uint64_t bytes = blockBytes();
    for (uint64_t i = 0, n = blockCount(); i < n; ++i) {
        const block_t& b = blockByIndex(i);
        if (!(b.flags & kSharedFill) || b.write != nullptr || b.read != content + i * bytes ||
            b.readMode() != ACCESSMODE_MEMORY || b.writeMode() != ACCESSMODE_MEMORY)
            return false;
    }
    return true;
}

bool MemoryPage::holdsNoStorage()
{
    for (uint64_t i = 0, n = blockCount(); i < n; ++i) {
        const block_t& b = blockByIndex(i);
        if (!(b.flags & kSharedFill) || b.write != nullptr || b.readMode() != ACCESSMODE_MEMORY ||
            b.writeMode() != ACCESSMODE_MEMORY)
            return false;
    }
    return true;
}

bool MemoryPage::shareContent(const uint8_t* content)
{
    if (!holdsNoStorage())
        return false;
    // Holders of a read grant still see the old bytes: they must come back for the new ones.
    // Told of it, they may reshape the page.
    revokeReadGrants(pageRange());
    // Tested again because a callback may have caused a write or a mode change. Replacing the read
    // pointer then would hide the block's own data.
    if (!holdsNoStorage())
        return false;
    const uint64_t bytes = blockBytes();
    // kSharedFill is already set on these blocks, as holdsNoStorage has just confirmed, so the
    // next write copies the new content before changing it.
    for (uint64_t i = 0, n = blockCount(); i < n; ++i)
        blockByIndex(i).read = const_cast<uint8_t*>(content) + i * bytes;
    return true;
}

// ---- modes and blocks ----

void MemoryPage::splitBlocks(int32_t k)
{
    if (k < 0)
        k = 0;
    // Splitting only ever makes blocks smaller; a coarser or equal request leaves the page as it
    // is. Callers may thus pass the alignment they need without looking at the present size.
    if (k >= blockLog2_)
        return;
    const uint64_t count = uint64_t(1) << (12 - k);
    std::unique_ptr<block_t[]> fresh(new block_t[count]);
    const uint64_t oldCount = blockCount();
    // Splitting a whole page with k = 10 gives count = 4, per = 4 and step = 1024; the last piece
    // points 3072 bytes into the old storage.
    const uint64_t per = uint64_t(1) << (blockLog2_ - k);
    const uint64_t step = uint64_t(1) << k;
    for (uint64_t j = 0; j < oldCount; ++j) {
        const block_t old = blockByIndex(j);
        for (uint64_t r = 0; r < per; ++r) {
            block_t& nb = fresh[j * per + r];
            nb.read = old.read ? old.read + r * step : nullptr;
            nb.write = old.write ? old.write + r * step : nullptr;
            // The pieces inherit the grant bits too, so a pointer handed out for the large block
            // can still be revoked through any of them.
            nb.flags = old.flags;
        }
    }
    blocks_ = std::move(fresh);
    blockLog2_ = k;
}

// Merges the blocks back into the inline one if they agree in both modes and their pointers
// continue those of block 0, or are null throughout when its pointer is null. On the first
// mismatch the page is left unchanged.
void MemoryPage::coalesceBlocks()
{
    if (!isSplit())
        return;
    const block_t b0 = blocks_[0];
    const uint64_t step = blockBytes();
    const uint16_t modeMask = 0x0FF0;
    const uint16_t grantBits = kReadGranted | kWriteGranted | kReadGrantProtected;
    uint16_t grants = 0;
    for (uint64_t i = 0, n = blockCount(); i < n; ++i) {
        const block_t& b = blocks_[i];
        if ((b.flags & modeMask) != (b0.flags & modeMask))
            return;
        if (b.read != (b0.read ? b0.read + i * step : nullptr))
            return;
        if (b.write != (b0.write ? b0.write + i * step : nullptr))
            return;
        grants |= b.flags & grantBits;
    }
    inline_ = b0;
    // A grant handed out over any block must still be revocable through the merged block.
    inline_.flags |= grants;
    blocks_.reset();
    blockLog2_ = 12;
}

template <typename V>
void MemoryPage::deriveModes(const IntervalMap<V>& map, unsigned shift)
{
    // Replaces the four mode bits of one direction and keeps the other direction's mode, the
    // grants and the shared-fill bit.
    const uint16_t mask = uint16_t(0xF) << shift;
    const auto run = map.runAt(base_);
    if (!isSplit() && run.last >= base_ + kOffsetMask) {
        inline_.flags = uint16_t((inline_.flags & ~mask) | ((uint32_t(run.value) & 0xF) << shift));
        return;
    }
    splitBlocks(boundaryLog2(map));
    // Run by run over the page: every boundary inside it is a block boundary now.
    const int32_t k = blockLog2_;
    map.forEachRun(base_, base_ + kOffsetMask, [&](uint64_t first, uint64_t last, const V& mode) {
        // forEachRun reports runs at full length, so both ends are clipped to the page. With
        // 256-byte blocks, a run from offset 0x200 to 0x4FF covers indexes 2 to 4.
        const uint64_t from = first < base_ ? 0 : (first - base_) >> k;
        const uint64_t to = last > base_ + kOffsetMask ? blockCount() - 1 : (last - base_) >> k;
        for (uint64_t i = from; i <= to; ++i) {
            block_t& b = blockByIndex(i);
            b.flags = uint16_t((b.flags & ~mask) | ((uint32_t(mode) & 0xF) << shift));
        }
    });
}

void MemoryPage::deriveReadModes(const IntervalMap<accessMode>& map) { deriveModes(map, kReadModeShift); }
void MemoryPage::deriveWriteModes(const IntervalMap<accessMode>& map) { deriveModes(map, kWriteModeShift); }

bool MemoryPage::isDirectReadable(uint64_t offset)
{
    // Tracked memory is not direct in either direction, because an access through a raw pointer
    // would bypass the never-written map.
    return blockAt(offset).readMode() == ACCESSMODE_MEMORY && !owner_->config().tracked_memory;
}

bool MemoryPage::isDirectWritable(uint64_t offset)
{
    return blockAt(offset).writeMode() == ACCESSMODE_MEMORY && !owner_->config().tracked_memory;
}

// ---- grants ----

void MemoryPage::noteGranted(AddressRange range, uint16_t bit)
{
    const AddressRange r = AddressRange::intersect(range, pageRange());
    if (r.empty())
        return;
    // Marks each block the range touches without splitting, so a range smaller than a block marks
    // the whole block. A later revocation may then reach too far, but does not miss the grant.
    for (uint64_t i = (r.first - base_) >> blockLog2_, last = (r.last - base_) >> blockLog2_; i <= last; ++i)
        blockByIndex(i).flags |= bit;
}

void MemoryPage::markGranted(AddressRange range, uint16_t bit)
{
    const AddressRange r = AddressRange::intersect(range, pageRange());
    if (r.empty())
        return;
    // Unlike noteGranted, this first splits so that the marked blocks match the range exactly. For
    // offsets 0x400 to 0x7FF the alignments are 10 and 11, so 1024-byte blocks result and only
    // index 1 is marked.
    if (r.first != base_ || r.last != base_ + kOffsetMask) {
        const int32_t a = boundaryAlignment(r.first);
        const int32_t b = boundaryAlignment(r.last + 1);
        splitBlocks(a < b ? a : b);
    }
    noteGranted(r, bit);
}

// Withdraws the grants of one direction, block by block, and tells the channels listed at
// endPoint. The bits in clear go from a block if it was granted, or in any case with ungrantedToo,
// which also revokes channels that hold no storage. report decides whether the trace sees it.
template <class A>
void MemoryPage::revokeGrants(AddressRange range, uint16_t clear, MemoryPageHandler<A>& endPoint, bool report,
                              bool ungrantedToo)
{
    const AddressRange r = AddressRange::intersect(range, pageRange());
    if (r.empty())
        return;
    const uint16_t granted = A::isRead ? kReadGranted : kWriteGranted;
    const bool traced = report && owner_->dmiTraced();
    // Block by block from the offsets: holders told of a revocation may reshape the page.
    uint64_t offset = r.first - base_;
    const uint64_t lastOffset = r.last - base_;
    while (true) {
        // The size is read anew in each round, and the range is widened to whole blocks. With
        // 256-byte blocks, offsets 0x180 to 0x4FF revoke the blocks at 0x100, 0x200, 0x300 and
        // 0x400.
        const int32_t k = blockLog2_;
        const uint64_t first = base_ + ((offset >> k) << k);
        const uint64_t last = first + (uint64_t(1) << k) - 1;
        if (traced)
            owner_->traceDmi(BusSlave::DmiClear, first, last - first + 1, nullptr);
        // The bits are cleared before the channels are told, so a grant made again during a
        // callback keeps its bit. b must not be used once the callbacks begin, since the block
        // array may be replaced.
        block_t& b = blockAt(offset);
        const bool wasGranted = (b.flags & granted) != 0;
        if (wasGranted || ungrantedToo) {
            b.flags &= ~clear;
            // A route without storage would otherwise stay as it was decided: its master goes on
            // reaching the block as it was (a device, or a copy it made), never granted its memory.
            endPoint.forEachChannel([&](Channel<A>* channel) {
                if (ungrantedToo && !channel->storageGranted)
                    channel->revoke();
                else if (wasGranted)
                    revokeChannelRange(channel, first, last);
            });
        }
        const uint64_t next = last - base_ + 1;
        if (next > lastOffset || next >= kPageBytes)
            break;
        offset = next;
    }
}

void MemoryPage::revokeReadGrants(AddressRange range)
{
    revokeGrants(range, kReadGranted | kReadGrantProtected, readEnd_, true);
}

void MemoryPage::revokeWriteGrants(AddressRange range) { revokeGrants(range, kWriteGranted, writeEnd_, true); }

// Beyond the grants, this drops the channels routed here without storage, so that their next
// access is decided afresh.
void MemoryPage::revokeReadRoutes(AddressRange range)
{
    revokeGrants(range, kReadGranted | kReadGrantProtected, readEnd_, true, true);
}

void MemoryPage::revokeWriteRoutes(AddressRange range) { revokeGrants(range, kWriteGranted, writeEnd_, true, true); }

void MemoryPage::protectReadGrant(AddressRange range)
{
    const AddressRange r = AddressRange::intersect(range, pageRange());
    if (r.empty())
        return;
    uint64_t offset = r.first - base_;
    while (true) {
        const AddressRange block = blockRange(offset);
        // Writers holding a pointer would change the bytes unnoticed. Without their grants they
        // have to come back, and prepareWrite then finds the protected bit and withdraws the read
        // grants.
        revokeGrants(isSplit() ? block : r, kWriteGranted, writeEnd_, false);
        blockAt(offset).flags |= kReadGrantProtected;
        const uint64_t next = block.last - base_ + 1;
        if (next > r.last - base_ || next >= kPageBytes)
            break;
        offset = next;
    }
}

namespace {

// The run of blocks around i whose storage in the direction is contiguous and whose mode is
// memory; other tells whether the other direction is direct and contiguous over it too.
template <typename ModeOf, typename StorageOf, typename OtherModeOf, typename OtherStorageOf>
void growRun(MemoryPage& page, uint64_t i, uint64_t& lo, uint64_t& hi, bool& other, ModeOf mode, StorageOf storage,
             OtherModeOf otherMode, OtherStorageOf otherStorage)
{
    const uint64_t step = page.blockBytes();
    const uint64_t count = page.blockCount();
    auto joins = [&](const MemoryPage::block_t& n, const MemoryPage::block_t& runEnd, int64_t dir) {
        if (mode(n) != ACCESSMODE_MEMORY || storage(n) == nullptr || storage(runEnd) == nullptr)
            return false;
        // Contiguous means exactly one block apart in host memory: with 256-byte blocks and the
        // run's end at host address 0x5000, the next block must be at 0x5100 and the previous one
        // at 0x4F00.
        if (storage(n) != storage(runEnd) + dir * int64_t(step))
            return false;
        // A break in the other direction does not end the run; it only clears the flag. The flag
        // is not set back, so the caller must start it as true.
        if (otherMode(n) != ACCESSMODE_MEMORY || otherStorage(n) == nullptr || otherStorage(runEnd) == nullptr ||
            otherStorage(n) != otherStorage(runEnd) + dir * int64_t(step))
            other = false;
        return true;
    };
    lo = hi = i;
    while (lo > 0 && joins(page.blockByIndex(lo - 1), page.blockByIndex(lo), -1))
        --lo;
    while (hi + 1 < count && joins(page.blockByIndex(hi + 1), page.blockByIndex(hi), 1))
        ++hi;
}

} // namespace

AddressRange MemoryPage::readRun(uint64_t offset, bool& alsoWritable)
{
    if (!isSplit()) {
        // For an undivided page the mode alone decides: write storage still to be allocated does
        // not count against it. In a split page, growRun does require pointers in both directions
        // when it joins blocks.
        alsoWritable = inline_.writeMode() == ACCESSMODE_MEMORY;
        return pageRange();
    }
    alsoWritable = true;
    uint64_t lo, hi;
    growRun(
        *this, (offset & kOffsetMask) >> blockLog2_, lo, hi, alsoWritable, [](const block_t& b) { return b.readMode(); },
        [](const block_t& b) { return b.read; }, [](const block_t& b) { return b.writeMode(); },
        [](const block_t& b) { return b.write; });
    return AddressRange{base_ + (lo << blockLog2_), base_ + ((hi + 1) << blockLog2_) - 1};
}

AddressRange MemoryPage::writeRun(uint64_t offset, bool& alsoReadable)
{
    if (!isSplit()) {
        alsoReadable = inline_.readMode() == ACCESSMODE_MEMORY;
        return pageRange();
    }
    alsoReadable = true;
    uint64_t lo, hi;
    growRun(
        *this, (offset & kOffsetMask) >> blockLog2_, lo, hi, alsoReadable,
        [](const block_t& b) { return b.writeMode(); }, [](const block_t& b) { return b.write; },
        [](const block_t& b) { return b.readMode(); }, [](const block_t& b) { return b.read; });
    return AddressRange{base_ + (lo << blockLog2_), base_ + ((hi + 1) << blockLog2_) - 1};
}

// ---- never-written bytes ----

uint8_t* MemoryPage::ensureUnwrittenMap()
{
    if (!unwritten_) {
        // One bit per byte of the page, set while the byte has not been written. The map is made
        // on first use with all bits set.
        unwritten_.reset(new uint8_t[kPageBytes / 8]);
        std::memset(unwritten_.get(), 0xFF, kPageBytes / 8);
    }
    return unwritten_.get();
}

void MemoryPage::checkUnwritten(uint64_t address, uint64_t offset, uint64_t count)
{
    const uint8_t* map = ensureUnwrittenMap();
    // One warning per piece of at most 64 bytes, as wide as the piece.
    for (uint64_t done = 0; done < count;) {
        // A check of 100 bytes is cut into pieces of 64 and 36, reported as 512 and 288 bits wide.
        // In an 8-byte piece where only bytes 2 and 3 were never written, the mask is 0x0C.
        const uint64_t piece = count - done < 64 ? count - done : 64;
        uint64_t mask = 0;
        for (uint64_t i = 0; i < piece; ++i) {
            const uint64_t o = (offset + done + i) & kOffsetMask;
            if ((map[o >> 3] >> (o & 7)) & 1)
                mask |= uint64_t(1) << i;
        }
        if (mask != 0)
            owner_->traceUninitializedRead(address + done, static_cast<uint32_t>(piece * 8), mask);
        done += piece;
    }
}

void MemoryPage::markWritten(uint64_t offset, uint64_t count)
{
    uint8_t* map = ensureUnwrittenMap();
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t o = (offset + i) & kOffsetMask;
        // Offset 0x13 clears bit 3 of map byte 2. Offsets wrap at the page end, as in
        // checkUnwritten.
        map[o >> 3] &= static_cast<uint8_t>(~(1u << (o & 7)));
    }
}

// ---- channels ----

namespace {

template <class A>
void revokeRange(Channel<A>* channel, uint64_t low, uint64_t high)
{
    channel->masterFlag = false;
    if (!channel->storageGranted)
        return;
    // Clips the range to the channel's downstream window; a range outside it, or an empty window
    // on either side, leaves the grant alone.
    uint64_t start = low > channel->downstreamLow ? low : channel->downstreamLow;
    uint64_t end = high < channel->downstreamHigh ? high : channel->downstreamHigh;
    if (channel->downstreamHigh < channel->downstreamLow || high < low || end < start ||
        channel->isUpstreamWindowEmpty())
        return;
    // Observers know upstream addresses, so the clipped range is shifted. With a downstream window
    // from 0x1000 to 0x2FFF and an upstream one from 0x8000, revoking 0x1000 to 0x1FFF reports
    // 0x8000 to 0x8FFF.
    const uint64_t upLow = channel->upstreamLow + (start - channel->downstreamLow);
    const uint64_t upHigh = channel->upstreamLow + (end - channel->downstreamLow);
    // The reference keeps the channel alive if an observer lets go of it during the callbacks; the
    // fields below are still written afterwards.
    channel->addReference();
    channel->busMasterObservers.forEach([&](BusMasterObserver* o) { o->rangeInvalidated(upLow, upHigh); });
    // The grant ends only when the whole window was revoked. After a partial revocation the flag
    // must stay, or the early return above would skip the observers when the rest is revoked.
    if ((low == 0 && high == kLastAddress) || upHigh - upLow == channel->upstreamHigh - channel->upstreamLow)
        channel->storageGranted = false;
    channel->directStorage[0] = 0;
    channel->directStorage[1] = 1;
    channel->directStorage[2] = 0;
    channel->directStorage[3] = 0;
    channel->storageChanged();
    channel->release();
}

} // namespace

void revokeChannelRange(Channel<AccessRead>* channel, uint64_t low, uint64_t high) { revokeRange(channel, low, high); }
void revokeChannelRange(Channel<AccessWrite>* channel, uint64_t low, uint64_t high) { revokeRange(channel, low, high); }

} // namespace pv
