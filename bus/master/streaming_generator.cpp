/*
 * Delivers a window of the address space as consecutive blocks, which are either host pointers
 * into a granted 4 KiB page or bytes read into a page-sized buffer. The generator keeps an
 * address-ordered list of regions that starts as one region for the whole window and is cut down
 * to pages as it is used. seek() picks the region, and deliver() probes it for a pointer,
 * otherwise fetches, then moves the position on. Both go through perform(), which tries the
 * fast-RAM store before the region's own channel. Changing the window, attributes or grant
 * protection drops the regions, so seek() must come before the next block.
 */
#include "bus/master/streaming_generator.h"

#include "bus/fastram/fastram_config.h"
#include "bus/fastram/fastram_paths.h"
#include "bus/master/bus_master.h"
#include "bus/master/channel_bus_master.h"

#include <algorithm>

namespace pv {

namespace {

constexpr uint64_t kPage = 0x1000;

// The grant range starts empty (first 1, last 0) and the size is zero, so a record counts as
// granted or as moving data only once a caller or the bus fills it in.
bus_access_t freshRecord()
{
    bus_access_t x;
    x.operation = ACE::Default;
    x.beatCount = 0;
    x.beatLog2 = -1;
    x.grantFirst = 1;
    x.grantLast = 0;
    x.tagView = MetaData::TagView(nullptr, 1, 0, 3);
    return x;
}

} // namespace

// ---- region ----

PrefetchRegion::PrefetchRegion(StreamingTransactionGeneratorImpl* generator, uint64_t lo, uint64_t hi, bool fastRam)
    : FastRAM::DMI::Master(fastRam, nullptr), generator(generator)
{
    low = lo;
    high = hi;
}

// The channel holds this region as an observer, so it has to be detached before the region's
// memory goes.
PrefetchRegion::~PrefetchRegion() { dropChannel(); }

void PrefetchRegion::dropChannel()
{
    if (channel != nullptr) {
        Channel<AccessRead>* c = channel;
        // Cleared before the notification below, so that a nested dropChannel() finds nothing to
        // do and the region's reference is not given up twice.
        channel = nullptr;
        c->removeBusMasterObserver(this);
        c->addReference();
        c->removeObserversAndNotify(this, nullptr);
        c->state = Channel<AccessRead>::Revoked;
        // The reference taken above, then the region's own; the first frees the channel only if
        // a notified observer gave up a reference it did not hold, and then it is not touched again.
        if (!c->release())
            c->release();
    }
}

// Gives up the reference the region has held since ensureChannel(). A direct pointer goes with the
// channel, but bytes already copied into an owned buffer do not depend on it and stay.
void PrefetchRegion::channelRevoked(Channel<AccessRead>* c)
{
    channel = nullptr;
    c->removeBusMasterObserver(this);
    c->release();
    if (hasDirectPointer())
        dropData();
}

// The range is ignored: any invalidation costs the region its pointer, and the next deliver()
// probes for a new one.
void PrefetchRegion::rangeInvalidated(uint64_t, uint64_t)
{
    if (hasDirectPointer())
        dropData();
}

void PrefetchRegion::invalidateReadDMI(uint64_t, uint64_t) { rangeInvalidated(0, ~uint64_t(0)); }

uint64_t PrefetchRegion::getDMI(uint64_t address, uint64_t size, MetaData::TagView* tagView, uint64_t* last)
{
    // Asked of the master at the address itself, so the pointer never stands for bytes outside
    // the grant.
    ChannelBusMaster* m = generator->channelBusMaster;
    // Noted among the slabs the master used (this also sets the attributes the master asks
    // with): when the master goes first, the store lets go of the memory reached here too.
    m->slabDMIMaster(address, &generator->attributes);
    return reinterpret_cast<uint64_t>(m->getDMI(address, size, tagView, last));
}

// ---- generator ----

StreamingTransactionGeneratorImpl::StreamingTransactionGeneratorImpl(
    TransactionGeneratorFactory<StreamingTransactionGenerator>* owner, ChannelBusMaster* master)
    : owner(owner), channelBusMaster(master)
{
    attributes = MemoryAttributes();
    attributes.flags = 0;
    attributes.masterId = 0xFFFFFFFFu;
}

StreamingTransactionGeneratorImpl::~StreamingTransactionGeneratorImpl()
{
    if (owner != nullptr)
        owner->forgetGenerator(this);
    dropRegions();
}

size_t StreamingTransactionGeneratorImpl::regionCount() const
{
    size_t n = 0;
    for (PrefetchRegion* r = regions; r != nullptr; r = r->successor)
        ++n;
    return n;
}

PrefetchRegion* StreamingTransactionGeneratorImpl::makeRegion(uint64_t lo, uint64_t hi)
{
    // The caller must link the new region into the list, since dropRegions() frees only what it
    // finds there.
    return new PrefetchRegion(this, lo, hi, channelBusMaster->fastRamEnabled);
}

void StreamingTransactionGeneratorImpl::deleteRegion(PrefetchRegion* r) { delete r; }

// The list is detached from the generator before any region is deleted, because deleting one
// notifies channel observers, and nothing reached from there should find a half-freed list. With
// current null, deliver() fails until the next seek().
void StreamingTransactionGeneratorImpl::dropRegions()
{
    PrefetchRegion* r = regions;
    regions = nullptr;
    current = nullptr;
    left_ = nullptr;
    insideCurrent = false;
    while (r != nullptr) {
        PrefetchRegion* next = r->successor;
        deleteRegion(r);
        r = next;
    }
}

void StreamingTransactionGeneratorImpl::setWindow(uint64_t base, uint64_t size)
{
    uint64_t lo = 1, hi = 0;
    // An empty size, or a range that wraps past the top of the address space, becomes the empty
    // window 1..0, which seek() rejects. Base 0x1000 with size 0x2000 gives 0x1000..0x2FFF.
    if (size != 0 && base + (size - 1) >= base) {
        lo = base;
        hi = base + (size - 1);
    }
    // Setting the same window again keeps the regions, their pointers and the current position.
    if (lo == windowLow && hi == windowHigh)
        return;
    dropRegions();
    windowLow = lo;
    windowHigh = hi;
}

void StreamingTransactionGeneratorImpl::setMemoryAttributes(MemoryAttributes a)
{
    attributes = a;
    // Existing channels were initialised with the old attributes and the buffers were read under
    // them, so neither may serve the new ones.
    dropRegions();
}

void StreamingTransactionGeneratorImpl::setUnprotectedGrants(bool unprotected)
{
    protectGrants = !unprotected;
    // The setting decides both how probe() asks for a grant and whether a pointer is tracked, so
    // pointers obtained under the old one cannot be kept.
    dropRegions();
}

// Returns the region that starts right after r, creating one for the gap when a neighbour has
// shrunk to its page. With r at 0x1000..0x1FFF and the successor at 0x4000, the new region covers
// 0x2000..0x3FFF. Null means the window ends with r.
PrefetchRegion* StreamingTransactionGeneratorImpl::nextRegion(PrefetchRegion* r)
{
    if (r->successor != nullptr && r->successor->low == r->high + 1)
        return r->successor;
    if (r->high >= windowHigh)
        return nullptr;
    const uint64_t lo = r->high + 1;
    const uint64_t hi = r->successor != nullptr ? r->successor->low - 1 : windowHigh;
    PrefetchRegion* gap = makeRegion(lo, hi);
    gap->successor = r->successor;
    r->successor = gap;
    return gap;
}

void StreamingTransactionGeneratorImpl::seek(uint64_t address)
{
    if (windowHigh < windowLow || address < windowLow || address > windowHigh) {
        current = nullptr;
        return;
    }
    if (current != nullptr && insideCurrent)
        current->dropData();
    if (left_ != nullptr && left_->hasBuffer())
        left_->dropData();
    left_ = nullptr;
    if (regions == nullptr)
        regions = makeRegion(windowLow, windowHigh);
    // The first region may have shrunk to a later page, and nextRegion() only fills gaps behind a
    // region, so the part in front is made here.
    if (address < regions->low) {
        PrefetchRegion* front = makeRegion(windowLow, regions->low - 1);
        front->successor = regions;
        regions = front;
    }
    position = address;
    insideCurrent = false;
    // Walking with nextRegion() leaves no holes, so an address inside the window is found. In a
    // window 0x1000..0x4FFF whose only region is 0x1000..0x1FFF, seeking 0x3000 creates
    // 0x2000..0x4FFF and stops there.
    for (PrefetchRegion* r = regions; r != nullptr; r = nextRegion(r)) {
        if (r->contains(position)) {
            current = r;
            return;
        }
    }
}

void StreamingTransactionGeneratorImpl::ensureChannel(PrefetchRegion* r)
{
    if (r->channel != nullptr)
        return;
    Channel<AccessRead>* c = Channel<AccessRead>::create();
    c->initialise(attributes, static_cast<Channel<AccessRead>::Handler*>(channelBusMaster));
    c->addObserver(r);
    c->addBusMasterObserver(r);
    r->channel = c;
}

// Carries out one read at p, with or without data, and leaves any grant in x. A store outcome that
// is not passed on is final, even when it is an error.
bool StreamingTransactionGeneratorImpl::perform(PrefetchRegion* r, uint64_t p, bus_access_t& x)
{
    FastRAM::BusMaster* store = channelBusMaster->fastRam();
    if (r->active && store != nullptr && x.data != nullptr) {
        FastRAM::SlabRequest q;
        q.record = r;
        q.protect = x.protectRead;
        const uint64_t length = x.totalBytes();
        const FastRAM::AccessOutcome o =
            FastRAM::fastRamRead(*store, p, length, x.data, q, {x.metaDataOp, x.metaDataPosition});
        if (!o.passOn) {
            x.readGrant = q.pagePointer;
            rangeOfSize(q.pageAddress, q.pageSize, x.grantFirst, x.grantLast);
            x.readGranted = x.grantFirst <= x.grantLast && q.pagePointer != nullptr;
            if (x.metaDataOp != nullptr)
                x.tagView = q.tagView;
            return o.result == Tx_Result::OK;
        }
    }
    // A kept channel reaches one window only: an access reaching past it (or starting outside
    // it) is routed afresh on a new channel.
    if (r->channel != nullptr &&
        !(r->channel->upstreamContains(p) && x.fitsBefore(p, r->channel->upstreamHigh)))
        r->dropChannel();
    ensureChannel(r);
    Channel<AccessRead>* c = r->channel;
    // The user data word is threaded from one data transfer to the next; zero-length probes
    // neither use nor change it.
    if (x.beatCount != 0)
        x.userData = getUserData();
    // The access may revoke the channel, and channelRevoked() then releases the region's
    // reference; this one keeps c alive until the call has returned.
    c->addReference();
    DownstreamRequest<AccessRead> request(c->downstreamLow + (p - c->upstreamLow), &x, c);
    const Tx_Result result = c->doAccess(&request);
    if (x.beatCount != 0)
        setUserData(x.userData);
    c->release();
    return result == Tx_Result::OK;
}

// Asks for a grant without moving data and, if it is usable, turns r into a direct pointer cut to
// that page. On false the region is left without a new pointer and deliver() falls back to
// fetch().
bool StreamingTransactionGeneratorImpl::probe(PrefetchRegion* r, uint64_t p)
{
    bus_access_t x = freshRecord();
    x.grantRequested = 1;
    x.protectRead = protectGrants ? 1 : 0;
    // A zero-length access: FastRAM answers it without copying, so a data pointer is not needed.
    uint8_t none = 0;
    x.data = &none;
    if (!perform(r, p, x) || x.grantRequested == 0)
        return false;
    uint64_t effLow, effHigh;
    x.effectiveGrantWindow(effLow, effHigh);
    // Only a window of exactly one page is accepted, for example 0x2000..0x2FFF, where the
    // difference is 0xFFF.
    if (x.readGrant == nullptr || effHigh < effLow || effHigh - effLow != kPage - 1)
        return false;
    // The grant may begin below the effective window, so the host pointer is advanced by the same
    // distance.
    uint8_t* pointer = const_cast<uint8_t*>(x.readGrant) + (effLow - x.grantFirst);
    if ((reinterpret_cast<uintptr_t>(pointer) & (kPage - 1)) != 0)
        return false;
    // The region keeps its own lower bound: if it starts at 0x2100 in page 0x2000, data points
    // 0x100 into the host page. The upper bound stops before the successor, so regions never
    // overlap.
    const uint64_t newLow = std::max(effLow, r->low);
    uint64_t newHigh = effHigh;
    if (r->successor != nullptr && r->successor->low <= newHigh)
        newHigh = r->successor->low - 1;
    if (newHigh < newLow)
        return false;
    r->dropData();
    r->low = newLow;
    r->high = newHigh;
    r->data = pointer + (newLow - effLow);
    r->kind = PrefetchBuffer::DirectPointer;
    // Only the memory's own protected grant is taken back before every write; a pointer that
    // fast RAM may hand out to writers beside the bus is not.
    r->tracked = protectGrants && !r->active && !FastRAM::isEnabled();
    return true;
}

bool StreamingTransactionGeneratorImpl::fetch(PrefetchRegion* r, uint64_t p, uint32_t want, uint32_t& fetched)
{
    const uint64_t pageStart = p & ~(kPage - 1);
    const uint64_t pageEnd = p | (kPage - 1);
    uint64_t end = std::min(pageEnd, r->high);
    // The read stops at the page end, the region end or the wanted length, whichever is first; a
    // sum that wraps counts as no limit. With p 0x1FF0 and want 0x40, end is 0x1FFF and 0x10 bytes
    // are fetched.
    if (want != 0)
        end = std::min(end, p + (want - 1) < p ? ~uint64_t(0) : p + (want - 1));
    if (!r->hasBuffer()) {
        r->dropData();
        r->low = std::max(pageStart, r->low);
        r->high = std::min(r->high, pageEnd);
        if (r->successor != nullptr && r->successor->low <= r->high)
            r->high = r->successor->low - 1;
        r->data = new uint8_t[kPage];
        r->kind = PrefetchBuffer::OwnedBuffer;
    }
    fetched = want == 0 ? 0 : static_cast<uint32_t>(end - p + 1);
    if (fetched == 0)
        return true;
    bus_access_t x = freshRecord();
    // Each fetch writes from the start of the buffer, whatever p's offset in the page, so it
    // overwrites the block delivered before.
    x.data = r->data;
    x.beatCount = fetched;
    x.beatLog2 = 0;
    return perform(r, p, x);
}

bool StreamingTransactionGeneratorImpl::nextBlock(const uint8_t*& block, uint32_t& length)
{
    return deliver(block, length, nullptr);
}

bool StreamingTransactionGeneratorImpl::nextTrackedBlock(const uint8_t*& block, uint32_t& length, bool& unchanged)
{
    unchanged = false;
    return deliver(block, length, &unchanged);
}

// On entry length is the most the caller wants, on return what it got, which may be less because a
// block stays within one region: 0x3000 wanted at 0x1800 from a page pointer yields 0x800. On
// failure block is null, length is 0 and the position does not move.
bool StreamingTransactionGeneratorImpl::deliver(const uint8_t*& block, uint32_t& length, bool* unchanged)
{
    if (left_ != nullptr && left_ != current && left_->hasBuffer())
        left_->dropData();
    left_ = nullptr;
    PrefetchRegion* r = current;
    const uint64_t p = position;
    const uint32_t want = length;
    block = nullptr;
    length = 0;
    if (r == nullptr) {
        insideCurrent = false;
        return false;
    }
    uint64_t available = 0;
    const uint8_t* at = nullptr;
    if (!r->hasDirectPointer() && probe(r, p) && !r->contains(p))
        return false;
    if (r->hasDirectPointer()) {
        // The pointer's page may reach past the window; the window's bytes are all it delivers.
        at = r->data + (p - r->low);
        // At the top page the sum wraps to 0, and subtracting p still gives the right count.
        available = std::min(r->high, windowHigh) + 1 - p;
    } else {
        uint32_t fetched = 0;
        if (!fetch(r, p, want, fetched))
            return false; // nothing delivered is never a success
        at = r->data;
        available = fetched;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, want));
    if (r->hasDirectPointer() && n != 0) {
        const uint64_t last = p + (n - 1);
        // Judged before the span is extended below, or each block would count as already seen.
        // With 0x100..0x1FF seen, block 0x180..0x1BF can be reported unchanged, while 0x200..0x2FF
        // cannot but extends the span to 0x2FF.
        if (unchanged != nullptr)
            *unchanged = r->tracked && r->seenLow <= p && last <= r->seenHigh;
        // The span seen grows while blocks touch or overlap it; a block apart from it starts anew.
        const bool apart = r->seenHigh < r->seenLow || last + 1 < r->seenLow || r->seenHigh + 1 < p ||
                           last + 1 == 0 || r->seenHigh + 1 == 0;
        r->seenLow = apart ? p : std::min(r->seenLow, p);
        r->seenHigh = apart ? last : std::max(r->seenHigh, last);
    }
    block = at;
    length = n;
    position = p + n;
    // A position of 0 after a delivery means the block ended at the very top of the address space,
    // so there is no next region.
    if (position != 0 && r->contains(position) && position <= windowHigh) {
        insideCurrent = true;
    } else {
        current = position == 0 ? nullptr : nextRegion(r);
        insideCurrent = false;
        // The region's bounce buffer goes at the next call, once the caller is done with the block.
        left_ = r;
    }
    return true;
}

} // namespace pv
