#include "bus/master/random_context_generator_impl.h"

#include "bus/fastram/fastram_paths.h"
#include "bus/fastram/fastram_slab.h"
#include "bus/master/bus_master.h"
#include "bus/master/channel_bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/slave/memory_page_serve.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace pv {

RandomContextTransactionGeneratorImpl::RandomContextTransactionGeneratorImpl(
    TransactionGeneratorFactory<RandomContextTransactionGenerator>* factory, ChannelBusMaster* master)
    : factory_(factory), master_(master)
{
}

RandomContextTransactionGeneratorImpl::~RandomContextTransactionGeneratorImpl()
{
    if (factory_ != nullptr)
        factory_->forgetGenerator(this);
}

namespace {

// A context a kept grant may take whole: its data given, no grant, payload or tag operation asked
// for, beats of at most 2^maxLog2 bytes.
[[gnu::always_inline]] inline bool plainDirectContext(const transaction_context_t* context, uint32_t maxLog2)
{
    const uintptr_t extras = reinterpret_cast<uintptr_t>(context->dmiDescriptor) |
                             reinterpret_cast<uintptr_t>(context->userPayload) |
                             reinterpret_cast<uintptr_t>(context->metaDataOp);
    return static_cast<uint32_t>(context->log2BeatSize) <= maxLog2 && context->data != nullptr && extras == 0;
}

} // namespace

// The copy copiedDirect() would make, when the grant it used last for these attributes still
// holds the access: that grant's channel is what the master's lookup finds for an address in its
// window while it stays live (it is revoked when it leaves the cache), and the kept grant is
// the channel's own as it stands. Kept attributes are never exclusive, as copiedDirect takes
// none. Fast RAM, when on, comes first, so no grant is kept then (copiedDirect).
template <class A>
inline bool RandomContextTransactionGeneratorImpl::copiedKept(KeptGrant<A>& kept, const MemoryAttributes* attributes,
                                                              uint64_t address, transaction_context_t* context)
{
    if (kept.channel == nullptr || attributes == nullptr || !plainDirectContext(context, 12))
        return false;
    // No beats: no bytes, which the grant never holds. The grant lies within one page.
    const uint32_t beats = context->beats;
    const uint64_t bytes = uint64_t(beats) << context->log2BeatSize;
    if (!kept.holds(address, bytes) || !(*attributes == kept.attributes))
        return false;
    moveDirectBytes<A>(context->data, kept.hostAt(address), bytes);
    context->userData += bytes * kept.latency;
    if (beats > 1 && context->response != nullptr)
        std::memset(context->response, Tx_Result(Tx_Result::OK).asResponseByte(), beats);
    context->grantReceived = true;
    return true;
}

// What the master's caches do for an access that granted storage holds, without the record:
// the head comes back unchanged, the grant is reported and a multi-beat access answers OK.
inline bool RandomContextTransactionGeneratorImpl::copiedDirect(bool isRead, const MemoryAttributes* attributes,
                                                                uint64_t address, transaction_context_t* context)
{
    // Without direct access, as most generators are, nothing else needs looking at.
    if (!(isRead ? master_->readMap.directAccessEnabled() : master_->writeMap.directAccessEnabled()))
        return false;
    const int32_t log2 = context->log2BeatSize;
    if (attributes == nullptr || log2 < 0 || log2 > 12 || context->beats == 0 || context->data == nullptr ||
        context->dmiDescriptor != nullptr || context->userPayload != nullptr || context->metaDataOp != nullptr)
        return false;
    const uint64_t bytes = uint64_t(context->beats) << log2;
    if ((address & 0xFFF) + bytes > 0x1000)
        return false;
    // A master that uses fast RAM asks the store first on every access: it keeps no grant that
    // would come before it. (The master decides that once, when it is made.)
    const bool keep = !master_->fastRamEnabled;
    bool copied;
    if (isRead) {
        Channel<AccessRead>* used = nullptr;
        copied = master_->readMap.copyDirect(address, context->data, bytes, *attributes, context->userData, &used);
        if (copied && keep)
            keptRead_.keep(used, *attributes, address);
    } else {
        Channel<AccessWrite>* used = nullptr;
        copied = master_->writeMap.copyDirect(address, context->data, bytes, *attributes, context->userData, &used);
        if (copied && keep)
            keptWrite_.keep(used, *attributes, address);
    }
    if (!copied)
        return false;
    if (context->beats > 1 && context->response != nullptr)
        std::memset(context->response, Tx_Result(Tx_Result::OK).asResponseByte(), context->beats);
    context->grantReceived = true;
    return true;
}

// copiedKept() for one beat of at most 8 bytes, with no call on its way: most direct accesses.
template <class A>
[[gnu::always_inline]] inline bool RandomContextTransactionGeneratorImpl::copiedKeptBeat(
    KeptGrant<A>& kept, const MemoryAttributes* attributes, uint64_t address, transaction_context_t* context)
{
    if (kept.channel == nullptr || attributes == nullptr || context->beats != 1 || !plainDirectContext(context, 3))
        return false;
    const uint32_t log2 = static_cast<uint32_t>(context->log2BeatSize);
    uint8_t* const data = context->data;
    const uint64_t bytes = uint64_t(1) << log2;
    if (!kept.holds(address, bytes) || !(*attributes == kept.attributes))
        return false;
    uint8_t* const host = kept.hostAt(address);
    uint8_t* const to = A::isRead ? data : host;
    const uint8_t* const from = A::isRead ? host : data;
    // The widest beat first, straight on: it is the commonest.
    if (__builtin_expect(log2 == 3, 1))
        std::memcpy(to, from, 8);
    else if (log2 == 2)
        std::memcpy(to, from, 4);
    else if (log2 == 1)
        std::memcpy(to, from, 2);
    else
        std::memcpy(to, from, 1);
    // Memory without latency leaves the word alone: adding nothing would chain every access of
    // a master that reuses its context to the one before through that word.
    if (kept.latency != 0)
        context->userData += bytes * kept.latency;
    context->grantReceived = true;
    return true;
}

namespace {

// An access of more than one beat or wider than 8 bytes through a kept page: its bytes, and OK
// for every beat. Apart, so that the one-beat copy makes no call.
[[gnu::noinline]] void copyBytesAnswered(uint8_t* to, const uint8_t* from, uint64_t bytes, uint8_t* response,
                                         uint32_t beats)
{
    std::memcpy(to, from, bytes);
    if (response != nullptr)
        std::memset(response, Tx_Result(Tx_Result::OK).asResponseByte(), beats);
}

} // namespace

// The kept fast-RAM page takes an access that fastRamRead() (fastRamWrite()) would carry out
// with no call on its way: within the page, with data, no grant, payload, tag operation, tag view
// or read protection asked for, not exclusive, and the store unchanged since the pointer came.
// A write further needs what makes the store's write path do more than copy to be absent: no
// byte watched by a monitor (nor a monitor left unmirrored), no invalidation pending on the
// page, and the master's record already on the slab's list, so the store still tells the
// master when the page goes. Neither path locks while the store and the slab do not.
template <bool isRead>
[[gnu::always_inline]] inline bool RandomContextTransactionGeneratorImpl::copiedFastRAMKept(
    const MemoryAttributes* attributes, uint64_t address, transaction_context_t* context)
{
    KeptFastRAMPage& kept = isRead ? fastRamRead_ : fastRamWrite_;
    if (kept.host == nullptr || !master_->fastRamEnabled || attributes == nullptr || context->data == nullptr)
        return false;
    const uintptr_t extras = reinterpret_cast<uintptr_t>(context->dmiDescriptor) |
                             reinterpret_cast<uintptr_t>(context->userPayload) |
                             reinterpret_cast<uintptr_t>(context->metaDataOp) |
                             reinterpret_cast<uintptr_t>(context->tagViewOut);
    const uint32_t log2 = static_cast<uint32_t>(context->log2BeatSize);
    if (extras != 0 || (context->protectRead & 1) != 0 || log2 > 12 || attributes->isExclusive())
        return false;
    // No beats: no bytes, which the store's path handles itself.
    const uint32_t beats = context->beats;
    const uint64_t bytes = uint64_t(beats) << log2;
    const uint64_t offset = address - kept.page;
    if (offset >= FastRAM::kPageSize || bytes - 1 >= FastRAM::kPageSize - offset)
        return false;
    const FastRAM::BusMaster& store = *kept.store;
    if (store.storage.generation != kept.generation || store.lockEnabled)
        return false;
    if constexpr (!isRead) {
        const FastRAM::GlobalMonitor& monitor = store.globalMonitor;
        const FastRAM::SlabObject& slab = *kept.slab;
        if (monitor.count.load() != 0 || !monitor.unmirrored.empty() || slab.lockEnabled ||
            slab.pending((kept.page >> FastRAM::kPageBits) & (FastRAM::kPagesPerSlab - 1)) ||
            kept.record->container == nullptr)
            return false;
    }
    // As the store's path leaves it: the attributes the next platform request for the slab takes.
    master_->slabAttributes = attributes;
    uint8_t* const host = kept.host + offset;
    uint8_t* const to = isRead ? context->data : host;
    const uint8_t* const from = isRead ? host : context->data;
    fastRamResult_ = Tx_Result::OK;
    uint8_t* const response = context->response;
    if (beats != 1 || log2 > 3) {
        copyBytesAnswered(to, from, bytes, response, beats);
        return true;
    }
    switch (log2) {
    case 0: std::memcpy(to, from, 1); break;
    case 1: std::memcpy(to, from, 2); break;
    case 2: std::memcpy(to, from, 4); break;
    default: std::memcpy(to, from, 8); break;
    }
    if (response != nullptr)
        *response = Tx_Result(Tx_Result::OK).asResponseByte();
    return true;
}

namespace {

// A fresh record's head, beats, latency word, payload, tag operation, read protection and grant
// request as the context gives them.
[[gnu::always_inline]] inline void fillFromContext(bus_access_t& record, const access_head_t* head,
                                                   const transaction_context_t* context)
{
    if (head != nullptr)
        static_cast<access_head_t&>(record) = *head;
    record.data = context->data;
    record.beatLog2 = context->log2BeatSize;
    record.beatCount = context->beats;
    record.beatsDone = 0;
    record.responses = context->response;
    record.userData = context->userData;
    record.userPayload = context->userPayload;
    record.protectRead = context->protectRead;
    record.metaDataOp = context->metaDataOp;
    record.metaDataPosition = context->metaDataPosition;
    record.grantRequested = context->dmiDescriptor != nullptr;
}

} // namespace

// The record accessThroughRecord() builds for a context without payload, tag operation or grant
// request that stays within one page, sent on the channel the master cached for the address: no
// copy of the attributes and none of the general path's cases. False, and nothing done, when no
// cached channel takes it as it stands.
template <bool isRead>
[[gnu::always_inline]] inline bool RandomContextTransactionGeneratorImpl::plainOnCachedChannel(
    const MemoryAttributes* attributes, access_head_t* head, uint64_t address, transaction_context_t* context,
    Tx_Result& result)
{
    if (attributes == nullptr || !plainDirectContext(context, 12) || context->beats == 0 ||
        (address & 0xFFF) + (uint64_t(context->beats) << context->log2BeatSize) > 0x1000)
        return false;
    bus_access_t record;
    fillFromContext(record, head, context);
    // Of the record only its head, latency word and grant flags are read after the access.
    const uint64_t bytes = uint64_t(context->beats) << context->log2BeatSize;
    const bool cached = isRead ? master_->readMap.accessCachedDropped(address, record, bytes, *attributes, result)
                               : master_->writeMap.accessCachedDropped(address, record, bytes, *attributes, result);
    if (!cached)
        return false;
    if (head != nullptr)
        *head = static_cast<access_head_t&>(record);
    context->userData = record.userData;
    context->grantReceived = isRead ? record.readGranted != 0 : record.writeGranted != 0;
    return true;
}

inline Tx_Result RandomContextTransactionGeneratorImpl::access(bool isRead, const MemoryAttributes* attributes,
                                                               access_head_t* head, uint64_t address,
                                                               transaction_context_t* context)
{
    if (copiedDirect(isRead, attributes, address, context))
        return Tx_Result::OK;
    Tx_Result result;
    if (isRead ? plainOnCachedChannel<true>(attributes, head, address, context, result)
               : plainOnCachedChannel<false>(attributes, head, address, context, result))
        return result;
    return accessThroughRecord(isRead, attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const MemoryAttributes* attributes, access_head_t* head,
                                                      uint64_t address, transaction_context_t* context)
{
    if (copiedKeptBeat(keptRead_, attributes, address, context))
        return Tx_Result::OK;
    // Without a kept grant (always so without direct access), on to the whole path at once.
    if (keptRead_.channel == nullptr)
        return readPastKept(attributes, head, address, context);
    return readWithKept(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::readWithKept(const MemoryAttributes* attributes, access_head_t* head,
                                                              uint64_t address, transaction_context_t* context)
{
    if (copiedKept(keptRead_, attributes, address, context))
        return Tx_Result::OK;
    return readPastKept(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::readPastKept(const MemoryAttributes* attributes, access_head_t* head,
                                                              uint64_t address, transaction_context_t* context)
{
    // A master that does not use fast RAM has neither a kept page nor the store: on to the bus.
    if (!master_->fastRamEnabled)
        return access(true, attributes, head, address, context);
    // The page the store handed back last takes what it can, before the store is asked.
    if (copiedFastRAMKept<true>(attributes, address, context))
        return Tx_Result::OK;
    return readThroughStore(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::readThroughStore(const MemoryAttributes* attributes,
                                                                  access_head_t* head, uint64_t address,
                                                                  transaction_context_t* context)
{
    if (readThroughFastRAM(attributes, head, address, context))
        return fastRamResult_;
    return access(true, attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const MemoryAttributes* attributes, access_head_t* head,
                                                       uint64_t address, transaction_context_t* context)
{
    if (copiedKeptBeat(keptWrite_, attributes, address, context))
        return Tx_Result::OK;
    // Without a kept grant (always so without direct access), on to the whole path at once.
    if (keptWrite_.channel == nullptr)
        return writePastKept(attributes, head, address, context);
    return writeWithKept(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeWithKept(const MemoryAttributes* attributes, access_head_t* head,
                                                               uint64_t address, transaction_context_t* context)
{
    if (copiedKept(keptWrite_, attributes, address, context))
        return Tx_Result::OK;
    return writePastKept(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::writePastKept(const MemoryAttributes* attributes, access_head_t* head,
                                                               uint64_t address, transaction_context_t* context)
{
    // A master that does not use fast RAM has neither a kept page nor the store: on to the bus.
    if (!master_->fastRamEnabled)
        return access(false, attributes, head, address, context);
    // The page the store handed back last takes what it can, before the store is asked.
    if (copiedFastRAMKept<false>(attributes, address, context))
        return Tx_Result::OK;
    return writeThroughStore(attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeThroughStore(const MemoryAttributes* attributes,
                                                                   access_head_t* head, uint64_t address,
                                                                   transaction_context_t* context)
{
    if (writeThroughFastRAM(attributes, head, address, context))
        return fastRamResult_;
    return access(false, attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::readThroughBus(const MemoryAttributes* attributes,
                                                                access_head_t* head, uint64_t address,
                                                                transaction_context_t* context)
{
    return access(true, attributes, head, address, context);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeThroughBus(const MemoryAttributes* attributes,
                                                                 access_head_t* head, uint64_t address,
                                                                 transaction_context_t* context)
{
    return access(false, attributes, head, address, context);
}

// The record access() would build for a one-beat context without head, payload or grant, handed
// straight to the channel cache: no context copies and no page splitting to consider. Reads and
// writes are separate code down to the device.
template <bool isRead>
[[gnu::always_inline]] inline bool
RandomContextTransactionGeneratorImpl::beatOnCachedChannel(const MemoryAttributes* attributes, uint64_t address,
                                                           uint8_t* data, uint32_t log2Bytes, Tx_Result& result)
{
    // The fast-RAM store and accesses wider than a word or across a page take the whole path.
    if (attributes == nullptr || master_->fastRamEnabled || log2Bytes > 3 ||
        (address & 0xFFF) + (uint64_t(1) << log2Bytes) > 0x1000)
        return false;
    bus_access_t record;
    uint8_t response = 0;
    record.data = data;
    record.beatLog2 = static_cast<int32_t>(log2Bytes);
    record.beatCount = 1;
    record.responses = &response;
    // The record goes when the beat is over: its grant words are left as they are.
    const uint64_t bytes = uint64_t(1) << log2Bytes;
    using A = std::conditional_t<isRead, AccessRead, AccessWrite>;
    ChannelAttributeMap<A>& map = [this]() -> ChannelAttributeMap<A>& {
        if constexpr (isRead)
            return master_->readMap;
        else
            return master_->writeMap;
    }();
    Channel<A>* cached = map.cachedForDropped(address, bytes, *attributes);
    if (cached == nullptr)
        return false;
    // A channel that ends at a page straight away: the page serves the beat in line, as the
    // entry's handleRequest() would, without a request record.
    if (MemoryPageHandler<A>* end = servingPageEnd(cached)) {
        const uint64_t at = cached->downstreamLow + (address - cached->upstreamLow);
        result = cached->doAccessHoldingServedDropped(
            [end, cached, at, &record]() __attribute__((always_inline)) {
                return end->serve(cached->attributes, record, at);
            },
            &record);
        return true;
    }
    result = ChannelAttributeMap<A>::accessDroppedOn(cached, address, record);
    return true;
}

template <bool isRead>
inline Tx_Result RandomContextTransactionGeneratorImpl::beat(const MemoryAttributes* attributes, uint64_t address,
                                                             uint8_t* data, uint32_t log2Bytes)
{
    Tx_Result result;
    if (beatOnCachedChannel<isRead>(attributes, address, data, log2Bytes, result))
        return result;
    return beatThroughContext(isRead, attributes, address, data, log2Bytes);
}

Tx_Result RandomContextTransactionGeneratorImpl::readBeat(const MemoryAttributes* attributes, uint64_t address,
                                                          uint8_t* data, uint32_t log2Bytes)
{
    return beat<true>(attributes, address, data, log2Bytes);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeBeat(const MemoryAttributes* attributes, uint64_t address,
                                                           uint8_t* data, uint32_t log2Bytes)
{
    return beat<false>(attributes, address, data, log2Bytes);
}

bool RandomContextTransactionGeneratorImpl::readThroughFastRAM(const MemoryAttributes* attributes, access_head_t*,
                                                               uint64_t address, transaction_context_t* context)
{
    return throughFastRAM(true, attributes, address, context);
}

bool RandomContextTransactionGeneratorImpl::writeThroughFastRAM(const MemoryAttributes* attributes, access_head_t*,
                                                                uint64_t address, transaction_context_t* context)
{
    return throughFastRAM(false, attributes, address, context);
}

bool RandomContextTransactionGeneratorImpl::throughFastRAM(bool isRead, const MemoryAttributes* attributes,
                                                           uint64_t address, transaction_context_t* context)
{
    if (isRead ? copiedFastRAMKept<true>(attributes, address, context)
               : copiedFastRAMKept<false>(attributes, address, context))
        return true;
    FastRAM::BusMaster* store = master_->fastRam();
    if (!master_->fastRamEnabled || store == nullptr || context->data == nullptr || attributes == nullptr)
        return false;
    // Exclusive accesses are decided by the monitor on the bus path.
    if (attributes->isExclusive())
        return false;
    const int32_t log2 = context->log2BeatSize;
    if (log2 > 12)
        return false;
    const uint64_t size = log2 < 0 ? 0 : (uint64_t(1) << log2) * context->beats;
    if (size != 0 && (address & 0xFFF) + size > 0x1000)
        return false;
    FastRAM::SlabRequest request;
    request.record = isRead ? master_->slabDMIMaster(address, attributes)
                            : master_->writeSlabDMIMaster(address, attributes);
    request.protect = context->protectRead & 1;
    const FastRAM::MetaDataPair pair{context->metaDataOp, context->metaDataPosition};
    const uint64_t generation = store->storage.generation;
    const FastRAM::AccessOutcome outcome =
        isRead ? FastRAM::fastRamRead(*store, address, size, context->data, request, pair)
               : FastRAM::fastRamWrite(*store, attributes->isNonSecure(), address, size, context->data, request, pair);
    if (outcome.passOn)
        return false;
    // The page the store handed back, kept while nothing in the store changed meanwhile (the
    // access itself may have obtained memory from the platform).
    KeptFastRAMPage& kept = isRead ? fastRamRead_ : fastRamWrite_;
    FastRAM::SlabObject* slab = store->storage.slabs[address >> FastRAM::kSlabBits];
    if (request.pagePointer != nullptr && request.pageSize == FastRAM::kPageSize && slab != nullptr &&
        store->storage.generation == generation) {
        kept.host = request.pagePointer;
        kept.page = request.pageAddress;
        kept.generation = generation;
        kept.store = store;
        kept.slab = slab;
        kept.record = request.record;
    }
    if (context->dmiDescriptor != nullptr) {
        DMIDescriptor d;
        if (request.pagePointer != nullptr) {
            rangeOfSize(request.pageAddress, request.pageSize, d.low, d.high);
            d.pointer = request.pagePointer;
            d.rights = 3;
        }
        *context->dmiDescriptor = d;
    }
    if (context->tagViewOut != nullptr)
        *context->tagViewOut = request.tagView;
    if (context->response != nullptr)
        for (uint32_t i = 0; i < context->beats; ++i)
            context->response[i] = outcome.result.asResponseByte();
    // A refusal by the metadata operation moves no bytes and is the access's result.
    fastRamResult_ = outcome.result;
    return true;
}

Tx_Result RandomContextTransactionGeneratorImpl::accessThroughRecord(bool isRead, const MemoryAttributes* attributes,
                                                                     access_head_t* head, uint64_t address,
                                                                     transaction_context_t* context)
{
    const MemoryAttributes a = attributes != nullptr ? *attributes : MemoryAttributes();
    bus_access_t record;
    fillFromContext(record, head, context);

    // A beat wider than a page never fits one: refused whole, as the page guard would.
    if (record.beatLog2 > 12 && record.beatCount > 0) {
        refuseAccess(record);
        context->grantReceived = false;
        return Tx_Result::ABORT;
    }
    auto one = [&](uint64_t at) {
        return isRead ? master_->read(at, record, a).result : master_->write(at, record, a).result;
    };
    const uint64_t beatBytes = record.beatBytes();
    const uint64_t total = beatBytes * record.beatCount;
    Tx_Result result;
    if (total == 0 || (address & 0xFFF) + total <= 0x1000) {
        // Within one page the master's page rule passes it; a plain record on a cached channel
        // that needs no grant work goes straight down that channel.
        const bool plain = record.userPayload == nullptr && record.metaDataOp == nullptr && !record.grantRequested;
        const bool cached = plain && (isRead ? master_->readMap.accessCached(address, record, a, result)
                                             : master_->writeMap.accessCached(address, record, a, result));
        if (!cached)
            result = one(address);
    } else if (a.isExclusive()) {
        // An exclusive access is one access or none: refused whole when it crosses a page.
        record.completeAllBeats(Tx_Result::EXCLUSIVEABORT);
        result = Tx_Result::EXCLUSIVEABORT;
    } else {
        // Page by page; beats that a page boundary cuts are carried out as bytes.
        const bool asBytes = (address & (beatBytes - 1)) != 0 || record.beatLog2 > 12;
        std::vector<uint8_t> byteResponses(asBytes && context->response != nullptr ? total : 0, 0);
        const uint64_t unit = asBytes ? 1 : beatBytes;
        record.beatLog2 = asBytes ? 0 : record.beatLog2;
        result = Tx_Result::OK;
        uint64_t done = 0;
        while (done < total) {
            const uint64_t at = address + done;
            const uint64_t room = 0x1000 - (at & 0xFFF);
            const uint64_t piece = total - done < room ? total - done : room;
            // An access without data stays without it on every page.
            record.data = context->data == nullptr ? nullptr : context->data + done;
            record.beatCount = static_cast<uint32_t>(piece / unit);
            record.beatsDone = 0;
            record.responses = context->response == nullptr ? nullptr
                               : asBytes                    ? byteResponses.data() + done
                                                            : context->response + done / unit;
            record.metaDataPosition = context->metaDataPosition + done;
            const Tx_Result r = one(at);
            if (r != Tx_Result::OK && result == Tx_Result::OK)
                result = r;
            done += piece;
        }
        if (asBytes && context->response != nullptr)
            for (uint32_t i = 0; i < context->beats; ++i) {
                uint8_t worst = Tx_Result::OK;
                for (uint64_t j = 0; j < beatBytes; ++j)
                    worst = byteResponses[i * beatBytes + j] > worst ? byteResponses[i * beatBytes + j] : worst;
                context->response[i] = worst;
            }
    }
    if (head != nullptr)
        *head = static_cast<access_head_t&>(record);
    context->userData = record.userData;
    context->grantReceived = isRead ? record.readGranted != 0 : record.writeGranted != 0;
    if (context->dmiDescriptor != nullptr)
        *context->dmiDescriptor = grantedDescriptor(record, isRead, result);
    return result;
}

bool RandomContextTransactionGeneratorImpl::acquireDMI(bool forRead, const MemoryAttributes* attributes,
                                                       access_head_t* head, uint64_t address,
                                                       DMIDescriptor* descriptor, UserPayloadBase* userPayload)
{
    const MemoryAttributes a = attributes != nullptr ? *attributes : MemoryAttributes();
    return probeDirectAccess(*master_, forRead, a, head, address, descriptor, userPayload);
}

bool RandomContextTransactionGeneratorImpl::acquireDMI(bool forRead, const MemoryAttributes* attributes,
                                                       access_head_t* head, uint64_t address,
                                                       DMIDescriptor* descriptor)
{
    return acquireDMI(forRead, attributes, head, address, descriptor, nullptr);
}

bool RandomContextTransactionGeneratorImpl::acquireBlockDMI(bool forRead, const MemoryAttributes* attributes,
                                                            access_head_t* head, uint64_t address,
                                                            DMIDescriptor* descriptor)
{
    const MemoryAttributes a = attributes != nullptr ? *attributes : MemoryAttributes();
    return probeDirectAccess(*master_, forRead, a, head, address, descriptor, nullptr, true);
}

void RandomContextTransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* observer)
{
    master_->setObserver(observer);
}

void RandomContextTransactionGeneratorImpl::reportBusDeadlock(bool master, bool interconnect, bool slave)
{
    master_->reportBusDeadlock(master, interconnect, slave);
}

bool RandomContextTransactionGeneratorImpl::userPayloadAccess(uint64_t payloadSize, void* payload,
                                                              const MemoryAttributes* attributes, uint64_t address,
                                                              MetaData::MetaDataOpInterface* metaDataOp,
                                                              uint64_t metaDataPosition)
{
    const MemoryAttributes a = attributes != nullptr ? *attributes : MemoryAttributes();
    return master_->userPayloadAccess(payloadSize, payload, a, address, metaDataOp, metaDataPosition);
}

int32_t RandomContextTransactionGeneratorImpl::writeMetaData(const MemoryAttributes* attributes, uint64_t address,
                                                             Tx_Result* result, MetaData::MetaDataOpInterface* metaDataOp)
{
    const MemoryAttributes a = attributes != nullptr ? *attributes : MemoryAttributes();
    return master_->writeMetaData(&a, address, result, metaDataOp, 0);
}

void RandomContextTransactionGeneratorImpl::enableDirectAccess()
{
    master_->readMap.enableDirectAccess();
    master_->writeMap.enableDirectAccess();
}

// read() and write() of a record's context pass it through their stages to accessThroughRecord()
// untouched when none can take it: a kept grant and the direct copy take only records without
// payload or tag operation, and only once direct access is on; the fast-RAM stages only with the
// store on. Within one page, accessThroughRecord() then sends the record as it would build it.
template <class A>
inline bool RandomContextTransactionGeneratorImpl::payloadGoesStraight(const KeptGrant<A>& kept,
                                                                       const ChannelAttributeMap<A>& map,
                                                                       const MemoryAttributes* attributes,
                                                                       uint64_t address,
                                                                       const bus_access_t& record) const
{
    if (attributes == nullptr || master_->fastRamEnabled || record.beatLog2 > 12 || record.beatsDone != 0 ||
        record.grantRequested != 0)
        return false;
    const bool plain = record.userPayload == nullptr && record.metaDataOp == nullptr;
    if (plain && (kept.channel != nullptr || map.directAccessEnabled()))
        return false;
    const uint64_t total = record.beatBytes() * record.beatCount;
    return total == 0 || (address & 0xFFF) + total <= 0x1000;
}

template <bool isRead>
inline Tx_Result RandomContextTransactionGeneratorImpl::payloadStraight(const MemoryAttributes& attributes,
                                                                        uint64_t address, bus_access_t& record)
{
    // The channels take a copy of the attributes, as from accessThroughRecord().
    const MemoryAttributes a = attributes;
    const bool plain = record.userPayload == nullptr && record.metaDataOp == nullptr;
    Tx_Result result;
    if constexpr (isRead) {
        if (!(plain ? master_->readMap.accessCached(address, record, a, result)
                    : master_->readMap.accessCachedUndirected(address, record, a, result)))
            result = master_->read(address, record, a).result;
    } else {
        if (!(plain ? master_->writeMap.accessCached(address, record, a, result)
                    : master_->writeMap.accessCachedUndirected(address, record, a, result)))
            result = master_->write(address, record, a).result;
    }
    return result;
}

Tx_Result RandomContextTransactionGeneratorImpl::readPayload(const MemoryAttributes* attributes, uint64_t address,
                                                             bus_access_t* access)
{
    if (!payloadGoesStraight(keptRead_, master_->readMap, attributes, address, *access))
        return payloadThroughContext(true, attributes, address, access);
    return payloadStraight<true>(*attributes, address, *access);
}

Tx_Result RandomContextTransactionGeneratorImpl::writePayload(const MemoryAttributes* attributes, uint64_t address,
                                                              bus_access_t* access)
{
    if (!payloadGoesStraight(keptWrite_, master_->writeMap, attributes, address, *access))
        return payloadThroughContext(false, attributes, address, access);
    return payloadStraight<false>(*attributes, address, *access);
}

} // namespace pv
