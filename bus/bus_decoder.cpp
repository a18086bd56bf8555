#include "bus/bus_decoder.h"

#include "bus/dvm_node.h"
#include "bus/range_fill.h"
#include "bus/route_guard.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace pv {

namespace {

constexpr uint64_t kAllOnes = ~0ull;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? kAllOnes : a + b; }

// More than this many copies of a window are announced as one range: an aliased small window
// over a huge range would otherwise take billions of calls.
constexpr uint64_t kMaxAnnouncedCopies = 64;

} // namespace

// Mapping.

BusDecoder::BusMapping::BusMapping(BusDecoder* decoder, uint64_t b, uint64_t e, uint64_t windowBase,
                                   uint64_t windowSize)
    : Bus(0), owner(decoder), upstream(&decoder->upstream), begin(b), end(e), base(windowBase), size(windowSize)
{
    setParent(decoder);
    busMapChanged.bindBehaviour<&BusMapping::busMapChangedFromSlave>(this);
    // A slave's upstream discovery and snoops reach the decoder's master unchanged.
    upstream->connectBehaviours(this, Bus::MaskDiscoverUpstream | Bus::MaskSnoop | Bus::MaskDebugSnoop);
}

BusDecoder::BusMapping::~BusMapping() = default;

// Decoder.

BusDecoder::BusDecoder(const std::string& instanceName)
    : mn::Component(instanceName, nullptr), upstream(0), adapter_(&upstream, getFullName(), this)
{
    publishPort("pvbus_m_range", &control);
    publishPort("pvbus_s", &upstream);
    upstream.doReadAccess.bindBehaviour<&BusDecoder::doReadAccess>(this);
    upstream.doWriteAccess.bindBehaviour<&BusDecoder::doWriteAccess>(this);
    upstream.discoverDownstreamChildDVMNodes.bindBehaviour<&BusDecoder::discoverDownstreamChildDVMNodes>(this);
    control.mapRange.bindBehaviour<&BusDecoder::mapRange>(this);
    control.unmapRange.bindBehaviour<&BusDecoder::unmapRange>(this);
    control.mapDefault.bindBehaviour<&BusDecoder::mapDefault>(this);
}

BusDecoder::~BusDecoder()
{
    for (size_t i = mappings_.size(); i-- > 0;)
        delete mappings_.at(i);
    mappings_.clear();
    delete default_;
    for (BusMapping* m : retired_)
        delete m;
}

std::string BusDecoder::portName(uint64_t begin, uint64_t end) const
{
    std::ostringstream name;
    name << "pvbus_m_range[" << std::hex << begin << ".." << end << "]";
    return name.str();
}

void BusDecoder::announce(uint64_t base, uint64_t size)
{
    if (!upstream.busMapChanged.isUnbound())
        upstream.busMapChanged(base, size);
}

mn::Port* BusDecoder::mapRange(uint64_t begin, uint64_t end, uint64_t remapBegin, uint64_t remapEnd)
{
    if (end == kAllOnes)
        end = kAllOnes - 1;
    if (remapEnd == kAllOnes)
        remapEnd = kAllOnes - 1;
    const uint64_t exclusiveEnd = end == 0 ? 0 : end + 1;
    const uint64_t exclusiveRemapEnd = remapEnd == 0 ? 0 : remapEnd + 1;
    uint64_t size = exclusiveRemapEnd != 0 ? exclusiveRemapEnd - remapBegin : exclusiveEnd - begin;
    const bool backwards = end < begin;
    const bool badWindow = backwards || (exclusiveRemapEnd != 0 && exclusiveRemapEnd <= remapBegin);
    BusMapping* mapping;
    if (badWindow) {
        std::ostringstream text;
        text << getFullName() << ": mapRange(0x" << std::hex << begin << ", 0x" << end << ", 0x" << remapBegin
             << ", 0x" << remapEnd << "): "
             << (backwards ? "the range ends below its start" : "the remap window is empty") << "; nothing is mapped";
        message(text.str(), -1);
        // A port that claims no address, so the caller can still connect and unmap it.
        mapping = new BusMapping(this, begin, begin, remapBegin, 1);
    } else {
        // An empty range has no copies to divide into; its size only has to be non-zero.
        mapping = new BusMapping(this, begin, exclusiveEnd, remapBegin, size == 0 ? 1 : size);
    }
    mapping->setName(portName(begin, end));
    mappings_.push_back(mapping);
    segmentsStale_ = true;
    if (!badWindow)
        announce(begin, exclusiveEnd - begin);
    return mapping;
}

mn::Port* BusDecoder::mapDefault()
{
    auto* mapping = new BusMapping(this, 0, kAllOnes, 0, kAllOnes);
    mapping->setName("pvbus_m_range[default]");
    BusMapping* previous = default_;
    default_ = mapping;
    segmentsStale_ = true;
    if (previous != nullptr) {
        if (mappings_.walkDepth() > 0) {
            retired_.push_back(previous);
            unmappedInWalk_ = true;
        } else {
            delete previous;
        }
    }
    announce(0, kAllOnes);
    return mapping;
}

void BusDecoder::unmapRange(mn::Port* port)
{
    BusMapping* mapping = nullptr;
    // The latest mapping when it takes the removed one's place in the list, and with it the
    // removed one's lower standing among the ranges it overlaps.
    BusMapping* moved = nullptr;
    if (port != nullptr && port == default_) {
        mapping = default_;
        default_ = nullptr;
    } else {
        for (size_t i = 0; i < mappings_.size(); ++i)
            if (mappings_.at(i) != nullptr && mappings_.at(i) == port) {
                mapping = mappings_.at(i);
                if (mappings_.walkDepth() == 0 && i + 1 < mappings_.size())
                    moved = mappings_.at(mappings_.size() - 1);
                mappings_.eraseAt(i);
                break;
            }
    }
    if (mapping == nullptr) {
        message(getFullName() + ": unmapRange: the port is not mapped by this decoder", -1);
        return;
    }
    segmentsStale_ = true;
    if (mapping->end > mapping->begin)
        announce(mapping->begin, mapping->end - mapping->begin);
    // Where the moved mapping overlaps others, routes decided before may change too.
    if (moved != nullptr && moved->end > moved->begin)
        announce(moved->begin, moved->end - moved->begin);
    // A walk may still be inside this mapping's behaviours: it goes when the walk ends.
    if (mappings_.walkDepth() > 0) {
        retired_.push_back(mapping);
        unmappedInWalk_ = true;
    } else {
        delete mapping;
    }
}

void BusDecoder::endWalkAfterRemovals()
{
    std::vector<BusMapping*> before;
    before.reserve(mappings_.size());
    for (size_t i = 0; i < mappings_.size(); ++i)
        before.push_back(mappings_.at(i));
    mappings_.endWalk();
    // A mapping that fills an earlier place takes a lower standing among the ranges it overlaps.
    std::vector<std::pair<uint64_t, uint64_t>> moved;
    for (size_t i = 0; i < mappings_.size(); ++i) {
        const BusMapping* m = mappings_.at(i);
        if (m != nullptr && i < before.size() && before[i] != m && m->end > m->begin)
            moved.emplace_back(m->begin, m->end - m->begin);
    }
    deleteRetired();
    segmentsStale_ = segmentsStale_ || !moved.empty();
    for (const auto& range : moved)
        announce(range.first, range.second);
}

void BusDecoder::deleteRetired()
{
    std::vector<BusMapping*> retired;
    retired.swap(retired_);
    for (BusMapping* m : retired)
        delete m;
}

Tx_Result BusDecoder::readWhileDiscovering(DownstreamRequest<AccessRead>* request)
{
    if (checkBusFanOut(&node)) {
        discover();
        return Tx_Result::OK;
    }
    return route(request);
}

Tx_Result BusDecoder::doReadAccess(DownstreamRequest<AccessRead>* request)
{
    // checkBusFanOut()'s answer outside discovery, read here so that both ends are tail calls.
    const BusMapSingleton* map = BusMapSingleton::known;
    if (map == nullptr || !map->discoveryStack.empty())
        return readWhileDiscovering(request);
    return route(request);
}

Tx_Result BusDecoder::doWriteAccess(DownstreamRequest<AccessWrite>* request) { return route(request); }

template <class A>
Tx_Result BusDecoder::PieceEntry<A>::handleRequest(DownstreamRequest<A>* request)
{
    return owner_->route(request);
}

void BusDecoder::rebuildSegments()
{
    // A sweep over the ends of the ranges: between two consecutive ends the latest mapping
    // covering the stretch routes it, or the default (which claims all but the last address).
    struct End
    {
        uint64_t at;
        size_t index; // of the mapping opened or closed, or kBoundaryOnly
        bool opens;
    };
    constexpr size_t kBoundaryOnly = ~size_t(0);
    std::vector<End> ends;
    for (size_t i = 0; i < mappings_.size(); ++i) {
        const BusMapping* m = mappings_.at(i);
        if (m == nullptr || m->end <= m->begin)
            continue;
        ends.push_back(End{m->begin, i, true});
        ends.push_back(End{m->end, i, false});
    }
    if (default_ != nullptr)
        ends.push_back(End{kAllOnes, kBoundaryOnly, false}); // where the default stops
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.at < b.at; });
    std::vector<uint64_t> starts;
    std::vector<BusMapping*> routes;
    std::set<size_t> open;
    auto owner = [&](uint64_t at) -> BusMapping* {
        if (!open.empty())
            return mappings_.at(*open.rbegin());
        return default_ != nullptr && at != kAllOnes ? default_ : nullptr;
    };
    auto add = [&](uint64_t at) {
        BusMapping* m = owner(at);
        if (!starts.empty() && starts.back() == at)
            routes.back() = m;
        else if (routes.empty() || routes.back() != m) {
            starts.push_back(at);
            routes.push_back(m);
        }
        // Merge with the stretch before when a change of the last one made them equal.
        if (routes.size() >= 2 && routes[routes.size() - 2] == routes.back()) {
            starts.pop_back();
            routes.pop_back();
        }
    };
    add(0);
    for (size_t k = 0; k < ends.size();) {
        const uint64_t at = ends[k].at;
        for (; k < ends.size() && ends[k].at == at; ++k) {
            if (ends[k].index == kBoundaryOnly)
                continue;
            if (ends[k].opens)
                open.insert(ends[k].index);
            else
                open.erase(ends[k].index);
        }
        add(at);
    }
    std::vector<Segment> segments(routes.size());
    for (size_t k = 0; k < routes.size(); ++k) {
        BusMapping* m = routes[k];
        Segment& s = segments[k];
        s.mapping = m;
        s.first = starts[k];
        s.last = k + 1 < starts.size() ? starts[k + 1] - 1 : kAllOnes;
        if (m != nullptr) {
            s.begin = m->begin;
            s.base = m->base;
            s.size = m->size;
        } else {
            s.begin = s.base = 0;
            s.size = 1;
        }
        // The stretch lies in [begin, end): within the first copy of the window when the range
        // is no longer than the window, so that every offset from begin is below size.
        s.oneCopy = m == nullptr || m->end - m->begin <= m->size;
        s.delta = s.base - s.begin;
    }
    segmentStarts_.swap(starts);
    segments_.swap(segments);
    rebuildBuckets();
    segmentsStale_ = false;
}

void BusDecoder::rebuildBuckets()
{
    bucketFirst_.clear();
    bucketCount_ = 0;
    bucketShift_ = 0;
    const size_t n = segmentStarts_.size();
    scanStretches_ = false;
    // Stretch indices are kept in 31 bits beside the spanning mark; a map with more
    // stretches searches them all.
    if (!bucketLookups_ || n < 2 || n > kBucketStretch)
        return;
    if (n <= kScannedStretches) {
        for (size_t k = 0; k < kScannedStretches; ++k)
            scanStarts_[k] = k < n ? segmentStarts_[k] : kAllOnes;
        scanLast_ = n - 1;
        scanStretches_ = true;
        return;
    }
    // Buckets of at least a page (a route's window never spans more) up to the last stretch's
    // start; everything from there on is the last stretch. A few buckets per stretch, at most
    // kMaxBuckets, so that a rebuild costs about as much as the flattening it follows.
    const uint64_t span = segmentStarts_.back();
    const uint64_t most = std::min<uint64_t>(kMaxBuckets, kBucketsPerStretch * n);
    unsigned shift = 12;
    while (shift < 63 && (span >> shift) >= most)
        ++shift;
    const uint64_t count = (span >> shift) + 1;
    bucketFirst_.resize(count + 1);
    size_t k = 0;
    for (uint64_t b = 0; b < count; ++b) {
        const uint64_t at = b << shift;
        while (k + 1 < n && segmentStarts_[k + 1] <= at)
            ++k;
        bucketFirst_[b] = static_cast<uint32_t>(k);
    }
    bucketFirst_[count] = static_cast<uint32_t>(n - 1);
    // Stretches are consecutive: a bucket whose first address and the next bucket's lie in the
    // same stretch lies in it whole; any other spans more than one.
    for (uint64_t b = 0; b < count; ++b)
        if (bucketFirst_[b] != (bucketFirst_[b + 1] & kBucketStretch))
            bucketFirst_[b] |= kSpanningBucket;
    bucketCount_ = count;
    bucketShift_ = shift;
}

inline size_t BusDecoder::segmentOf(uint64_t x) const
{
    if (scanStretches_) {
        // Compared in turn: the compares are predicted, so the stretch is known before the
        // address is, where a table's entry would have to wait for it. Past the last stretch
        // the starts read as the top address, which only the top address itself passes.
        size_t k = 0;
        while (k < kScannedStretches - 1 && scanStarts_[k + 1] <= x)
            ++k;
        return k < scanLast_ ? k : scanLast_;
    }
    const uint64_t b = x >> bucketShift_;
    if (b < bucketCount_) {
        // Most buckets lie in one stretch whole: the entry is its index.
        const uint32_t first = bucketFirst_[b];
        if (__builtin_expect((first & kSpanningBucket) == 0, 1))
            return first;
        return segmentInBucket(x, first & kBucketStretch, bucketFirst_[b + 1] & kBucketStretch);
    }
    return segmentPastBuckets(x);
}

size_t BusDecoder::segmentInBucket(uint64_t x, size_t k, size_t last) const
{
    const uint64_t* starts = segmentStarts_.data();
    if (last - k > kBucketSteps)
        return static_cast<size_t>(std::upper_bound(starts + k + 1, starts + last + 1, x) - starts) - 1;
    while (k < last && starts[k + 1] <= x)
        ++k;
    return k;
}

size_t BusDecoder::segmentPastBuckets(uint64_t x) const
{
    const uint64_t* starts = segmentStarts_.data();
    const size_t n = segmentStarts_.size();
    if (x >= starts[n - 1])
        return n - 1;
    return static_cast<size_t>(std::upper_bound(starts, starts + n, x) - starts) - 1;
}

BusDecoder::Route BusDecoder::resolveInCopy(const Segment& s, uint64_t x, uint64_t lo, uint64_t hi)
{
    // As BusMapping::copyStart and translate, from the stretch's own copy of the mapping.
    const uint64_t offset = x - s.begin;
    const uint64_t copyStart = offset < s.size ? s.begin : s.begin + (offset / s.size) * s.size;
    lo = std::max(lo, copyStart);
    hi = std::min(hi, saturatingAdd(copyStart, s.size - 1));
    return Route{s.mapping, lo, hi, (lo - copyStart) + s.base};
}

// Inlined into the routes: the lookup is most of what a route does besides its channel's work.
[[gnu::always_inline]] inline BusDecoder::Route BusDecoder::resolve(uint64_t x, bool wholeStretch)
{
    if (segmentsStale_)
        rebuildSegments();
    return resolveFlattened(x, wholeStretch);
}

[[gnu::always_inline]] inline BusDecoder::Route BusDecoder::resolveFlattened(uint64_t x, bool wholeStretch)
{
    const Segment& s = segments_[segmentOf(x)];
    // The window of x: its page, within the stretch its mapping routes and, for a mapping, the
    // copy of the remap window holding x.
    // A fill is not bound to pages: its window is the whole stretch.
    const uint64_t page = x & ~0xFFFull;
    const uint64_t lo = wholeStretch ? s.first : std::max(page, s.first);
    const uint64_t hi = wholeStretch ? s.last : std::min(page | 0xFFF, s.last);
    // In one copy, the copy's bounds lie outside the stretch; without a mapping delta is 0.
    if (s.oneCopy)
        return Route{s.mapping, lo, hi, lo + s.delta};
    return resolveInCopy(s, x, lo, hi);
}

[[gnu::always_inline]] inline bool BusDecoder::splits(const bus_access_t* access, uint64_t x, uint64_t high)
{
    // The window holds x, so only bytes past its end split the access.
    return access->beatsDone < access->beatCount && access->beatLog2 >= 0 &&
           (uint64_t(access->beatCount - access->beatsDone) << access->beatLog2) - 1 > high - x;
}

template <class A>
Tx_Result BusDecoder::refuseUnrouted(DownstreamRequest<A>* request)
{
    Channel<A>* channel = request->channel;
    if (channel->attributes.payloadKind() == PayloadNone)
        message(getFullName() +
                    ": received a request that is marked as not being routed based on the address\n"
                    "field of the transaction.  However, this component routes based on address.\n"
                    "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                    "it shouldn't have.",
                -2);
    aborter<A>().attachChannel(channel);
    return aborter<A>().terminate(request);
}

template <class A>
Tx_Result BusDecoder::refuseLoop(DownstreamRequest<A>* request, const RouteGuard& guard)
{
    message(guard.message(request->address), -1);
    aborter<A>().attachChannel(request->channel);
    return aborter<A>().terminate(request);
}

template <class A>
Tx_Result BusDecoder::routeFill(DownstreamRequest<A>* request, RangeFill* fill)
{
    // One window per fill request: the requester goes on from where the fill stopped.
    const uint64_t x = request->address;
    beginWalk();
    const Route where = resolve(x, true);
    fill->clip(x, where.high);
    const Tx_Result result = deliver(request, where);
    endWalk();
    return result;
}

template <class A>
Tx_Result BusDecoder::route(DownstreamRequest<A>* request)
{
    // The commonest request: routed by address, in its first router (no loop to look for), with
    // beats (so no fill) and on a map already flattened.
    const bus_access_t* access = request->access;
    if (request->channel->attributes.isNonAddressRouted() || request->routeGuard != nullptr ||
        access->beatCount == 0 || segmentsStale_)
        return routeInGeneral(request);
    return routeFirst(request);
}

template <class A>
Tx_Result BusDecoder::routeFirst(DownstreamRequest<A>* request)
{
    const uint64_t x = request->address;
    const bus_access_t* access = request->access;
    Channel<A>* channel = request->channel;
    const RouteEntry entry{this, nullptr};
    const FirstRouteGuard guard(entry, request->routeGuard);
    beginWalk();
    // resolve() in a stretch that lies in one copy of its window: only the decoder and the
    // guard live across the call downstream. A stretch in more copies, an unclaimed one, a
    // split or an observer to tell goes out of line.
    const Segment& s = segments_[segmentOf(x)];
    const uint64_t page = x & ~0xFFFull;
    const uint64_t low = std::max(page, s.first);
    const uint64_t high = std::min(page | 0xFFF, s.last);
    BusMapping* m = s.mapping;
    Tx_Result result;
    if (s.oneCopy && m != nullptr && !splits(access, x, high) && channel->observers.empty()) {
        const uint64_t target = low + s.delta;
        channel->narrowWindowUnobserved(low, high, target);
        request->address = target + (x - low);
        if constexpr (A::isRead)
            result = m->doReadAccess(request);
        else
            result = m->doWriteAccess(request);
    } else
        result = routeFirstAside(request);
    // The result passes through a walk's end that has removals to close, so that it need not be
    // kept across that call.
    if (unmappedInWalk_)
        return endWalkPassing(result);
    mappings_.endWalkWithoutRemovals();
    return result;
}

template <class A>
Tx_Result BusDecoder::routeFirstAside(DownstreamRequest<A>* request)
{
    const Route where = resolveFlattened(request->address, false);
    return splits(request->access, request->address, where.high) ? routeAcross(request) : deliver(request, where);
}

template <class A>
Tx_Result BusDecoder::routeInGeneral(DownstreamRequest<A>* request)
{
    if (request->channel->attributes.isNonAddressRouted())
        return refuseUnrouted(request);
    const uint64_t x = request->address;
    const RouteGuard guard(this, request->routeGuard);
    if (guard.looped())
        return refuseLoop(request, guard);
    const bus_access_t* access = request->access;
    // Only an access without beats can be a fill: the beat count the split test loads anyway
    // rules most requests out before the payload is looked at.
    if (access->beatCount == 0)
        if (RangeFill* fill = RangeFill::of(access))
            return routeFill(request, fill);
    beginWalk();
    Route where = resolve(x);
    if (access->grantBlock && access->grantRequested) {
        // A grant asked for the whole block: the window is the block, as far as the stretch
        // around x keeps one mapping in one copy.
        const Segment& s = segments_[segmentOf(x)];
        if (s.oneCopy && s.mapping != nullptr) {
            const uint64_t block = x & ~(kGrantBlockBytes - 1);
            const uint64_t lo = std::max(block, s.first), hi = std::min(block + (kGrantBlockBytes - 1), s.last);
            where = Route{s.mapping, lo, hi, lo + s.delta};
        }
    }
    Tx_Result result = splits(access, x, where.high) ? routeAcross(request) : deliver(request, where);
    endWalk();
    return result;
}

template <class A>
[[gnu::always_inline]] inline Tx_Result BusDecoder::deliver(DownstreamRequest<A>* request, const Route& where)
{
    Channel<A>* channel = request->channel;
    BusMapping* m = where.mapping;
    if (m == nullptr) {
        channel->narrowWindow(where.low, where.high, where.low);
        aborter<A>().attachChannel(channel);
        return aborter<A>().terminate(request);
    }
    const uint64_t target = where.target;
    channel->narrowWindow(where.low, where.high, target);
    request->address = target + (request->address - where.low);
    if constexpr (A::isRead)
        return m->doReadAccess(request);
    else
        return m->doWriteAccess(request);
}

template <class A>
Tx_Result BusDecoder::routeAcross(DownstreamRequest<A>* request)
{
    bus_access_t& whole = *request->access;
    const uint64_t beat = whole.beatBytes();
    const uint32_t firstBeat = whole.beatsDone;
    const uint64_t start = request->address;
    const uint64_t bytes = uint64_t(whole.beatCount - firstBeat) * beat;
    uint8_t* data = whole.data;

    struct Piece
    {
        uint64_t end; // offset past the piece's last byte
        Tx_Result result;
    };
    std::vector<Piece> pieces;
    std::vector<uint8_t> responses;
    Tx_Result overall(Tx_Result::OK);
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t a = start + done;
        const Route where = resolve(a);
        const uint64_t n = std::min(bytes - done, where.high - a + 1);
        // The widest beat that both the piece's address and its length are multiples of.
        uint64_t pieceBeat = 64;
        while (pieceBeat > 1 && ((a | n) & (pieceBeat - 1)) != 0)
            pieceBeat >>= 1;
        responses.assign(n / pieceBeat, Tx_Result(Tx_Result::Undefined).asResponseByte());

        bus_access_t piece = whole;
        piece.data = data == nullptr ? nullptr : data + done;
        piece.setBeatSizeBytes(pieceBeat);
        piece.beatCount = static_cast<uint32_t>(n / pieceBeat);
        piece.beatsDone = 0;
        piece.responses = responses.data();
        if (done != 0) {
            // Only the first piece travels on the requester's channel: a grant from any other
            // would describe memory the requester's channel does not lead to.
            piece.grantRequested = 0;
            piece.clearGrant();
        }
        Tx_Result result;
        if (done == 0) {
            DownstreamRequest<A> sub = *request;
            sub.access = &piece;
            result = deliver(&sub, where);
            whole.readGrant = piece.readGrant;
            whole.writeGrant = piece.writeGrant;
            whole.page = piece.page;
            whole.grantFirst = piece.grantFirst;
            whole.grantLast = piece.grantLast;
            whole.readGranted = piece.readGranted;
            whole.writeGranted = piece.writeGranted;
            whole.protectRead = piece.protectRead;
            whole.tagView = piece.tagView;
            whole.readLatency = piece.readLatency;
            whole.writeLatency = piece.writeLatency;
        } else {
            Channel<A>* own = Channel<A>::create();
            if constexpr (A::isRead)
                own->initialise(request->channel->attributes, &readPieces_);
            else
                own->initialise(request->channel->attributes, &writePieces_);
            DownstreamRequest<A> sub(a, &piece, own);
            result = own->doAccess(&sub);
            own->release();
        }
        whole.userData = piece.userData;
        whole.flags = piece.flags;
        // A beat left undone by the piece's end point counts as the piece's result.
        Tx_Result worst = result;
        for (uint8_t byte : responses)
            if (byte != Tx_Result(Tx_Result::Undefined).asResponseByte())
                worst = combine_tx_results(worst, Tx_Result::fromRaw(byte));
        pieces.push_back(Piece{done + n, worst});
        overall = combine_tx_results(overall, worst);
        done += n;
    }
    // Each beat of the access answers the worst of the pieces it touches.
    whole.data = data;
    size_t p = 0;
    for (uint64_t offset = 0; offset < bytes; offset += beat) {
        while (pieces[p].end <= offset)
            ++p;
        Tx_Result response = pieces[p].result;
        for (size_t q = p + 1; q < pieces.size() && pieces[q - 1].end < offset + beat; ++q)
            response = combine_tx_results(response, pieces[q].result);
        whole.completeBeat(response);
    }
    return overall;
}

void BusDecoder::translateBusMapChange(BusMapping* m, uint64_t a, uint64_t n)
{
    if (upstream.busMapChanged.isUnbound() || m->end <= m->begin)
        return;
    const uint64_t windowEnd = saturatingAdd(m->base, m->size);
    const uint64_t lo = std::max(a, m->base);
    const uint64_t hi = std::min(windowEnd, saturatingAdd(a, n));
    if (lo >= hi)
        return;
    const uint64_t dlo = lo - m->base;
    const uint64_t dhi = hi - m->base;
    const bool whole = lo == m->base && hi == windowEnd;
    uint64_t S, F;
    if (whole) {
        S = m->begin;
        F = m->end;
    } else {
        const uint64_t G = m->begin + m->size * ((m->end - m->begin) / m->size);
        S = m->begin + dlo;
        F = m->end < saturatingAdd(G, dlo) ? G + dhi - m->size : std::min(saturatingAdd(G, dhi), m->end);
        if (S >= F)
            return;
    }
    // The mappings that take priority over m.
    std::vector<const BusMapping*> priority;
    beginWalk();
    long position = -1;
    for (size_t i = 0; i < mappings_.size(); ++i)
        if (mappings_.at(i) == m)
            position = static_cast<long>(i);
    for (size_t i = mappings_.size(); i-- > 0;) {
        if (m != default_ && static_cast<long>(i) <= position)
            break;
        if (mappings_.at(i) != nullptr && mappings_.at(i)->end > mappings_.at(i)->begin)
            priority.push_back(mappings_.at(i));
    }
    endWalk();

    auto announcePiece = [&](uint64_t s, uint64_t o) {
        if (whole) {
            announce(s, o - s);
            return;
        }
        const uint64_t t = m->begin + m->size * ((s - m->begin) / m->size);
        uint64_t w = t + dlo;
        const uint64_t u = m->begin + m->size * ((o - m->begin) / m->size);
        const uint64_t A = u + dhi;
        if ((A > w ? A - w : 0) / m->size > kMaxAnnouncedCopies) {
            announce(s, o - s);
            return;
        }
        if (w < s) {
            if (t + dhi >= s)
                announce(s, t + dhi - s);
            w += m->size;
        }
        if (o < A && u + dlo < o)
            announce(u + dlo, o - u - dlo);
        while (w < A) {
            announce(w, dhi - dlo);
            w += m->size;
        }
    };

    uint64_t s = S;
    for (size_t guard = 0; guard <= 2 * priority.size() + 2; ++guard) {
        uint64_t o = F;
        for (const BusMapping* r : priority)
            if (r->begin < o && s < r->end) {
                o = r->begin;
                if (s >= r->begin)
                    s = o = r->end;
            }
        if (s < o)
            announcePiece(s, std::min(o, F));
        if (o >= F)
            break;
        s = o;
    }
}

void BusDecoder::discover()
{
    uint32_t count = 0;
    beginWalk();
    for (size_t i = 0; i < mappings_.size(); ++i) {
        BusMapping* m = mappings_.at(i);
        if (m == nullptr)
            continue;
        ++count;
        if (BusLink* link = node.discoverDownstream(m, getFullName().c_str())) {
            link->first = m->begin;
            link->last = m->end;
            link->mappingBase = m->base;
        }
    }
    endWalk();
    node.ports = count;
    node.setName(getFullName(), false);
}

void BusDecoder::discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* visitor)
{
    beginWalk();
    for (size_t i = 0; i < mappings_.size(); ++i) {
        BusMapping* m = mappings_.at(i);
        if (m != nullptr && !m->discoverDownstreamChildDVMNodes.isUnbound())
            m->discoverDownstreamChildDVMNodes(visitor);
    }
    if (default_ != nullptr && !default_->discoverDownstreamChildDVMNodes.isUnbound())
        default_->discoverDownstreamChildDVMNodes(visitor);
    endWalk();
}

mn::ComponentBase* BusDecoderFactory::instantiate(const std::string& instanceName, mn::SimulationContext*,
                                                  const mn::Params&)
{
    return new BusDecoder(instanceName);
}

mn::ComponentFactory* BusDecoder_GetFactory() { return new BusDecoderFactory(); }

} // namespace pv
