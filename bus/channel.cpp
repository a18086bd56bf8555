#include "bus/channel.h"

namespace pv {

namespace {

// Holds one reference on a channel for a scope.
template <class A>
class Hold
{
public:
    explicit Hold(Channel<A>* channel) : channel_(channel) { channel_->addReference(); }
    ~Hold() { channel_->release(); }

private:
    Channel<A>* channel_;
};

} // namespace

template <class A>
Channel<A>::Channel() = default;

template <class A>
Channel<A>::~Channel()
{
    removeObserversAndNotify(nullptr, nullptr);
    clearPath();
    busMasterObservers.clear();
    destroyedAndEmptyObservers.clear();
    observers.clear();
}

template <class A>
void Channel<A>::clearPath()
{
    pathInlineCount = 0;
    if (!pathOverflow.empty())
        std::vector<handler_and_token_t>().swap(pathOverflow);
    pathState = PathOpen;
}

template <class A>
void Channel<A>::appendHandler(Handler* handler, uint64_t token, uint64_t offset)
{
    if (pathState == PathProvisional) {
        clearPath();
        pathState = PathOpen;
    }
    handler_and_token_t* entry;
    if (pathInlineCount < kInlinePath && pathOverflow.empty()) {
        entry = &pathInline[pathInlineCount++];
    } else {
        pathOverflow.emplace_back();
        entry = &pathOverflow.back();
    }
    // Written field by field in place: a copied temporary stalls the loads that follow.
    entry->handler = handler;
    entry->token = token;
    entry->offset = offset;
}

template <class A>
Tx_Result Channel<A>::forwardToNextHandler(Request* request)
{
    const uint32_t i = request->pathPosition;
    request->pathPosition = i + 1;
    if (i >= pathSize()) {
        // Observers that joined an open path in front of the access hand it on to the route
        // it was on; an end point that forwards has nowhere to go: the access is aborted.
        if (DownstreamTail<A>* tail = request->tail) {
            request->tail = nullptr;
            return tail->take(request);
        }
        return Tx_Result::ABORT;
    }
    return pathEntry(i).handler->handleRequest(request);
}

namespace {

// setEndPoint() on a path that something joined already: the end point replaces the one there or
// is appended, and the observers in front of it on a live channel hear of it.
template <class A>
[[gnu::noinline]] void setEndPointOnJoinedPath(Channel<A>& c, typename Channel<A>::Handler* handler)
{
    if (c.pathState == Channel<A>::PathTerminated && c.pathSize() > 0) {
        typename Channel<A>::handler_and_token_t& last = c.pathEntry(c.pathSize() - 1);
        last.handler = handler;
        last.token = 0;
        last.offset = 0;
    } else {
        c.appendHandler(handler, 0, 0);
        c.pathState = Channel<A>::PathTerminated;
    }
    if (c.state != Channel<A>::Live)
        return;
    for (size_t i = 0; i + 1 < c.pathSize(); ++i) {
        typename Channel<A>::handler_and_token_t entry = c.pathEntry(i);
        if (auto* observer = dynamic_cast<EndPointObserver<A>*>(entry.handler))
            observer->endPointInstalled(&c, entry.token);
    }
}

} // namespace

template <class A>
void Channel<A>::setEndPoint(Handler* handler)
{
    if (pathState == PathOpen && pathInlineCount == 0 && pathOverflow.empty()) {
        // A path that nothing joined yet, as after a master's set-up: the end point is all of it,
        // with no observer in front of it to tell.
        pathInline[0].handler = handler;
        pathInline[0].token = 0;
        pathInline[0].offset = 0;
        pathInlineCount = 1;
        pathState = PathTerminated;
        return;
    }
    setEndPointOnJoinedPath(*this, handler);
}

template <class A>
void Channel<A>::removeEndPoint(Handler* handler)
{
    if (pathState != PathTerminated || pathSize() == 0 || pathEntry(pathSize() - 1).handler != handler)
        return;
    if (pathOverflow.empty())
        --pathInlineCount;
    else
        pathOverflow.pop_back();
    pathState = PathOpen;
}

template <class A>
void Channel<A>::narrowWindow(uint64_t low, uint64_t high, uint64_t target)
{
    const uint64_t upLow = upstreamLow, upHigh = upstreamHigh, downLow = downstreamLow, downHigh = downstreamHigh;
    uint64_t start = downLow > low ? downLow : low;
    uint64_t end = downHigh < high ? downHigh : high;
    if (downHigh < downLow || high < low || end < start) {
        start = 1;
        end = 0;
    }
    upstreamLow = upLow + start - downLow;
    upstreamHigh = upLow + end - downLow;
    downstreamLow = target + start - low;
    downstreamHigh = target + end - low;
    // The old words go to the observers as scalars: gathered into one record here, they would be
    // read as wide loads of words just stored one by one, a stall on every narrowing.
    if (!observers.empty())
        tellWindowChanged(upLow, upHigh, downLow, downHigh);
}

template <class A>
void Channel<A>::tellWindowChanged(uint64_t upLow, uint64_t upHigh, uint64_t downLow, uint64_t downHigh)
{
    const Windows previous{upLow, upHigh, downLow, downHigh};
    Hold<A> hold(this);
    observers.forEach([&](Observer* o) { o->channelWindowChanged(this, previous); });
}

template <class A>
void Channel<A>::tellStorageChanged()
{
    Hold<A> hold(this);
    observers.forEach([&](Observer* o) { o->channelStorageChanged(this); });
}

template <class A>
void Channel<A>::narrowToPage(uint64_t address)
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
Tx_Result Channel<A>::terminateAt(Handler* endPoint, Request* request)
{
    bus_access_t* access = request->access;
    const ACE::ace_operation_t op = access->operation;
    uint8_t keep = 3;
    if (operationTable != nullptr && op < ACE::kOperationCount) {
        const uint8_t entry = operationTable[op];
        access->operation = static_cast<ACE::ace_operation_t>(entry & 0x3F);
        keep = entry >> 6;
    }
    setEndPoint(endPoint);
    request->markServedByEndPoint();
    const Tx_Result result = endPoint->handleRequest(request);
    access->operation = op;
    access->clearResponseBitsExcept(keep);
    return result;
}

template <class A>
void Channel<A>::initialise(const MemoryAttributes& attrs, Handler* firstHandler)
{
    if (listedBy != nullptr)
        unlist();
    if (!observers.empty()) {
        Hold<A> hold(this);
        while (!observers.empty()) {
            Observer* o = observers.back();
            observers.pop_back();
            if (o != nullptr)
                o->channelRevoked(this);
        }
    }
    clearPath();
    if (firstHandler != nullptr) {
        appendHandler(firstHandler, 0, 0);
        pathState = PathProvisional;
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
size_t Channel<A>::addObserver(Observer* observer)
{
    observers.push_back(observer);
    return observers.size() - 1;
}

template <class A>
void Channel<A>::addDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* observer)
{
    destroyedAndEmptyObservers.push_back(observer);
}

template <class A>
void Channel<A>::addBusMasterObserver(BusMasterObserver* observer)
{
    busMasterObservers.push_back(observer);
}

template <class A>
size_t Channel<A>::removeBusMasterObserver(BusMasterObserver* observer)
{
    while (busMasterObservers.remove(observer)) {
    }
    size_t left = 0;
    for (size_t i = 0; i < busMasterObservers.size(); ++i)
        left += busMasterObservers.at(i) != nullptr;
    return left;
}

template <class A>
void Channel<A>::removeObserversAndNotify(Observer* observer, DestroyedAndEmptyObserver* destroyedAndEmpty)
{
    if (observer != nullptr)
        while (observers.remove(observer)) {
        }
    if (destroyedAndEmpty != nullptr)
        destroyedAndEmptyObservers.remove(destroyedAndEmpty);
    if (listedBy != nullptr)
        unlist();
    while (!observers.empty()) {
        Observer* o = observers.back();
        observers.pop_back();
        if (o != nullptr)
            o->channelRevoked(this);
    }
    if (hasAccessInFlight())
        return;
    while (!destroyedAndEmptyObservers.empty()) {
        DestroyedAndEmptyObserver* o = destroyedAndEmptyObservers.back();
        destroyedAndEmptyObservers.pop_back();
        if (o != nullptr)
            o->channelDestroyedAndEmpty(this);
    }
}

template <class A>
void Channel<A>::removeObserverAt(size_t index)
{
    if (index < observers.size())
        observers.eraseAt(index);
}

template <class A>
void Channel<A>::removeObserver(Observer* observer)
{
    while (observers.remove(observer)) {
    }
}

template <class A>
void Channel<A>::removeObserverOnce(Observer* observer)
{
    observers.remove(observer);
}

template <class A>
void Channel<A>::removeDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* observer)
{
    destroyedAndEmptyObservers.remove(observer);
}

template <class A>
void Channel<A>::revoke()
{
    addReference();
    removeObserversAndNotify(nullptr, nullptr);
    state = Revoked;
    release();
}

template <class A>
Tx_Result Channel<A>::resetDuringAccess(uint64_t generationBefore)
{
    const uint64_t moved = resetGeneration ^ generationBefore;
    const bool low = (moved & 0xFFFFull) != 0;
    const bool middle = (moved & (0xFFFFull << 16)) != 0;
    const bool high = (moved & (0xFFFFull << 32)) != 0;
    if (low != high || (middle && !low && !high)) {
        Hold<A> hold(this);
        busMasterObservers.forEach([&](BusMasterObserver* o) { o->resetDuringAccess(low, middle, high); });
    }
    return Tx_Result::RESET_OCCURRED;
}

template <class A>
void Channel<A>::adjustGrant(bus_access_t& access)
{
    if (!access.grantRequested || !access.hasGrantRange()) {
        access.readGrant = nullptr;
        access.writeGrant = nullptr;
        access.grantFirst = 1;
        access.grantLast = 0;
        access.tagView = MetaData::TagView(nullptr, 1, 0, 0);
        return;
    }
    if (pathState == PathOpen || state == Revoked)
        access.dropBothGrants();
    else if (!storageGrantsAllowed) {
        if (A::isRead)
            access.dropReadGrant();
        else
            access.dropWriteGrant();
    }
    uint64_t start = access.grantFirst > downstreamLow ? access.grantFirst : downstreamLow;
    uint64_t end = access.grantLast < downstreamHigh ? access.grantLast : downstreamHigh;
    const bool empty = downstreamHigh < downstreamLow || end < start || !access.hasGrantRange();
    if (empty) {
        access.readGrant = nullptr;
        access.writeGrant = nullptr;
        access.grantFirst = 1;
        access.grantLast = 0;
        access.tagView = MetaData::TagView(nullptr, 1, 0, 0);
        return;
    }
    const uint64_t move = start - access.grantFirst;
    if (access.readGrant != nullptr)
        access.readGrant += move;
    if (access.writeGrant != nullptr)
        access.writeGrant += move;
    const uint64_t shift = upstreamLow - downstreamLow;
    access.grantFirst = shift + start;
    access.grantLast = shift + end;
    if (access.tagView.isValid()) {
        access.tagView = access.tagView.translate(start, end, shift + start);
    }
    if ((access.readGrant != nullptr || access.writeGrant != nullptr) && access.grantRequested)
        storageGranted = true;
}

template class Channel<AccessRead>;
template class Channel<AccessWrite>;

} // namespace pv
