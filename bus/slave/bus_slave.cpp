/*
 * Implements a bus slave whose address space is cut into 4 KiB pages that are made on first touch.
 * Control calls record access modes and storage provisions in interval maps and then update the
 * pages that exist; pages made later derive their state from the same maps. A request is normally
 * folded into the slave's size, its channel narrowed to one page, and answered by that page's end
 * point. Writes can instead be range fills or take a whole block of pages. Untouched or uniformly
 * filled memory shares read-only content, and storage the slave allocates is owned here until
 * destruction.
 */
#include "bus/slave/bus_slave.h"

#include "bus/far_atomic_request.h"
#include "bus/fastram/fastram_config.h"
#include "bus/mapper/transaction_to_request_adapter.h"
#include "bus/range_fill.h"
#include "bus/slave/bus_slave_zumo.h"
#include "framework/component/scheduler_access.h"
#include "framework/host/virtual_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <unordered_set>

namespace pv {

namespace {

constexpr uint64_t kLastAddress = ~uint64_t(0);
// Clears the offset within a 4 KiB page: 0x12345 becomes 0x12000.
constexpr uint64_t kPageMask = ~uint64_t(0xFFF);

// Host blocks are whole 8-byte units with 8 bytes to spare; a length whose rounding would wrap
// asks for the largest size, which fails like any allocation the host cannot give.
size_t hostBlockBytes(uint64_t length)
{
    // Rounding down and then adding 8 gives a result larger than the length: 13 gives 8 + 8 = 16,
    // 4096 gives 4104, and 0 still asks for 8 bytes.
    const uint64_t rounded = (length & ~uint64_t(7));
    if (rounded > std::numeric_limits<uint64_t>::max() - 8)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(rounded + 8);
}

// A host block starting on a 4 KiB boundary; freed with std::free like the others.
uint8_t* pageAlignedHostBlock(size_t bytes)
{
    // posix_memalign reports failure through its return value and leaves errno alone, so the
    // result is tested here and turned into the exception that callers of operator new would
    // expect.
    void* block = nullptr;
    if (posix_memalign(&block, MemoryPage::kPageBytes, bytes) != 0 || block == nullptr)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

} // namespace

// Returns the exponent for the powers of two from 1 to 64, so 8 gives 3 and 64 gives 6. Other
// values, 0 and 128 included, give 0xFFFFFFFF, which the factory casts to -1 and the constructor
// replaces with its default beat sizes.
uint32_t log2_of_access_size(uint32_t bytes)
{
    for (uint32_t i = 0; i <= 6; ++i)
        if (bytes == (1u << i))
            return i;
    return 0xFFFFFFFFu;
}

// ---- construction ----

BusSlave::BusSlave(const std::string& name, mn::SimulationContext* context, uint64_t size, int32_t maxAccessLog2,
                   uint64_t readLatency, uint64_t writeLatency)
    : mn::Component(name, context), context_(context),
      zumo_(context != nullptr ? new BusSlave_Zumo(name, context) : nullptr), size_(size),
      maxAccessLog2_(maxAccessLog2), plainBeatLog2_(maxAccessLog2 >= 0 && maxAccessLog2 < 6 ? uint32_t(maxAccessLog2) : 6u),
      deviceBeatLog2_(maxAccessLog2 >= 0 && maxAccessLog2 < 12 ? uint32_t(maxAccessLog2) : 12u),
      fillPage_(0, this), readModes_(ACCESSMODE_DEVICE), writeModes_(ACCESSMODE_DEVICE),
      storage_(StorageProvision{StorageProvision::None, true, 0, readLatency, writeLatency}), chunks_(false),
      defaultReadLatency_(readLatency), defaultWriteLatency_(writeLatency)
{
    readSlavePlacement(placement_, std::cout);
    // The operation masks are derived from config_, so they are filled in once here for the
    // initial configuration and again on every configure call.
    deriveAcceptedOperations();

    legacy_.reset(new LegacyAccessAdapter(&pvbus_s, name, this));
    control.setFillPattern.bindBehaviour<&BusSlave::setFillPattern>(this);
    control.setAccess.bindBehaviour<&BusSlave::setAccess>(this);
    control.getReadStorage.bindBehaviour<&BusSlave::getReadStorage>(this);
    control.getWriteStorage.bindBehaviour<&BusSlave::getWriteStorage>(this);
    control.getRegionIterHandle.bindBehaviour<&BusSlave::getRegionIterHandle>(this);
    control.getNextRegionInfo.bindBehaviour<&BusSlave::getNextRegionInfo>(this);
    control.closeRegionIterHandle.bindBehaviour<&BusSlave::closeRegionIterHandle>(this);
    control.provideReadStorage.bindBehaviour<&BusSlave::provideReadStorage>(this);
    control.provideReadStorageEx.bindBehaviour<&BusSlave::provideReadStorageEx>(this);
    control.provideWriteStorage.bindBehaviour<&BusSlave::provideWriteStorage>(this);
    control.provideWriteStorageEx.bindBehaviour<&BusSlave::provideWriteStorageEx>(this);
    control.provideReadWriteStorage.bindBehaviour<&BusSlave::provideReadWriteStorage>(this);
    control.provideReadWriteStorageEx.bindBehaviour<&BusSlave::provideReadWriteStorageEx>(this);
    control.configure.bindBehaviour<&BusSlave::configure>(this);
    control.reset.bindBehaviour<&BusSlave::reset>(this);
    device.revokePrefetch.bindBehaviour<&BusSlave::revokePrefetch>(this);
    pvbus_s.doReadAccess.bindBehaviour<&BusSlave::doReadAccess>(this);
    pvbus_s.doWriteAccess.bindBehaviour<&BusSlave::doWriteAccess>(this);
    resetPort.setValue.bindBehaviour<&BusSlave::onResetSignal>(this);

    // Memory reads as zero until a pattern is set.
    fillPage_.allocateBlockStorage(0, false);
    // The fill page must have storage before this call, because the pattern is written straight
    // into it.
    setFillPattern(0, 0);

    publishPort("pvbus_s", &pvbus_s);
    publishPort("device", &device);
    publishPort("control", &control);
    publishPort("reset", &resetPort);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    // zumo_ exists only when a context was given, so a slave built without one has no trace
    // sources to attach.
    if (zumo_)
        zumo_->attach(this);
}

// Frees what the slave allocated: heap blocks, value chunks and reserved page blocks. Storage
// handed in through the provide calls is in none of these lists and stays with its owner.
BusSlave::~BusSlave()
{
    // Pages first: their end points revoke the channels that still lead into host storage.
    while (!pages_.empty())
        pages_.erase(pages_.begin());
    zumo_.reset();
    legacy_.reset();
    // Pages never free storage: the fill page's, among the host blocks, can go now.
    for (void* block : hostBlocks_)
        std::free(block);
    hostBlocks_.clear();
    if (valueChunks_)
        for (uint8_t*& c : *valueChunks_)
            if (c != nullptr) {
                mn::freeVirtualMemory(c);
                c = nullptr;
            }
    // The reservation is what was allocated; b.storage is only an aligned address inside it and
    // must not be passed to the free call.
    for (auto& block : pageBlocks_)
        mn::freeVirtualMemory(block.second.reservation);
    pageBlocks_.clear();
}

// Builds a slave with zero read and write latency, so its default provision adds nothing to the
// time of an access.
BusSlave* BusSlave::create(const std::string& name, mn::SimulationContext* context, uint64_t size,
                           int32_t maxAccessLog2)
{
    return new BusSlave(name, context, size, maxAccessLog2, 0, 0);
}

// ---- control protocol ----

void BusSlave::setFillPattern(uint32_t first, uint32_t second)
{
    // The 8-byte unit (first, second) is repeated over the page: first lands at offsets 0, 8, 16
    // and so on, second at 4, 12, 20. The page is changed in place, so its address stays valid for
    // whoever shows its bytes.
    fillPage_.prepareWrite(0);
    uint8_t* p = fillPage_.writeStorageAt(0);
    for (uint64_t offset = 0; offset < MemoryPage::kPageBytes; offset += 8) {
        std::memcpy(p + offset, &first, 4);
        std::memcpy(p + offset + 4, &second, 4);
    }
}

template <typename F>
void BusSlave::forEachPageIn(uint64_t base, uint64_t last, F f)
{
    // Starts from the page that contains base, even when base lies inside it. The last address is
    // inclusive, which lets a range reach the end of the address space without wrapping.
    auto it = pages_.lower_bound(base & kPageMask);
    while (it != pages_.end() && it->first <= last) {
        const uint64_t key = it->first;
        f(*it->second);
        // Pages are never removed, but a callback may add some: continue after this one.
        it = pages_.upper_bound(key);
    }
}

void BusSlave::setAccess(uint64_t base, uint64_t top, accessType type, accessMode mode)
{
    uint64_t last;
    // The top is exclusive and becomes an inclusive last address: base 0x1000 with top 0x3000
    // covers 0x1000 to 0x2FFF. A top of 0 or of all ones means up to the last address, and any
    // other top not above base changes nothing.
    if (top == 0 || top == kLastAddress)
        last = kLastAddress;
    else if (top > base)
        last = top - 1;
    else
        return;
    const bool read = type == ACCESSTYPE_READ || type == ACCESSTYPE_READ_WRITE;
    const bool write = type == ACCESSTYPE_WRITE || type == ACCESSTYPE_READ_WRITE;
    // The maps are updated before any page is visited, because the pages derive their modes from
    // them below, and so do pages made later.
    if (read)
        readModes_.assign(base, last, mode);
    if (write)
        writeModes_.assign(base, last, mode);
    const AddressRange range{base, last};
    // Whether a block of the page within the range had another mode in the direction.
    auto changes = [&](MemoryPage& page, bool readSide) {
        const AddressRange r = AddressRange::intersect(range, page.pageRange());
        // Walks the page block by block from the first affected offset. The next offset is taken
        // from the end of the current block, so blocks of any size are each looked at once.
        for (uint64_t offset = r.first - page.base();;) {
            const MemoryPage::block_t& b = page.blockAt(offset);
            if ((readSide ? b.readMode() : b.writeMode()) != mode)
                return true;
            const uint64_t next = page.blockRange(offset).last - page.base() + 1;
            if (next > r.last - page.base() || next >= MemoryPage::kPageBytes)
                return false;
            offset = next;
        }
    };
    // A block whose mode changes takes back every route through it, granted or not: a master
    // that reached it as a device would otherwise keep it so once it is memory.
    forEachPageIn(base, last, [&](MemoryPage& page) {
        if (read) {
            // The comparison has to come before deriveReadModes, which overwrites the old modes it
            // looks at. The revocation follows the derivation, so that a master coming back finds
            // the new mode.
            const bool changed = changes(page, true);
            page.deriveReadModes(readModes_);
            changed ? page.revokeReadRoutes(range) : page.revokeReadGrants(range);
        }
        if (write) {
            const bool changed = changes(page, false);
            page.deriveWriteModes(writeModes_);
            changed ? page.revokeWriteRoutes(range) : page.revokeWriteGrants(range);
        }
        // Neighbouring blocks may have ended up with the same state, so they are merged once both
        // directions are settled.
        page.coalesceBlocks();
    });
    updateChunkEligibility(base, last);
}

void BusSlave::provideStorage(uint64_t base, uint64_t limit, const uint8_t* storage, int32_t kind,
                              uint64_t readLatency, uint64_t writeLatency)
{
    uint64_t last;
    // The limit is exclusive, with 0 standing for the end of the address space; a nonzero limit
    // not above base is ignored.
    if (limit == 0)
        last = kLastAddress;
    else if (limit > base)
        last = limit - 1;
    else
        return;
    StorageProvision p;
    p.kind = kind;
    p.ownStorage = storage == nullptr;
    // Stores the distance from slave address to host address, so that address + hostOffset is the
    // host byte. With base 0x1000 and storage at host 0x9000 the offset is 0x8000, and address
    // 0x1010 leads to 0x9010. Unsigned wrapping keeps this right when storage lies below base.
    p.hostOffset = storage == nullptr ? 0 : reinterpret_cast<uint64_t>(storage) - base;
    p.readLatency = readLatency;
    p.writeLatency = writeLatency;
    // Pages a fill left without a record meet the new provision as the written pages they stand for.
    materialiseFilled(base, last, true);
    // Must follow materialiseFilled: the pages made there have to take their storage under the old
    // provision, not the new one.
    storage_.assign(base, last, p);
    // First above last is an empty range, so no address matches the remembered provision. Its
    // pointer refers to the map just changed and must be looked up again by provisionAfresh.
    provisionCacheFirst_ = 1;
    provisionCacheLast_ = 0;
    forEachPageIn(base, last, [&](MemoryPage& page) {
        page.bindStorage(storage_, false, fillStorage());
        page.coalesceBlocks();
    });
    // Provided storage can rule out contiguous chunks, so their eligibility is recomputed for the
    // same range.
    updateChunkEligibility(base, last);
}

uint64_t BusSlave::secondsToTicks(double seconds) const { return mn::secondsToSchedulerTicks(context_, seconds); }

void BusSlave::provideReadStorage(uint64_t base, uint64_t limit, const uint8_t* storage)
{
    // The direction that is not provided gets latency 0, not the default: a read provision costs
    // nothing for writes, and the write variants mirror this.
    provideStorage(base, limit, storage, StorageProvision::Read, defaultReadLatency_, 0);
}
void BusSlave::provideReadStorageEx(uint64_t base, uint64_t limit, const uint8_t* storage, double readLatency)
{
    // The Ex variants take their latency in seconds and convert it once, so the provision holds
    // scheduler ticks like the defaults do.
    provideStorage(base, limit, storage, StorageProvision::Read, secondsToTicks(readLatency), 0);
}
void BusSlave::provideWriteStorage(uint64_t base, uint64_t limit, uint8_t* storage)
{
    provideStorage(base, limit, storage, StorageProvision::Write, 0, defaultWriteLatency_);
}
void BusSlave::provideWriteStorageEx(uint64_t base, uint64_t limit, uint8_t* storage, double writeLatency)
{
    provideStorage(base, limit, storage, StorageProvision::Write, 0, secondsToTicks(writeLatency));
}
void BusSlave::provideReadWriteStorage(uint64_t base, uint64_t limit, uint8_t* storage)
{
    provideStorage(base, limit, storage, StorageProvision::ReadWrite, defaultReadLatency_, defaultWriteLatency_);
}
void BusSlave::provideReadWriteStorageEx(uint64_t base, uint64_t limit, uint8_t* storage, double readLatency,
                                         double writeLatency)
{
    provideStorage(base, limit, storage, StorageProvision::ReadWrite, secondsToTicks(readLatency),
                   secondsToTicks(writeLatency));
}

const uint8_t* BusSlave::getReadStorage(uint64_t address, uint64_t* limit)
{
    // Asking for storage is enough to create the page; the page then decides whether direct access
    // is granted and how far it reaches.
    MemoryPage* page = getOrCreatePage(address);
    return page->grantReadStorage(address & MemoryPage::kOffsetMask, limit);
}

uint8_t* BusSlave::getWriteStorage(uint64_t address, uint64_t* limit)
{
    MemoryPage* page = getOrCreatePage(address);
    return page->grantWriteStorage(address & MemoryPage::kOffsetMask, limit);
}

uint32_t BusSlave::getRegionIterHandle()
{
    // Each handle names its own snapshot, taken now. Pages or modes that change later do not alter
    // a list already being walked.
    const uint32_t handle = nextRegionHandle_++;
    // Filled pages hold bytes other than the pattern: they are listed like written ones.
    materialiseFilled(0, kLastAddress, false);
    std::vector<PVBusSlaveRegionInfo> regions;
    // Pages are visited from the highest address down because getNextRegionInfo takes regions from
    // the back of the list, so the lowest page comes out first.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
        MemoryPage& page = *it->second;
        for (uint64_t offset = 0; offset < MemoryPage::kPageBytes; offset += page.blockBytes()) {
            page.blockAt(offset).flags |= MemoryPage::kReadGranted;
            if (page.blockAt(offset).read == nullptr)
                continue;
            if (page.grantWriteStorage(offset, nullptr) != nullptr) {
                const AddressRange block = page.blockRange(offset);
                // The end is exclusive: a block from 0x2000 to 0x2FFF is listed as 0x2000 and
                // 0x3000. For a block that ends at the last address the end wraps to 0.
                regions.push_back(PVBusSlaveRegionInfo{block.first, block.last + 1});
            }
        }
    }
    regionSnapshots_[handle] = std::move(regions);
    return handle;
}

bool BusSlave::getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info)
{
    auto it = regionSnapshots_.find(handle);
    if (it == regionSnapshots_.end())
        return false;
    // Reaching the end also drops the snapshot, so a caller that reads until false need not close
    // the handle. Further calls with it return false like those with an unknown handle.
    if (it->second.empty()) {
        regionSnapshots_.erase(it);
        return false;
    }
    // A null info still uses up one region, which lets a caller skip it.
    if (info != nullptr)
        *info = it->second.back();
    it->second.pop_back();
    return true;
}

void BusSlave::closeRegionIterHandle(uint32_t handle) { regionSnapshots_.erase(handle); }

void BusSlave::takeWholeAccesses(const WholeAccessDevice& device)
{
    // All or nothing: a device lacking its context or one of the four functions is replaced by an
    // empty one, so users of wholeDevice_ never meet a half-filled set.
    const bool complete = device.context != nullptr && device.read != nullptr && device.write != nullptr &&
                          device.debugRead != nullptr && device.debugWrite != nullptr;
    wholeDevice_ = complete ? device : WholeAccessDevice();
}

void BusSlave::configure(slave_config_t* config)
{
    // A null config keeps the present settings; the masks are derived again either way and come
    // out the same.
    if (config != nullptr)
        config_ = *config;
    deriveAcceptedOperations();
}

void BusSlave::deriveAcceptedOperations()
{
    // Bit op of a row is set when the configuration accepts what that operation effectively
    // becomes at the row's shareability. Later checks are then a bit test instead of a call.
    for (uint32_t row = 0; row < 2; ++row) {
        acceptedEffective_[row] = 0;
        // Shareability 0 stands for the non-shareable class, 1 for inner and outer.
        for (uint32_t op = 0; op < ACE::kOperationCount; ++op)
            if (config_.accepts(bus_access_t::effective_ace_operation(static_cast<ACE::ace_operation_t>(op), row)))
                acceptedEffective_[row] |= 1u << op;
    }
    // Keeps the accepted bits above the operation table, which the loop above has not looked at.
    // With a table of n operations these are bits n and up.
    const uint32_t pastTable = config_.accepted_operations & ~((1u << ACE::kOperationCount) - 1);
    for (uint32_t shareability = 0; shareability < 4; ++shareability) {
        const uint32_t row = is_inner_or_outer_shareable(shareability) ? 1 : 0;
        // Tracked memory leaves no plain operations at all, so every access there takes the fuller
        // route. Otherwise operations that carry no data are taken out, while tabledOperations_
        // keeps them.
        plainOperations_[shareability] =
            config_.tracked_memory ? 0u : (acceptedEffective_[row] | pastTable) & ~ACE::kDataLessOperationMask;
        tabledOperations_[shareability] = acceptedEffective_[row];
    }
}

Tx_Result BusSlave::chargeLatencyAfresh(bus_access_t& access, uint64_t address, uint64_t bytes, bool isRead)
{
    const StorageProvision& p = provisionAfresh(address);
    // Latency is counted per byte and added to what the access has already gathered: 64 bytes at 2
    // ticks per byte add 128.
    access.userData += bytes * (isRead ? p.readLatency : p.writeLatency);
    return Tx_Result::OK;
}

const StorageProvision& BusSlave::provisionAfresh(uint64_t address)
{
    const auto run = storage_.runAt(address);
    // The whole run is remembered, not just the address, so later accesses within it can reuse the
    // provision. provideStorage empties this range whenever it changes the map.
    provisionCacheFirst_ = run.first;
    provisionCacheLast_ = run.last;
    provisionCache_ = &run.value;
    return *provisionCache_;
}

void BusSlave::reset()
{
    // A block's channel is listed by each of its pages: it counts the reset once.
    std::unordered_set<const void*> noted;
    for (auto& entry : pages_) {
        MemoryPage& page = *entry.second;
        page.readEndPoint().forEachChannel([](Channel<AccessRead>* c) { c->noteSlaveReset(); });
        page.writeEndPoint().forEachChannel([&](Channel<AccessWrite>* c) {
            // A window of exactly one page has a difference of 0xFFF, one less than kPageBytes,
            // and is not wide. Only wider windows can be listed by several pages and need the set;
            // the order of the bounds is tested first because the subtraction is unsigned.
            const bool wide =
                c->downstreamHigh >= c->downstreamLow && c->downstreamHigh - c->downstreamLow >= MemoryPage::kPageBytes;
            if (!wide || noted.insert(c).second)
                c->noteSlaveReset();
        });
    }
}

void BusSlave::onResetSignal(mn::Signal::State state)
{
    // Only the state with value 0 resets the slave; the others are ignored.
    if (static_cast<uint32_t>(state) == 0)
        reset();
}

// ---- request path ----

namespace {

// Folds the request's address into the slave and narrows its channel to the window around it
// that maps linearly onto one page of the slave; returns the slave address.
template <class A>
uint64_t foldAndNarrow(DownstreamRequest<A>* request, uint64_t size)
{
    // With size 0x10000, address 0x25678 folds to 0x5678 in the period that starts at 0x20000. The
    // channel is narrowed to 0x25000 to 0x25FFF, mapped onto page 0x5000. A size of 0 means no
    // folding.
    const uint64_t b = request->address;
    const uint64_t e = size != 0 ? b % size : b;
    const uint64_t target = e & kPageMask;
    // Incoming addresses of the same folding period that reach the target page.
    const uint64_t periodStart = b - e;
    // When the size is not a multiple of 4 KiB the last page is cut short: with size 0x1800 the
    // window for page 0x1000 ends at 0x17FF, since the next incoming address already folds back to
    // 0.
    uint64_t targetLast = target + 0xFFF;
    if (size != 0 && targetLast > size - 1)
        targetLast = size - 1;
    request->address = e;
    request->channel->narrowWindow(periodStart + target, periodStart + targetLast, target);
    return e;
}

} // namespace

Tx_Result BusSlave::doReadAccess(DownstreamRequest<AccessRead>* request)
{
    // Such a request only asks what sits at the end of the bus: the node gets the slave's size and
    // full name, and no page is made.
    if (checkBusFanOut(&node)) {
        node.size = size_;
        node.setName(getFullName(), true);
        return Tx_Result::OK;
    }
    const uint64_t address = foldAndNarrow(request, size_);
    MemoryPage* page = getOrCreatePage(address);
    // The channel is listed with the page before the request is answered, so a later change of the
    // page can find and revoke it.
    page->readEndPoint().attachChannel(request->channel);
    return page->readEndPoint().terminate(request);
}

Tx_Result BusSlave::doWriteAccess(DownstreamRequest<AccessWrite>* request)
{
    // Fills are recognised first because they cover a range and fold the address themselves; the
    // single-page path below would narrow the channel to one page.
    if (RangeFill* fill = RangeFill::of(request->access))
        return fillRange(request, *fill);
    // takeBlock leaves the request's address and channel as they were when it returns false, so
    // the page path can still fold them. When it returns true the address is already folded.
    if (request->access->grantBlock && request->access->grantRequested && takeBlock(request))
        return request->channel->terminateAt(&blockEnd_, request);
    const uint64_t address = foldAndNarrow(request, size_);
    MemoryPage* page = getOrCreatePage(address);
    page->writeEndPoint().attachChannel(request->channel);
    return page->writeEndPoint().terminate(request);
}

bool BusSlave::blockGrantable(uint64_t block, const uint8_t* base, std::vector<MemoryPage*>* pages)
{
    // Walks map and addresses in step, so a gap between pages ends the check at once. Each page
    // must grant storage at its own distance from base: the page 0x3000 into the block has to
    // start at base + 0x3000. On false, pages may hold part of the list and must not be used.
    auto it = pages_.lower_bound(block);
    for (uint64_t p = block; p < block + kGrantBlockBytes; p += MemoryPage::kPageBytes, ++it) {
        if (it == pages_.end() || it->first != p || !it->second->grantsWholeFrom(base + (p - block)))
            return false;
        if (pages != nullptr)
            pages->push_back(it->second.get());
    }
    return true;
}

bool BusSlave::takeBlock(DownstreamRequest<AccessWrite>* request)
{
    Channel<AccessWrite>* channel = request->channel;
    const uint64_t b = request->address;
    const uint64_t e = size_ != 0 ? b % size_ : b;
    // The block is aligned in slave addresses, after folding. Adding periodStart gives the
    // matching incoming window.
    const uint64_t block = e & ~(kGrantBlockBytes - 1), last = block + (kGrantBlockBytes - 1);
    const uint64_t periodStart = b - e;
    // A block must lie wholly within the slave, and tracked, read-protected or exclusive accesses
    // keep to single pages. With FastRAM enabled, storage follows its own chunk layout and this
    // route is left out.
    if ((size_ != 0 && last > size_ - 1) || config_.tracked_memory || request->access->protectRead ||
        channel->attributes.isExclusive() || FastRAM::isEnabled())
        return false;
    // The path above must have kept the whole block.
    if (channel->downstreamLow > periodStart + block || channel->downstreamHigh < periodStart + last)
        return false;
    // Memory both ways, one provision (one storage and latency), before any page is made.
    auto covers = [&](uint64_t first, uint64_t runLast) { return first <= block && runLast >= last; };
    // One run has to cover the whole block in each of the three maps; a boundary anywhere inside
    // would mean two modes, storages or latencies behind one grant.
    const auto readRun = readModes_.runAt(block), writeRun = writeModes_.runAt(block);
    const auto provision = storage_.runAt(block);
    if (readRun.value != ACCESSMODE_MEMORY || writeRun.value != ACCESSMODE_MEMORY ||
        !covers(readRun.first, readRun.last) || !covers(writeRun.first, writeRun.last) ||
        !covers(provision.first, provision.last))
        return false;
    struct Granting
    {
        BusSlave* slave;
        bool was;
        ~Granting() { slave->setGrantingStorage(was); }
    } granting{this, grantingStorage_};
    // Tells storage allocation during the loop below that a master is about to use the memory
    // directly. The guard restores the previous value on every way out, an allocation that throws
    // included.
    grantingStorage_ = true;
    // In order, each page's place found from the one before it (a block's pages are made at once).
    // next stays the first page past p: a page made goes in before it, so no step from the new
    // page (which climbs the tree where pages are added at its end) is taken.
    auto next = pages_.lower_bound(block);
    for (uint64_t p = block; p <= last; p += MemoryPage::kPageBytes) {
        MemoryPage* page;
        if (next != pages_.end() && next->first == p)
            page = (next++)->second.get();
        else
            page = makePage(next, p, p)->second.get();
        // Each page gets writable storage now, since a block grant needs real bytes behind all its
        // pages and not shared fill content.
        page->prepareWriteRun(0);
    }
    std::vector<MemoryPage*> pages;
    pages.reserve(kGrantBlockBytes / MemoryPage::kPageBytes);
    MemoryPage* first = pages_.find(block)->second.get();
    // Checked only after every page has storage. A refusal here leaves the new pages in place, and
    // they serve the ordinary path.
    if (!blockGrantable(block, first->writeStorageAt(0), &pages))
        return false;
    request->address = e;
    channel->narrowWindow(periodStart + block, periodStart + last, block);
    // The one channel is listed by each page of the block, so a revocation that starts from any of
    // them reaches it.
    for (MemoryPage* page : pages)
        page->writeEndPoint().attachChannel(channel);
    return true;
}

Tx_Result BusSlave::serveInBlock(DownstreamRequest<AccessWrite>* request)
{
    const uint64_t address = request->address;
    // The page performs the write first and decides on its own grant; what follows only enlarges
    // that grant, so a refusal to widen still returns a complete answer.
    const Tx_Result result = getOrCreatePage(address)->writeEndPoint().handleRequest(request);
    bus_access_t& access = *request->access;
    const uint64_t page = address & kPageMask;
    // Widened only from the page's own grant of itself both ways.
    if (result != Tx_Result::OK || !access.grantBlock || !access.grantRequested || access.protectRead ||
        access.writeGrant == nullptr || access.readGrant != access.writeGrant || access.grantFirst != page ||
        access.grantLast != page + MemoryPage::kOffsetMask)
        return result;
    const uint64_t block = address & ~(kGrantBlockBytes - 1);
    // Steps back from the page's storage to where the block's would begin: for the page 0x3000
    // into the block that is writeGrant - 0x3000. blockGrantable then proves that the other pages
    // really continue from there.
    uint8_t* base = access.writeGrant - (page - block);
    std::vector<MemoryPage*> pages;
    pages.reserve(kGrantBlockBytes / MemoryPage::kPageBytes);
    // The conditions are tested again although takeBlock tested them, because provisions and pages
    // may have changed while the channel stayed in place.
    const auto provision = storage_.runAt(block);
    if (provision.first > block || provision.last < block + (kGrantBlockBytes - 1) ||
        !blockGrantable(block, base, &pages))
        return result;
    // Each page records the grant for its own range, so revoking one page later also takes back
    // the access given through the wider grant.
    for (MemoryPage* p : pages) {
        p->noteWriteGrant(p->pageRange());
        p->noteReadGrant(p->pageRange());
    }
    access.grantFirst = block;
    access.grantLast = block + (kGrantBlockBytes - 1);
    access.writeGrant = base;
    access.readGrant = base;
    return result;
}

Tx_Result BusSlave::fillRange(DownstreamRequest<AccessWrite>* request, RangeFill& fill)
{
    // filled reports progress to the requester and starts at 0, so the early return for an empty
    // fill leaves a defined value.
    fill.filled = 0;
    if (fill.length == 0)
        return Tx_Result::OK;
    const uint64_t b = request->address;
    const uint64_t start = size_ != 0 ? b % size_ : b;
    uint64_t length = fill.length;
    // A fill stops at the slave's end; the requester comes back for the folded rest.
    if (size_ != 0 && size_ - start < length)
        length = size_ - start;
    // An unsigned sum that wraps comes out below start; the fill then ends at the last address.
    const uint64_t last = start + (length - 1) < start ? kLastAddress : start + (length - 1);
    if (fill.probe) {
        // The memory from start on, up to the first region a fill stops at.
        uint64_t p = start;
        // A probe looks only at write modes and touches no storage. Ignored regions count as
        // fillable, since a write there succeeds without effect.
        for (;;) {
            const auto run = writeModes_.runAt(p);
            const accessMode mode = MemoryPage::block_t::clampMode(run.value);
            if (mode == ACCESSMODE_ABORT || mode == ACCESSMODE_DEVICE)
                break;
            if (run.last >= last) {
                fill.filled = length;
                return Tx_Result::OK;
            }
            p = run.last + 1;
        }
        fill.filled = p - start;
        // Stopping at the very first address is reported as an abort, while a shorter stretch of
        // memory is an OK with its length in filled.
        return fill.filled != 0 ? Tx_Result(Tx_Result::OK) : Tx_Result(Tx_Result::ABORT);
    }
    const MemoryAttributes& attributes = request->channel->attributes;
    bus_access_t& access = *request->access;

    // One page of the value is enough for any piece, as pieces never cross a page. The responses
    // have room for a page written in 1-byte beats.
    uint8_t values[MemoryPage::kPageBytes];
    std::memset(values, fill.value, sizeof values);
    uint8_t responses[MemoryPage::kPageBytes];
    const bool tracked = config_.tracked_memory != 0;
    // Memory never written reads the fill pattern: where that is the value already, it stays
    // without storage of its own (and without a page record).
    const bool fillMatches = !tracked && std::memcmp(fillStorage(), values, sizeof values) == 0;
    // Whole pages without storage share one read-only page of the value instead. Tracked memory
    // records every write, and chunked memory gives every page storage: both are written.
    const bool mayShare = !tracked && !FastRAM::isEnabled();
    // Read before this fill can create the chunk. If it is null here, no earlier fill made one for
    // this value, so no existing page or run can show it yet.
    const uint8_t* const chunkSoFar = valueChunks_ ? (*valueChunks_)[fill.value] : nullptr;

    // Writes [p, pieceLast] (within one page) through the page, as a write of those bytes would.
    auto writeThroughPage = [&](MemoryPage* page, uint64_t p, uint64_t pieceLast) {
        const uint64_t n = pieceLast - p + 1;
        // Finds the largest beat up to 64 bytes that divides both address and length. Address
        // 0x1004 with 12 bytes gives beats of 4 and a count of 3; a whole page gives 64 beats of
        // 64 bytes.
        uint64_t beat = 64;
        while (beat > 1 && ((p | n) & (beat - 1)) != 0)
            beat >>= 1;
        bus_access_t w;
        w.operation = access.operation;
        w.data = values;
        w.setBeatSizeBytes(beat);
        w.beatCount = static_cast<uint32_t>(n / beat);
        w.responses = responses;
        const Tx_Result r = page->handleWrite(attributes, w, p);
        // The latency of the piece is carried over even if it failed, because the page did handle
        // it.
        access.userData += w.userData;
        if (r != Tx_Result::OK)
            return false;
        // A write can be accepted as a whole and still have beats refused, so each response byte
        // is checked too.
        for (uint32_t i = 0; i < w.beatCount; ++i)
            if (responses[i] != Tx_Result(Tx_Result::OK).asResponseByte())
                return false;
        return true;
    };
    // A page that shows the value from shared bytes, with no storage, reads it already.
    auto readsValue = [&](MemoryPage* page) {
        return !tracked && ((fillMatches && page->showsSharedContent(fillStorage())) ||
                            (chunkSoFar != nullptr && page->showsSharedContent(chunkSoFar)));
    };

    Tx_Result result(Tx_Result::OK);
    uint64_t p = start;
    // Writes [from, to] page by page, creating pages; on a failure p is where it failed.
    auto writePages = [&](uint64_t from, uint64_t to) {
        // Cuts the range at page ends: 0x1800 to 0x27FF becomes 0x1800 to 0x1FFF and 0x2000 to
        // 0x27FF. Leaving when the piece reaches the end avoids stepping past the last address.
        for (uint64_t q = from;;) {
            const uint64_t pieceLast = std::min(q | MemoryPage::kOffsetMask, to);
            if (!writeThroughPage(getOrCreatePage(q), q, pieceLast)) {
                p = q;
                return false;
            }
            if (pieceLast == to)
                return true;
            q = pieceLast + 1;
        }
    };
    bool more = true;
    while (more) {
        const uint64_t pageLast = p | MemoryPage::kOffsetMask;
        if (MemoryPage* page = findPage(p)) {
            const uint64_t pieceLast = std::min(pageLast, last);
            // Only a page covered from first to last byte may switch to shared content; a partial
            // one has other bytes to keep.
            const bool whole = (p & MemoryPage::kOffsetMask) == 0 && pieceLast == pageLast;
            // The cheapest way comes first: nothing if the page already reads the value, then
            // shared content if it holds no storage, then a real write. The order also means the
            // value chunk is created only when a page could show it.
            if (!readsValue(page) &&
                !(whole && mayShare && page->holdsNoStorage() && page->shareContent(valueChunk(fill.value))) &&
                !writeThroughPage(page, p, pieceLast)) {
                result = Tx_Result::ABORT;
                break;
            }
            more = pieceLast != last;
            p = pieceLast + 1;
            continue;
        }
        // No page here: up to the next page the slave has, runs of one mode, provision and
        // filled content.
        auto next = pages_.upper_bound(p);
        // next->first - 1 is the last address before the next existing page, which gets its own
        // turn in the branch above.
        uint64_t runLast = next != pages_.end() && next->first - 1 < last ? next->first - 1 : last;
        const auto writeRun = writeModes_.runAt(p);
        const auto readRun = readModes_.runAt(p);
        const auto storageRun = storage_.runAt(p);
        const auto contentRun = filledContent_.runAt(p);
        // Within the shortest of these runs every address behaves alike, so one decision holds for
        // all of them.
        runLast = std::min({runLast, writeRun.last, readRun.last, storageRun.last, contentRun.last});
        const bool chunked = inContiguousChunk(p);
        if (chunked)
            runLast = std::min(runLast, p | (kChunkBytes - 1));
        const accessMode mode = MemoryPage::block_t::clampMode(writeRun.value);
        if (mode == ACCESSMODE_ABORT) {
            result = Tx_Result::ABORT;
            break;
        }
        if (mode == ACCESSMODE_DEVICE)
            break; // the device takes its writes from the requester
        // Without filled content the memory reads the pattern, so the comparison with the pattern
        // decides. Otherwise the content pointer must be the value's own chunk, which is enough
        // because each value has just one.
        const bool showsValue =
            contentRun.value == nullptr ? fillMatches : !tracked && contentRun.value == chunkSoFar;
        const bool readsMemory = readRun.value == ACCESSMODE_MEMORY && storageRun.value.ownStorage;
        // Where a contiguous chunk already exists, a page made later attaches to its bytes, so
        // neither the pattern nor filled content tells what it would read and the range is
        // written.
        const bool untouched = mode == ACCESSMODE_IGNORE ||
                               (showsValue && readsMemory && !(chunked && chunk(p >> kChunkShift) != nullptr));
        if (!untouched) {
            // A page made here would show shared bytes (write-only storage reads none).
            const bool shareable = mayShare && mode == ACCESSMODE_MEMORY && readsMemory &&
                                   storageRun.value.kind != StorageProvision::Write;
            // Splits the run into a partial head, whole pages and a partial tail. For 0x1800 to
            // 0x47FF the head is 0x1800 to 0x1FFF, the whole pages are 0x2000 to 0x3FFF and the
            // tail is 0x4000 to 0x47FF. A run such as 0x1800 to 0x27FF contains no whole page and
            // is written page by page.
            const bool headPartial = (p & MemoryPage::kOffsetMask) != 0;
            const bool tailPartial = (runLast & MemoryPage::kOffsetMask) != MemoryPage::kOffsetMask;
            bool whole = shareable && !(headPartial && (p | MemoryPage::kOffsetMask) >= runLast);
            const uint64_t wholeFirst = whole && headPartial ? (p | MemoryPage::kOffsetMask) + 1 : p;
            if (whole && tailPartial && (runLast & kPageMask) <= wholeFirst)
                whole = false;
            bool ok;
            if (whole) {
                const uint64_t wholeLast = tailPartial ? (runLast & kPageMask) - 1 : runLast;
                ok = wholeFirst == p || writePages(p, wholeFirst - 1);
                if (ok) {
                    // Any number of whole pages costs just this entry, with no page records.
                    // makePage finds the content through sharedContentAt when one of them is first
                    // touched.
                    filledContent_.assign(wholeFirst, wholeLast, valueChunk(fill.value));
                    ok = wholeLast == runLast || writePages(wholeLast + 1, runLast);
                }
            } else {
                ok = writePages(p, runLast);
            }
            if (!ok) {
                result = Tx_Result::ABORT;
                break;
            }
        }
        more = runLast != last;
        p = runLast + 1;
    }
    // On every early exit p is where work stopped and more is still true, so p - start counts the
    // bytes done. After a full run p may have wrapped to 0, which is why length is used instead.
    const uint64_t reached = more ? p - start : length;
    fill.filled = reached;
    // The bytes set are the answer; where none were, the first failure is.
    return reached != 0 ? Tx_Result(Tx_Result::OK) : result;
}

void BusSlave::revokePrefetch(RevokeTransaction* token, mn::range_t<uint64_t> range)
{
    // The token is the page itself, passed as its RevokeTransaction base, and has to come from one
    // of this slave's pages. Without a token the range is not consulted and every page's grants
    // are taken back.
    if (token != nullptr) {
        MemoryPage* page = static_cast<MemoryPage*>(token);
        page->revokeReadGrants(AddressRange{range.low, range.high});
        page->revokeWriteGrants(AddressRange{range.low, range.high});
        return;
    }
    forEachPageIn(0, kLastAddress, [](MemoryPage& page) {
        page.revokeReadGrants(page.pageRange());
        page.revokeWriteGrants(page.pageRange());
    });
}

// ---- pages and storage ----

MemoryPage* BusSlave::findPage(uint64_t address) const
{
    // Never creates a page: null means the address has no record, which the fill path relies on to
    // tell untouched memory from pages.
    auto it = pages_.find(address & kPageMask);
    return it == pages_.end() ? nullptr : it->second.get();
}

MemoryPage* BusSlave::getOrCreatePage(uint64_t address)
{
    const uint64_t base = address & kPageMask;
    // One search for both the lookup and the insertion: first touch creates a page per grant.
    auto it = pages_.lower_bound(base);
    if (it != pages_.end() && it->first == base)
        return it->second.get();
    // The iterator from the failed lookup is the insertion point for base, so makePage needs no
    // second search.
    return makePage(it, base, address)->second.get();
}

BusSlave::PageMap::iterator BusSlave::makePage(PageMap::iterator at, uint64_t base, uint64_t address)
{
    // The caller must know that no page exists for base. The hint is the first page after it, and
    // the page enters the map only once its storage and modes are complete.
    std::unique_ptr<MemoryPage> page(new MemoryPage(base, this));
    const bool chunk = inContiguousChunk(address);
    bool attached = false;
    // If the address's chunk has been allocated already, the page takes its place inside it, so
    // that contiguous addresses keep contiguous storage. Provided storage never takes this way.
    if (chunk && storage_.at(address).ownStorage) {
        auto c = chunkTable_.find(address >> kChunkShift);
        if (c != chunkTable_.end() && (address & (kChunkBytes - 1)) + MemoryPage::kPageBytes <= c->second.length) {
            page->attachStorage(c->second.block + ((address & (kChunkBytes - 1)) & kPageMask));
            page->prepareWrite(0);
            attached = true;
        }
    }
    if (!attached) {
        // The page starts out showing shared bytes, either a recorded fill or the pattern, until a
        // write gives it storage. In chunked memory that storage is taken at once.
        page->bindStorage(storage_, true, sharedContentAt(base));
        if (chunk)
            page->prepareWrite(0);
    }
    page->deriveReadModes(readModes_);
    page->deriveWriteModes(writeModes_);
    return pages_.emplace_hint(at, base, std::move(page));
}

const uint8_t* BusSlave::sharedContentAt(uint64_t base)
{
    // Null in filledContent_ means that no fill is recorded, and the memory reads the pattern.
    const uint8_t* content = filledContent_.at(base);
    return content != nullptr ? content : fillStorage();
}

const uint8_t* BusSlave::valueChunk(uint8_t value)
{
    // The table of 256 pointers, one per byte value, is made only when a fill first needs it and
    // starts all null.
    if (!valueChunks_)
        valueChunks_.reset(new std::array<uint8_t*, 256>{});
    uint8_t*& c = (*valueChunks_)[value];
    if (c == nullptr) {
        // The page is filled while it can still be written and protected afterwards. The pointer
        // is stored last, so a failure leaves the entry null, with the block already freed.
        void* block = mn::allocateVirtualMemory(MemoryPage::kPageBytes, 2);
        if (block == nullptr)
            throw std::bad_alloc();
        std::memset(block, value, MemoryPage::kPageBytes);
        // Shared by every page that shows it: a write that missed the copy must fault, not spread.
        if (!mn::protectVirtualMemory(block, MemoryPage::kPageBytes, 1)) {
            mn::freeVirtualMemory(block);
            throw std::bad_alloc();
        }
        c = static_cast<uint8_t*>(block);
    }
    return c;
}

size_t BusSlave::valueChunkCount() const
{
    if (!valueChunks_)
        return 0;
    return static_cast<size_t>(std::count_if(valueChunks_->begin(), valueChunks_->end(),
                                             [](const uint8_t* c) { return c != nullptr; }));
}

void BusSlave::materialiseFilled(uint64_t lo, uint64_t hi, bool withStorage)
{
    if (hi < lo)
        return;
    // The runs are collected first because the loop below clears filledContent_ while it works
    // through them, and a map must not change while it is being walked.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const uint64_t first = lo & kPageMask, last = hi | MemoryPage::kOffsetMask;
    filledContent_.forEachRun(first, last, [&](uint64_t f, uint64_t l, const uint8_t* content) {
        if (content != nullptr)
            runs.push_back({std::max(f, first), std::min(l, last)});
    });
    for (const auto& run : runs) {
        for (uint64_t base = run.first;; base += MemoryPage::kPageBytes) {
            // makePage picks up the recorded content here, so the new page reads the filled value.
            // With withStorage the bytes also get storage of their own; otherwise the page keeps
            // showing the shared ones.
            MemoryPage* page = getOrCreatePage(base);
            // Block by block from offsets: a revocation on the way may reshape the page.
            for (uint64_t offset = 0; withStorage && offset < MemoryPage::kPageBytes;
                 offset = page->blockRange(offset).last - base + 1)
                page->prepareWrite(offset);
            // Tested before the step, so a run that ends at the last address does not wrap to page
            // 0.
            if (base + MemoryPage::kOffsetMask >= run.second)
                break;
        }
        // Cleared only after all pages of the run exist, since each of them reads its content from
        // this entry when it is made.
        filledContent_.assign(run.first, run.second, nullptr);
    }
}

bool BusSlave::inContiguousChunk(uint64_t address) const
{
    return FastRAM::isEnabled() && chunks_.at(address);
}

uint8_t* BusSlave::allocateStorage(uint64_t length, uint64_t address, bool allowChunk, bool* fresh,
                                   bool wholeHostPage)
{
    // Only the reserved page blocks below can report fresh storage; chunk and heap storage leave
    // this false, so the caller must not take their bytes for zeros.
    if (fresh != nullptr)
        *fresh = false;
    if (allowChunk && inContiguousChunk(address) && storage_.at(address).ownStorage) {
        const uint64_t c = address >> kChunkShift;
        const uint64_t d = address & (kChunkBytes - 1);
        auto it = chunkTable_.find(c);
        if (it != chunkTable_.end()) {
            // A block that would not lie inside the chunk gets storage of its own.
            if (d + length <= it->second.length)
                return it->second.block + d;
        } else {
            // The last chunk is cut to the slave's size: with 64 MiB chunks and a size of 80 MiB,
            // chunk 0 is full and chunk 1 has 16 MiB. Size 0 gives full chunks throughout.
            uint64_t chunkLength;
            if (size_ == 0 || size_ / kChunkBytes >= c + 1)
                chunkLength = kChunkBytes;
            else
                chunkLength = c > 0 ? size_ - c * kChunkBytes : size_;
            // Widened if needed, so the request that creates the chunk always fits in it.
            if (chunkLength < length + d)
                chunkLength = length + d;
            uint8_t* h = pageAlignedHostBlock(hostBlockBytes(chunkLength));
            hostBlocks_.push_back(h);
            chunkTable_.emplace(c, Chunk{h, chunkLength});
            const uint8_t* fill = fillStorage();
            // The whole chunk receives the pattern now, as later pages attach to it without
            // filling it; the last copy may be shorter than a page.
            for (uint64_t at = 0; at < chunkLength; at += MemoryPage::kPageBytes) {
                const uint64_t n = chunkLength - at < MemoryPage::kPageBytes ? chunkLength - at : MemoryPage::kPageBytes;
                std::memcpy(h + at, fill, n);
            }
            return h + d;
        }
    }
    // Page storage on host pages of its own, each at its address's place in a reserved block of
    // the slave's 64 MiB (host memory taken as pages are written): neighbouring pages have
    // neighbouring storage, so a master may map a run of their grants as one piece. The fill
    // page's storage (no chunk allowed) is left out: a slave never written reserves nothing.
    if (allowChunk && length == MemoryPage::kPageBytes) {
        const uint64_t c = address >> kChunkShift;
        auto it = pageBlocks_.find(c);
        if (it == pageBlocks_.end()) {
            uint64_t blockLength = kChunkBytes;
            // A slave ending inside this block needs only the pages up to its end, rounded up: a
            // remainder of 0x1800 bytes reserves 0x2000.
            if (size_ != 0 && size_ / kChunkBytes < c + 1)
                blockLength = (size_ - c * kChunkBytes + MemoryPage::kOffsetMask) & kPageMask;
            // One large page more than needed is reserved, because moving the start up to a 2 MiB
            // boundary can skip almost that much.
            void* block = mn::allocateVirtualMemory(static_cast<size_t>(blockLength + kHugePage), 2);
            if (block == nullptr)
                throw std::bad_alloc();
            PageBlock b;
            b.reservation = block;
            // Aligned to the host's large pages, so that each 2 MiB of addresses may take one.
            b.storage = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + kHugePage - 1) &
                                                   ~uintptr_t(kHugePage - 1));
            b.handedOut.assign(static_cast<size_t>(blockLength / MemoryPage::kPageBytes), false);
            b.hugeDecided.assign(static_cast<size_t>((blockLength + kHugePage - 1) / kHugePage), false);
            it = pageBlocks_.emplace(c, std::move(b)).first;
        }
        const uint64_t offset = (address & (kChunkBytes - 1)) & kPageMask;
        // The host's fresh pages read zero until written.
        auto handed = it->second.handedOut.begin() + static_cast<ptrdiff_t>(offset / MemoryPage::kPageBytes);
        // Fresh only the first time a page's place is handed out. When it is asked for again, the
        // place may still hold bytes written earlier.
        if (fresh != nullptr)
            *fresh = !*handed;
        // The first storage of its 2 MiB decides whether they share one host page: only where the
        // pattern is about to be copied into storage a master asked direct access to, as a core
        // asks for (and fills) the whole 2 MiB; elsewhere each page stays resident on its own.
        if (!*handed && !it->second.hugeDecided[offset / kHugePage]) {
            it->second.hugeDecided[offset / kHugePage] = true;
            if (wholeHostPage) {
                const uint64_t first = offset & ~(kHugePage - 1);
                // The tracked length is the number of page slots times 4 KiB, so the advice for a
                // last, shorter 2 MiB piece stops at the block's end.
                const uint64_t held = it->second.handedOut.size() * MemoryPage::kPageBytes;
                const uint64_t bytes = std::min(kHugePage, held - first);
                // This is only a hint to the host: its result is not needed, since the storage
                // works the same with small pages.
                madvise(it->second.storage + first, static_cast<size_t>(bytes), MADV_HUGEPAGE);
            }
        }
        *handed = true;
        return it->second.storage + offset;
    }
    // Left for requests that may not use a chunk, such as the fill page, and for lengths other
    // than one page. hostBlocks_ owns the result until the slave is destroyed.
    void* block = std::malloc(hostBlockBytes(length));
    if (block == nullptr)
        throw std::bad_alloc();
    hostBlocks_.push_back(block);
    return static_cast<uint8_t*>(block);
}

void BusSlave::updateChunkEligibility(uint64_t lo, uint64_t hi)
{
    if (hi < lo)
        return;
    // Eligibility holds for whole chunks, so the range is widened to chunk boundaries before the
    // maps are read. A change in one page then takes the rest of its chunk into account.
    const uint64_t chunkMask = kChunkBytes - 1;
    lo &= ~chunkMask;
    hi |= chunkMask;
    // Everything starts as eligible and is then cleared where a mode or provision forbids it. One
    // device page is thus enough to exclude its whole 64 MiB.
    chunks_.assign(lo, hi, true);
    auto widenAndClear = [&](uint64_t first, uint64_t last) { chunks_.assign(first & ~chunkMask, last | chunkMask, false); };
    for (const IntervalMap<accessMode>* modes : {&readModes_, &writeModes_}) {
        std::vector<std::pair<uint64_t, uint64_t>> ineligible;
        modes->forEachRun(lo, hi, [&](uint64_t first, uint64_t last, accessMode mode) {
            if (mode >= ACCESSMODE_DEVICE && mode <= ACCESSMODE_IGNORE)
                ineligible.push_back({first, last});
        });
        for (auto& r : ineligible)
            widenAndClear(r.first, r.second);
    }
    // Storage the owner provides (of any kind) is never replaced by a chunk.
    std::vector<std::pair<uint64_t, uint64_t>> ineligible;
    storage_.forEachRun(lo, hi, [&](uint64_t first, uint64_t last, const StorageProvision& p) {
        // Read-only and write-only provisions are excluded even when the slave owns the storage,
        // as a chunk serves both directions from the same bytes.
        if (p.kind == StorageProvision::Read || p.kind == StorageProvision::Write || !p.ownStorage)
            ineligible.push_back({first, last});
    });
    for (auto& r : ineligible)
        widenAndClear(r.first, r.second);
}

// ---- trace ----

bool BusSlave::dmiSourceEnabled() { return zumo_->dmi.isEnabled(); }

void BusSlave::fireDmi(uint32_t operation, uint64_t address, uint64_t size, const void* storage)
{
    if (!zumo_->dmi.isEnabled())
        return;
    zumo_->dmi.fire(operation, address, static_cast<uint32_t>(size), reinterpret_cast<uint64_t>(storage));
}

void BusSlave::traceUninitializedRead(uint64_t address, uint32_t widthBits, uint64_t byteMask)
{
    if (!zumo_ || !zumo_->uninitializedRead.isEnabled())
        return;
    // Turns one mask bit per byte into a whole byte of mask: a 32-bit read with byteMask 0b0101
    // gives the bytes FF 00 FF 00. The width is capped at 64 bytes, which is also all that
    // byteMask can describe.
    uint8_t bits[64] = {};
    const uint32_t bytes = widthBits / 8 > 64 ? 64 : widthBits / 8;
    for (uint32_t i = 0; i < bytes; ++i)
        bits[i] = ((byteMask >> i) & 1) ? 0xFF : 0x00;
    // The first 16 bytes of the mask also go out as two 64-bit values, while the byte array
    // carries the full width. The zeroed buffer makes them 0 beyond a narrow access.
    uint64_t mask, mask2;
    std::memcpy(&mask, bits, 8);
    std::memcpy(&mask2, bits + 8, 8);
    zumo_->uninitializedRead.fire(address, widthBits, mask, mask2,
                                  BusSlave_Zumo::bytes64{static_cast<int32_t>(bytes), bits});
}

void BusSlave::traceUnmonitoredExclusive(uint64_t address, bool nonSecure, bool isRead)
{
    if (!zumo_ || !zumo_->unmonitoredExclusive.isEnabled())
        return;
    zumo_->unmonitoredExclusive.fire(address, nonSecure, isRead ? 1u : 0u);
}

void BusSlave::traceAtomicSlaveAccess(const MemoryAttributes& attributes, uint64_t address,
                                      const far_atomic::far_atomic_request_t& request, const uint8_t* memory)
{
    if (request.operation == far_atomic::atomic_metadata_op)
        return;
    if (!zumo_ || !zumo_->atomicSlaveAccess.isEnabled())
        return;
    using bytes64 = BusSlave_Zumo::bytes64;
    // No more than 16 bytes of each value are reported.
    const int32_t n = request.size > 16 ? 16 : request.size;
    // A compare-and-swap operand holds two values of n bytes back to back. The second is reported
    // where other operations show their operand, and the first in a field of its own, which is
    // empty for the rest.
    const bool cas = request.operation == far_atomic::atomic_compare_and_swap;
    const bytes64 none{0, nullptr};
    zumo_->atomicSlaveAccess.fire(attributes.masterId, address, attributes.isNonSecure(), request.operation, 0u,
                                  bytes64{n, cas ? request.operand + n : request.operand},
                                  cas ? bytes64{n, request.operand} : none,
                                  request.oldValueCaptured ? bytes64{n, request.oldValue} : none, bytes64{n, memory});
}

// ---- factory ----

mn::ComponentBase* BusSlaveFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                const mn::Params& params)
{
    // The starting values describe an unfolded slave, since size 0 means no folding, with 8-byte
    // accesses and no latency.
    uint64_t size = 0;
    uint32_t width = 8;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
    mn::ParameterLookup(params, "size").getU64(size);
    mn::ParameterLookup(params, "max_access_width").getU32(width);
    mn::ParameterLookup(params, "read_latency").getU64(readLatency);
    mn::ParameterLookup(params, "write_latency").getU64(writeLatency);
    const uint32_t log2 = log2_of_access_size(width);
    // An unsupported width arrives as -1, and the constructor then uses 6 (64 bytes) for plain
    // beats and 12 (4 KiB) for device beats. The message comes afterwards because it is sent
    // through the slave itself.
    BusSlave* slave = new BusSlave(instanceName, context, size, static_cast<int32_t>(log2), readLatency, writeLatency);
    if (log2 == 0xFFFFFFFFu)
        slave->message("max_access_width " + std::to_string(width) +
                           " is not 1, 2, 4, 8, 16, 32 or 64 bytes: beats are passed on whole",
                       0);
    return slave;
}

mn::ComponentFactory* BusSlave_GetFactory() { return new BusSlaveFactory(); }

} // namespace pv
