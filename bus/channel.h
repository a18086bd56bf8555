// The channel (pv::Channel<A>): the reference-counted object that stands for one routed
// address window of one bus path: its upstream and downstream windows, the path's attributes,
// the chain of handlers an access passes, the observers told when it narrows or is revoked,
// and the reset counts that turn an overtaken access into RESET_OCCURRED.
#pragma once

#include "bus/downstream_request.h"
#include "bus/memory_attributes.h"
#include "bus/transactions.h"
#include "bus/tx_result.h"
#include "framework/support/fixed_vector.h"

#include <cstdint>
#include <vector>

namespace pv {

// Told by the channels a master holds when an access on them was overtaken by a reset, and when
// a range of its direct storage became invalid.
class BusMasterObserver
{
public:
    virtual void rangeInvalidated(uint64_t low, uint64_t high) = 0;
    virtual void resetDuringAccess(bool master, bool interconnect, bool slave) = 0;
    virtual ~BusMasterObserver() = default;

    // The channels' name for resetDuringAccess.
    void onPathReset(bool intermediary, bool interconnect, bool slave)
    {
        resetDuringAccess(intermediary, interconnect, slave);
    }
};

template <class A>
class Channel
{
public:
    using Request = DownstreamRequest<A>;

    // An entry of the handler path; the end point is the last entry of a terminated path.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual Tx_Result handleRequest(Request* request) = 0;

        // Set by a page end point alone, which masters may then serve in line.
        bool isPageEnd = false;
    };

    // The four window words as they were before a narrowing.
    struct Windows
    {
        uint64_t upstreamLow, upstreamHigh, downstreamLow, downstreamHigh;
    };

    class Observer
    {
    public:
        virtual ~Observer() = default;
        // Already dropped from the list when called.
        virtual void channelRevoked(Channel* channel) = 0;
        virtual void channelWindowChanged(Channel* channel, const Windows& previous) {}
        // The direct storage words were set or cleared.
        virtual void channelStorageChanged(Channel* channel) {}
    };

    class DestroyedAndEmptyObserver
    {
    public:
        virtual ~DestroyedAndEmptyObserver() = default;
        // The revoked channel has no access in flight any more; already dropped from the list.
        virtual void channelDestroyedAndEmpty(Channel* channel) = 0;
    };

    struct handler_and_token_t
    {
        Handler* handler = nullptr; // not owned
        uint64_t token = 0;
        uint64_t offset = 0;        // downstream low minus upstream low when added; 0 for an end point
    };

    enum PathState : uint32_t { PathOpen = 0, PathProvisional = 1, PathTerminated = 2 };
    enum State : uint8_t { NotSetUp = 0, Live = 1, Revoked = 2 };

    // Reset counters in resetGeneration, 16 bits each.
    static constexpr uint64_t kIntermediaryReset = 1ull << 0;
    static constexpr uint64_t kInterconnectReset = 1ull << 16;
    static constexpr uint64_t kSlaveReset = 1ull << 32;
    static constexpr uint64_t kInFlight = 1ull << 32;

    // Count 1, both windows empty, no table, empty path and lists, state NotSetUp.
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A new channel with one reference, owned by that reference.
    static Channel* create() { return new Channel(); }

    // Runs one access through path entry 0; the caller holds a reference for the whole call.
    // forwarded: a mapper re-issues on the same channel an access that reached it through it.
    // Inline: every cached access passes it; what few accesses need is out of line.
    Tx_Result doAccess(Request* request, bool forwarded = false);
    // doAccess() for a caller that holds no reference: the channel holds one for the call, as a
    // ChannelHold around it would, counted in the same add as the access in flight.
    Tx_Result doAccessHolding(Request* request);
    // doAccessHolding() of a request whose access asked for no grant and is dropped by its caller
    // as soon as the call returns: its grant words are left as the path leaves them.
    Tx_Result doAccessHoldingDropped(Request* request);
    // doAccessHolding() of a request built at position 1 (its first entry receiving it), with its
    // access, on a path that is not open: a path with any entry has its first one inline.
    // grantsCleared is set when the access ended as endAccess() clearing its grants whole, and
    // left alone otherwise.
    Tx_Result doAccessHoldingOnPath(Request* request, bus_access_t* access, bool& grantsCleared);
    // doAccessHoldingOnPath() on a channel without an operation table whose path is one end point
    // that answers from the access and its address alone: serve() stands for that end point's
    // handleRequest(), with no request record built.
    template <class Serve>
    Tx_Result doAccessHoldingServed(Serve serve, bus_access_t* access, bool& grantsCleared);
    // doAccessHoldingServed() leaving the grant words as they are, as doAccessHoldingDropped().
    template <class Serve>
    Tx_Result doAccessHoldingServedDropped(Serve serve, bus_access_t* access);
    // Hands the request to the path entry at its position and advances the position.
    Tx_Result forwardToNextHandler(Request* request);
    void appendHandler(Handler* handler, uint64_t token, uint64_t offset);
    // Inline: a fresh path takes its end point in a few stores.
    [[gnu::always_inline]] void setEndPoint(Handler* handler);
    // setEndPoint() on a path its caller found open and empty.
    [[gnu::always_inline]] void setEndPointOnEmptyPath(Handler* handler);
    // Takes a provisional end point (one that only looked at an access) off a terminated path;
    // the path is open again for the real end point. Nothing happens when another ends it.
    void removeEndPoint(Handler* handler);
    // Downstream low..high sent to target..target + (high - low).
    void narrowWindow(uint64_t low, uint64_t high, uint64_t target);
    // narrowWindow() on a channel without observers: nobody to tell.
    void narrowWindowUnobserved(uint64_t low, uint64_t high, uint64_t target);
    // The 4 KiB page holding the address, mapped onto itself.
    void narrowToPage(uint64_t address);
    // Ends the path at an end point and hands it the request directly, with the channel's
    // operation translation applied around the call (the access's own operation and the
    // allowed response bits are restored afterwards).
    // Inline: every route that ends passes it; a channel with an operation translation takes
    // the out-of-line form.
    Tx_Result terminateAt(Handler* endPoint, Request* request);

    // Set-up by a master: tells and drops every observer, empties the path (a given handler
    // becomes the only, provisional entry), copies the attributes, live, whole windows.
    // Inline: a route decided afresh starts here.
    void initialise(const MemoryAttributes& attributes, Handler* firstHandler);

    size_t addObserver(Observer* observer);
    void addDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* observer);
    void addBusMasterObserver(BusMasterObserver* observer);
    // Entries left.
    size_t removeBusMasterObserver(BusMasterObserver* observer);
    void removeObserversAndNotify(Observer* observer, DestroyedAndEmptyObserver* destroyedAndEmptyObserver);
    void removeObserverAt(size_t index);
    void removeObserver(Observer* observer);
    void removeObserverOnce(Observer* observer);
    void removeDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* observer);

    // Tells the observers that the direct storage words changed; whoever writes them calls it.
    void storageChanged()
    {
        if (!observers.empty())
            tellStorageChanged();
    }

    void revoke();
    // The compiler's use-after-free check cannot count references: it takes a release that leaves
    // references held (a holder's, an access's) for one that may free the channel. The sanitizer
    // build checks every use of a freed channel as it runs.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    void addReference() { ++referenceCount; }
    // Drops one reference; true when the channel was freed.
    bool release()
    {
        if (referenceCount-- != 1)
            return false;
        delete this;
        return true;
    }
    static void releaseRef(Channel* channel) { channel->release(); }

    bool isLive() const { return state == Live; }
    bool isRevoked() const { return state == Revoked; }
    uint32_t references() const { return static_cast<uint32_t>(referenceCount); }
    uint32_t accessesInFlight() const { return static_cast<uint32_t>(referenceCount >> 32); }
    bool hasAccessInFlight() const { return accessesInFlight() != 0; }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    bool isUpstreamWindowEmpty() const { return upstreamHigh < upstreamLow; }
    bool upstreamContains(uint64_t address) const { return upstreamLow <= address && address <= upstreamHigh; }
    // The wrapping 16-bit counters of resetGeneration.
    void noteIntermediaryReset() { bumpCounter(0); }
    void noteInterconnectReset() { bumpCounter(16); }
    void noteSlaveReset() { bumpCounter(32); }

    size_t pathSize() const { return pathInlineCount + pathOverflow.size(); }
    handler_and_token_t& pathEntry(size_t i) { return i < kInlinePath ? pathInline[i] : pathOverflow[i - kInlinePath]; }
    Handler* endPoint() { return pathState == PathTerminated ? pathEntry(pathSize() - 1).handler : nullptr; }
    size_t observerCount() const { return observers.size(); }
    Observer* observerAt(size_t i) const { return observers.at(i); }
    size_t destroyedAndEmptyObserverCount() const { return destroyedAndEmptyObservers.size(); }

    static constexpr size_t kInlinePath = 3;

    uint64_t upstreamLow = 1, upstreamHigh = 0;
    uint64_t downstreamLow = 1, downstreamHigh = 0;
    const uint8_t* operationTable = nullptr; // 24 bytes: low 6 bits operation, top 2 keep bits
    // A path that is not open has an entry, and the overflow fills only behind full inline
    // entries: no inline entry means an open, empty path.
    handler_and_token_t pathInline[kInlinePath];
    uint32_t pathInlineCount = 0;
    std::vector<handler_and_token_t> pathOverflow;
    uint32_t pathState = PathOpen;
    MemoryAttributes attributes;
    uint64_t referenceCount = 1; // low 32 bits references, high 32 bits accesses in flight
    mn::FixedVector<Observer*, 8> observers;
    mn::FixedVector<DestroyedAndEmptyObserver*, 1> destroyedAndEmptyObservers;
    mn::FixedVector<BusMasterObserver*, 2> busMasterObservers;
    uint64_t resetGeneration = 0;
    // The channel list of the end point the channel ends in (pv::DownstreamRequestEndpoint), which
    // lists it without observing it: the channel drops itself from that list wherever an
    // observer would hear of its revocation or of a new set-up. Null when no end point lists it so.
    mn::FixedVector<Channel*, 4>* listedBy = nullptr;
    // Kept by the bus master: host pointer, first, last, latency per byte.
    uint64_t directStorage[4] = {0, 1, 0, 0};
    bool storageGranted = false;
    bool storageGrantsAllowed = true;
    bool masterFlag = false;
    uint8_t state = NotSetUp;

private:
    void bumpCounter(unsigned shift)
    {
        const uint64_t mask = 0xFFFFull << shift;
        resetGeneration = (resetGeneration & ~mask) | ((resetGeneration + (1ull << shift)) & mask);
    }
    void clearPath();
    void unlist()
    {
        mn::FixedVector<Channel*, 4>* list = listedBy;
        listedBy = nullptr;
        // Usually the last channel to end there: taken off the end, outside a walk of the list.
        if (list->popBackIfLastInlineSlot(this))
            return;
        if (list->walkDepth() == 0 && !list->empty() && list->back() == this)
            list->pop_back();
        else
            list->remove(this);
    }
    void adjustGrant(bus_access_t& access);
    // Gives the access the operation the channel's table maps its own to, and says which response
    // bits the access keeps afterwards (3: all).
    uint8_t translateOperation(bus_access_t* access) const
    {
        const ACE::ace_operation_t op = access->operation;
        if (operationTable == nullptr || op >= ACE::kOperationCount)
            return 3;
        const uint8_t entry = operationTable[op];
        access->operation = static_cast<ACE::ace_operation_t>(entry & 0x3F);
        return entry >> 6;
    }
    // setEndPoint() on a path that something joined already.
    [[gnu::noinline]] void setEndPointOnJoinedPath(Handler* handler);
    // initialise() on a channel with observers: each is dropped and told of the revocation.
    [[gnu::noinline]] void revokeForSetUp();
    // No grant asked for: none is handed back (adjustGrant's first case, inline here). True
    // when so: both grant pointers null, the grant range and the tag view empty.
    bool endAccess(bus_access_t* access)
    {
        if (!access->grantRequested) {
            access->readGrant = nullptr;
            access->writeGrant = nullptr;
            access->grantFirst = 1;
            access->grantLast = 0;
            access->tagView = MetaData::TagView(nullptr, 1, 0, 0);
            return true;
        }
        adjustGrant(*access);
        return false;
    }
    // doAccessHolding()'s steps from the call of the first entry on, for a request at position 1;
    // onPath: the first entry is known to be there.
    template <bool onPath>
    Tx_Result runHeld(Request* request, bus_access_t* access, bool* grantsCleared = nullptr);
    // runHeld() with call() in place of the first entry's call.
    // clearGrants: the access's grant words are cleared (endAccess()) when the call ends on the
    // short way; its caller reads them after.
    template <bool clearGrants = true, class Call>
    Tx_Result runHeldCalling(Call call, bus_access_t* access, bool* grantsCleared);
    // doAccessHolding() on a channel that translates operations: doAccess() inside a hold.
    [[gnu::noinline]] Tx_Result doAccessHoldingTranslated(Request* request);
    // The rest of doAccessHolding() when the access must revoke, free or report a reset: the same
    // steps as doAccess() after its walk, then the call's reference dropped.
    [[gnu::noinline]] Tx_Result finishHeldAccess(bus_access_t* access, ACE::ace_operation_t op,
                                                 uint64_t generationBefore, Tx_Result result);
    // doAccess()'s walk of the path from entry 0: the access's operation is put back after it.
    Tx_Result walkPath(Request* request);
    // The walk, with op the operation put back after it (or when a throw passes through).
    Tx_Result walkPathPuttingBack(Request* request, ACE::ace_operation_t op);
    // The same on a channel that translates operations: the access travels with the operation
    // the table maps its own to, and keeps only the response bits the table allows.
    [[gnu::noinline]] Tx_Result walkPathTranslated(Request* request);
    // terminateAt() on a channel that translates operations.
    [[gnu::noinline]] Tx_Result terminateTranslated(Handler* endPoint, Request* request);
    // doAccess() after a reset overtook the access: the observers hear of it when it concerns
    // them; RESET_OCCURRED.
    [[gnu::noinline]] Tx_Result resetDuringAccess(uint64_t generationBefore);
    // Tells the observers the windows changed from the given words.
    [[gnu::noinline]] void tellWindowChanged(uint64_t upLow, uint64_t upHigh, uint64_t downLow, uint64_t downHigh);
    [[gnu::noinline]] void tellStorageChanged();
    // An access thrown through: its count (in flight, and the call's reference if it held one)
    // taken back and its operation put back, as if it had ended, before the throw goes on.
    [[gnu::noinline, gnu::cold]] void unwindAccess(bus_access_t* access, ACE::ace_operation_t op, uint64_t count);
};

template <class A>
inline Tx_Result Channel<A>::doAccess(Request* request, bool forwarded)
{
    const uint64_t generationBefore = resetGeneration;
    bus_access_t* access = request->access;
    // Without a table the access keeps every response bit: only its operation is put back.
    const Tx_Result result = operationTable == nullptr ? walkPath(request) : walkPathTranslated(request);
    if (resetGeneration != generationBefore)
        return resetDuringAccess(generationBefore);
    if (forwarded)
        return result;
    endAccess(access);
    return result;
}

template <class A>
[[gnu::always_inline]] inline Tx_Result Channel<A>::doAccessHolding(Request* request)
{
    if (operationTable != nullptr)
        return doAccessHoldingTranslated(request);
    request->pathPosition = 1;
    return runHeld<false>(request, request->access);
}

template <class A>
[[gnu::always_inline]] inline Tx_Result Channel<A>::doAccessHoldingDropped(Request* request)
{
    if (operationTable != nullptr)
        return doAccessHoldingTranslated(request);
    request->pathPosition = 1;
    return runHeldCalling<false>(
        [this, request]() __attribute__((always_inline)) {
            return pathInlineCount > 0 ? pathInline[0].handler->handleRequest(request) : Tx_Result(Tx_Result::ABORT);
        },
        request->access, nullptr);
}

template <class A>
[[gnu::always_inline]] inline Tx_Result Channel<A>::doAccessHoldingOnPath(Request* request, bus_access_t* access,
                                                                           bool& grantsCleared)
{
    if (operationTable != nullptr)
        return doAccessHoldingTranslated(request);
    return runHeld<true>(request, access, &grantsCleared);
}

template <class A>
template <class Serve>
[[gnu::always_inline]] inline Tx_Result Channel<A>::doAccessHoldingServed(Serve serve, bus_access_t* access,
                                                                           bool& grantsCleared)
{
    return runHeldCalling(serve, access, &grantsCleared);
}

template <class A>
template <class Serve>
[[gnu::always_inline]] inline Tx_Result Channel<A>::doAccessHoldingServedDropped(Serve serve, bus_access_t* access)
{
    return runHeldCalling<false>(serve, access, nullptr);
}

template <class A>
template <bool onPath>
[[gnu::always_inline]] inline Tx_Result Channel<A>::runHeld(Request* request, bus_access_t* access,
                                                            bool* grantsCleared)
{
    return runHeldCalling(
        [this, request]() __attribute__((always_inline)) {
            return onPath || pathInlineCount > 0 ? pathInline[0].handler->handleRequest(request)
                                                 : Tx_Result(Tx_Result::ABORT);
        },
        access, grantsCleared);
}

template <class A>
template <bool clearGrants, class Call>
[[gnu::always_inline]] inline Tx_Result Channel<A>::runHeldCalling(Call call, bus_access_t* access,
                                                                   bool* grantsCleared)
{
    const uint64_t generationBefore = resetGeneration;
    const ACE::ace_operation_t op = access->operation;
    referenceCount += kInFlight + 1;
    Tx_Result result;
    try {
        result = call();
    } catch (...) {
        unwindAccess(access, op, kInFlight + 1);
        throw;
    }
    // Access and reference both over: the channel stays, needs no revocation and saw no reset.
    const uint64_t count = referenceCount - (kInFlight + 1);
    if (count == 0 || ((count >> 32) == 0 && state == Revoked) || resetGeneration != generationBefore)
        return finishHeldAccess(access, op, generationBefore, result);
    referenceCount = count;
    access->operation = op;
    if constexpr (clearGrants)
        if (endAccess(access) && grantsCleared != nullptr)
            *grantsCleared = true;
    return result;
}

template <class A>
[[gnu::always_inline]] inline Tx_Result Channel<A>::walkPath(Request* request)
{
    return walkPathPuttingBack(request, request->access->operation);
}

template <class A>
[[gnu::always_inline]] inline Tx_Result Channel<A>::walkPathPuttingBack(Request* request, ACE::ace_operation_t op)
{
    bus_access_t* access = request->access;
    referenceCount += kInFlight;
    request->pathPosition = 1;
    // The inline entries fill first, so a path with any entry has its first one inline.
    Tx_Result result;
    try {
        result = pathInlineCount > 0 ? pathInline[0].handler->handleRequest(request) : Tx_Result(Tx_Result::ABORT);
    } catch (...) {
        unwindAccess(access, op, kInFlight);
        throw;
    }
    referenceCount -= kInFlight;
    if (!hasAccessInFlight() && state == Revoked)
        revoke();
    access->operation = op;
    return result;
}

template <class A>
inline void Channel<A>::initialise(const MemoryAttributes& attrs, Handler* firstHandler)
{
    if (listedBy != nullptr)
        unlist();
    if (!observers.empty())
        revokeForSetUp();
    // The path emptied (clearPath()), the given handler its only entry. The overflow fills only
    // behind full inline entries.
    if (pathInlineCount == kInlinePath && !pathOverflow.empty())
        std::vector<handler_and_token_t>().swap(pathOverflow);
    if (firstHandler != nullptr) {
        pathInline[0].handler = firstHandler;
        pathInline[0].token = 0;
        pathInline[0].offset = 0;
        pathInlineCount = 1;
        pathState = PathProvisional;
    } else {
        pathInlineCount = 0;
        pathState = PathOpen;
    }
    attributes = attrs;
    state = Live;
    upstreamLow = 0;
    upstreamHigh = ~0ull;
    downstreamLow = 0;
    downstreamHigh = ~0ull;
    operationTable = nullptr;
    directStorage[0] = 0;
    directStorage[1] = 1;
    directStorage[2] = 0;
    directStorage[3] = 0;
}

template <class A>
[[gnu::always_inline]] inline void Channel<A>::setEndPoint(Handler* handler)
{
    // A path that nothing joined yet, as after a master's set-up: the end point is all of it,
    // with no observer in front of it to tell. (The overflow fills only behind full inline
    // entries, so no inline entry means no entry.)
    if (pathState == PathOpen && pathInlineCount == 0) {
        setEndPointOnEmptyPath(handler);
        return;
    }
    setEndPointOnJoinedPath(handler);
}

template <class A>
[[gnu::always_inline]] inline void Channel<A>::setEndPointOnEmptyPath(Handler* handler)
{
    pathInline[0].handler = handler;
    pathInline[0].token = 0;
    pathInline[0].offset = 0;
    pathInlineCount = 1;
    pathState = PathTerminated;
}

template <class A>
inline void Channel<A>::narrowWindow(uint64_t low, uint64_t high, uint64_t target)
{
    const uint64_t upLow = upstreamLow, upHigh = upstreamHigh, downLow = downstreamLow, downHigh = downstreamHigh;
    narrowWindowUnobserved(low, high, target);
    // The old words go to the observers as scalars: gathered into one record here, they would be
    // read as wide loads of words just stored one by one, a stall on every narrowing.
    if (!observers.empty())
        tellWindowChanged(upLow, upHigh, downLow, downHigh);
}

template <class A>
inline void Channel<A>::narrowWindowUnobserved(uint64_t low, uint64_t high, uint64_t target)
{
    const uint64_t upLow = upstreamLow, downLow = downstreamLow, downHigh = downstreamHigh;
    uint64_t start = downLow > low ? downLow : low;
    uint64_t end = downHigh < high ? downHigh : high;
    // An empty window on either side leaves end below start: the one test covers all three.
    if (end < start) {
        start = 1;
        end = 0;
    }
    upstreamLow = upLow + start - downLow;
    upstreamHigh = upLow + end - downLow;
    downstreamLow = target + start - low;
    downstreamHigh = target + end - low;
}

template <class A>
inline void Channel<A>::narrowToPage(uint64_t address)
{
    const uint64_t page = address & ~0xFFFull;
    // A window inside the page already (as a router that cuts at pages leaves it) stays as it
    // is; only observers would hear of the narrowing.
    if (observers.empty() && downstreamLow <= downstreamHigh && (downstreamLow & ~0xFFFull) == page &&
        (downstreamHigh & ~0xFFFull) == page && upstreamHigh - upstreamLow == downstreamHigh - downstreamLow)
        return;
    narrowWindow(page, page | 0xFFF, page);
}

template <class A>
inline Tx_Result Channel<A>::terminateAt(Handler* endPoint, Request* request)
{
    if (operationTable != nullptr)
        return terminateTranslated(endPoint, request);
    // No translation: the access keeps its operation and every response bit.
    bus_access_t* access = request->access;
    const ACE::ace_operation_t op = access->operation;
    setEndPoint(endPoint);
    request->markServedByEndPoint();
    const Tx_Result result = endPoint->handleRequest(request);
    access->operation = op;
    return result;
}

extern template class Channel<AccessRead>;
extern template class Channel<AccessWrite>;

// The same end-point observer entries of a remap request (moved onto the channel before its end
// point): told when the end point is installed on a live channel.
template <class A>
class EndPointObserver : public Channel<A>::Handler
{
public:
    virtual void endPointInstalled(Channel<A>* channel, uint64_t token) {}
};

} // namespace pv
