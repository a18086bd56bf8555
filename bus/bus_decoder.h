// The bus decoder (pv::BusDecoder): routes bus accesses by address. Its owner maps address
// ranges, optionally remapped into another window that repeats over the range, to downstream
// ports it creates on demand, plus an optional default port; unclaimed accesses abort.
#pragma once

#include "bus/address_map_control.h"
#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/mapper/transaction_to_request_adapter.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/support/fixed_vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

class RouteGuard;
struct RangeFill;

// Answers every request with ABORT, every beat response 2.
template <class A>
class AbortingDownStreamRequestEndpoint : public DownstreamRequestEndpoint<A>
{
public:
    Tx_Result handleRequest(DownstreamRequest<A>* request) override
    {
        request->access->completeAllBeats(Tx_Result::ABORT);
        return Tx_Result::ABORT;
    }
};

class BusDecoder : public mn::Component
{
public:
    // One downstream port: upstream [begin, end) reaches (a - begin) mod size + base.
    class BusMapping : public Bus
    {
    public:
        BusMapping(BusDecoder* owner, uint64_t begin, uint64_t end, uint64_t base, uint64_t size);
        ~BusMapping() override;

        bool contains(uint64_t address) const { return begin <= address && address < end; }
        // Ranges no longer than their window, the common case, need no division.
        uint64_t translate(uint64_t address) const
        {
            const uint64_t offset = address - begin;
            return (offset < size ? offset : offset % size) + base;
        }
        // Start of the copy of the window that holds the address.
        uint64_t copyStart(uint64_t address) const
        {
            const uint64_t offset = address - begin;
            return offset < size ? begin : begin + (offset / size) * size;
        }

        BusDecoder* owner;
        Bus* upstream;
        uint64_t begin;
        uint64_t end; // exclusive
        uint64_t base;
        uint64_t size;

    private:
        void busMapChangedFromSlave(uint64_t address, uint64_t length) { owner->translateBusMapChange(this, address, length); }
    };

    explicit BusDecoder(const std::string& instanceName);
    ~BusDecoder() override;

    // The control behaviours, also callable directly. Ends are inclusive; remap end 0 means no
    // remap window. A zero-size remap window or a range that ends below its start is refused
    // with an error (nothing is mapped; the port returned claims no address).
    mn::Port* mapRange(uint64_t begin, uint64_t end, uint64_t remapBegin, uint64_t remapEnd);
    void unmapRange(mn::Port* port);
    mn::Port* mapDefault();

    // Whether lookups start from a table of the map's stretches by address bucket, built with the
    // flattened map (on by default), instead of a search over every stretch. Both find the same
    // stretch: off serves to compare the two.
    void setBucketLookups(bool on)
    {
        bucketLookups_ = on;
        segmentsStale_ = true;
    }
    bool bucketLookups() const { return bucketLookups_; }

    size_t mappingCount() const { return mappings_.size(); }
    BusMapping* mappingAt(size_t i) { return mappings_.at(i); }
    BusMapping* defaultMapping() const { return default_; }

    DecoderBusNode node;
    AddressMapControl control; // "pvbus_m_range"
    Bus upstream;              // "pvbus_s"

private:
    friend class BusMapping;

    // Where an address goes: its mapping (the default's, or null when nothing claims it), the
    // window [low, high] around it that routes as one piece, and where low goes downstream.
    struct Route
    {
        BusMapping* mapping;
        uint64_t low, high;
        uint64_t target;
    };

    // One stretch of the flattened map: its first and last addresses, and its mapping with that
    // mapping's range start, window base and window size, so that a lookup reads nothing else.
    // A stretch of a mapping whose range is no longer than its window (or of none) lies in one
    // copy of the window: an address there goes to itself plus delta, with no copy to find.
    struct Segment
    {
        BusMapping* mapping;
        uint64_t first, last;
        uint64_t delta; // base - begin, for a stretch in one copy
        bool oneCopy;
        uint64_t begin, base, size;
    };

    // First entry of the private channel that carries one piece of a split access: routes the
    // piece afresh through the decoder.
    template <class A>
    class PieceEntry : public Channel<A>::Handler
    {
    public:
        explicit PieceEntry(BusDecoder* owner) : owner_(owner) {}
        Tx_Result handleRequest(DownstreamRequest<A>* request) override;

    private:
        BusDecoder* owner_;
    };

    template <class A>
    Tx_Result route(DownstreamRequest<A>* request);
    // route() of the commonest request, inside its first router.
    template <class A>
    [[gnu::noinline]] Tx_Result routeFirst(DownstreamRequest<A>* request);
    // routeFirst()'s own steps for a stretch in more than one copy, an unclaimed stretch, a split
    // access, or an observed channel: the window found and the request delivered as in general.
    template <class A>
    [[gnu::noinline]] Tx_Result routeFirstAside(DownstreamRequest<A>* request);
    // Whether the access's bytes from x run past high, the end of x's window.
    static bool splits(const bus_access_t* access, uint64_t x, uint64_t high);
    // route() of any other request: not routed by address, come through another router, a
    // possible fill, or on a map changed since its last flattening.
    template <class A>
    [[gnu::noinline]] Tx_Result routeInGeneral(DownstreamRequest<A>* request);
    // doReadAccess() before the bus map is known or while a discovery is in progress: a probe is
    // answered, any other read routed.
    [[gnu::noinline]] Tx_Result readWhileDiscovering(DownstreamRequest<AccessRead>* request);
    // A request not routed by address, or come round a routing loop: reported, then aborted.
    template <class A>
    [[gnu::noinline]] Tx_Result refuseUnrouted(DownstreamRequest<A>* request);
    template <class A>
    [[gnu::noinline]] Tx_Result refuseLoop(DownstreamRequest<A>* request, const RouteGuard& guard);
    // A range fill: one window, the whole stretch, with the fill clipped to it.
    template <class A>
    [[gnu::noinline]] Tx_Result routeFill(DownstreamRequest<A>* request, RangeFill* fill);
    // Inside a walk. wholeStretch: the window is not cut at the address's page.
    Route resolve(uint64_t address, bool wholeStretch = false);
    // resolve() on a map flattened since its last change.
    Route resolveFlattened(uint64_t address, bool wholeStretch);
    // resolve() in a stretch of a mapping whose window repeats over its range.
    static Route resolveInCopy(const Segment& s, uint64_t address, uint64_t low, uint64_t high);
    template <class A>
    Tx_Result deliver(DownstreamRequest<A>* request, const Route& where);
    // An access whose bytes run past the window of its first byte: every piece goes where its
    // own first byte routes, the first on the request's channel, the others on channels of their
    // own; each beat answers the worst response among the pieces it touches. Out of line, so
    // that the common route keeps its window in registers.
    template <class A>
    [[gnu::noinline]] Tx_Result routeAcross(DownstreamRequest<A>* request);
    template <class A>
    AbortingDownStreamRequestEndpoint<A>& aborter()
    {
        if constexpr (A::isRead)
            return readAborter_;
        else
            return writeAborter_;
    }
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request);
    void discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* visitor);
    // Flattens the map into segmentStarts_ / segments_ (and the bucket table).
    void rebuildSegments();
    void rebuildBuckets();
    // The stretch holding x.
    size_t segmentOf(uint64_t x) const;
    // segmentOf() of x in a bucket that spans the stretches from k to last.
    [[gnu::noinline]] size_t segmentInBucket(uint64_t x, size_t k, size_t last) const;
    // segmentOf() of x past the bucket table, or without one.
    [[gnu::noinline]] size_t segmentPastBuckets(uint64_t x) const;
    void translateBusMapChange(BusMapping* mapping, uint64_t address, uint64_t length);
    void announce(uint64_t base, uint64_t size);
    void discover();
    void beginWalk() { mappings_.beginWalk(); }
    void endWalk()
    {
        // Nothing unmapped during the walks: only the depth comes down.
        if (!unmappedInWalk_) {
            mappings_.endWalkWithoutRemovals();
            return;
        }
        if (mappings_.walkDepth() == 1) {
            unmappedInWalk_ = false;
            if (!retired_.empty()) {
                endWalkAfterRemovals();
                return;
            }
        }
        mappings_.endWalk();
    }
    // endWalk(), handing back the result of the access routed in the walk.
    [[gnu::noinline]] Tx_Result endWalkPassing(Tx_Result result)
    {
        endWalk();
        return result;
    }
    // The outermost walk's end after mappings were unmapped during it: the places they left are
    // taken, the unmapped mappings deleted, and the moved ones' ranges announced.
    void endWalkAfterRemovals();
    // The mappings unmapped during the walk that just ended.
    void deleteRetired();
    std::string portName(uint64_t begin, uint64_t end) const;

    TransactionToRequestAdapter adapter_;
    mn::FixedVector<BusMapping*, 4> mappings_;
    BusMapping* default_ = nullptr;
    std::vector<BusMapping*> retired_; // unmapped during a walk; deleted when it ends
    // A mapping was unmapped or replaced during the walks going on: the outermost one's end
    // takes the places it left and deletes it.
    bool unmappedInWalk_ = false;
    // The map flattened for lookups in logarithmic time: stretch i starts at segmentStarts_[i]
    // (the first at 0) and runs to the next start; segments_[i] routes it (the latest mapping
    // covering it, else the default, else null). Rebuilt on the first lookup after a change of
    // the map.
    std::vector<uint64_t> segmentStarts_;
    std::vector<Segment> segments_;
    bool segmentsStale_ = true;
    // The bucket table: the addresses below the last stretch's start, cut into buckets of
    // 2^bucketShift_ bytes; bucketFirst_[b] is the stretch holding bucket b's first address, and
    // bucketFirst_[bucketCount_] the last stretch. A bucket's addresses lie in the stretches from
    // its own entry to the next bucket's. Empty (no buckets) when bucket lookups are off.
    static constexpr size_t kMaxBuckets = 4096;
    static constexpr size_t kBucketsPerStretch = 4;
    // Stretches a bucket may span before its lookup searches instead of stepping through them.
    static constexpr size_t kBucketSteps = 4;
    // The top bit of a bucket's entry marks a bucket that spans more than its first stretch.
    static constexpr uint32_t kSpanningBucket = 0x80000000u;
    static constexpr uint32_t kBucketStretch = kSpanningBucket - 1;
    std::vector<uint32_t> bucketFirst_;
    // A map of at most this many stretches has no table: its lookups compare the stretches'
    // starts in turn.
    static constexpr size_t kScannedStretches = 8;
    bool scanStretches_ = false;
    uint64_t scanStarts_[kScannedStretches] = {}; // segmentStarts_, then all ones
    size_t scanLast_ = 0;                         // the last stretch's index
    uint64_t bucketCount_ = 0;
    unsigned bucketShift_ = 0;
    bool bucketLookups_ = true;
    AbortingDownStreamRequestEndpoint<AccessRead> readAborter_;
    AbortingDownStreamRequestEndpoint<AccessWrite> writeAborter_;
    PieceEntry<AccessRead> readPieces_{this};
    PieceEntry<AccessWrite> writePieces_{this};
};

class BusDecoderFactory : public mn::KTComponentFactory
{
public:
    // The decoder takes no parameters and no simulation context.
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

// A new factory of the bus decoder; released by the caller.
mn::ComponentFactory* BusDecoder_GetFactory();

} // namespace pv
