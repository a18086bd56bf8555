/*
 * Carries accesses along a path of handlers to an end point, and keeps the observers that must
 * hear when the route, its window or its storage changes. An access steps through the path by its
 * own position, and adjustGrant turns the storage grant it brings back into upstream addresses.
 * One counter holds references in its low 32 bits and accesses in flight above them. Revocation
 * tells the observers at once, but the destroyed-and-empty observers wait until no access is in
 * flight, so the code that ends an access checks for a revoked channel and revokes again.
 */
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
    // Notification comes first, while the path and the lists are still intact for the callbacks.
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
    // Swapping with an empty vector gives the overflow storage back, which clear() would keep.
    if (!pathOverflow.empty())
        std::vector<handler_and_token_t>().swap(pathOverflow);
    pathState = PathOpen;
}

template <class A>
void Channel<A>::appendHandler(Handler* handler, uint64_t token, uint64_t offset)
{
    // A provisional path is a placeholder: the first real handler discards it whole.
    if (pathState == PathProvisional) {
        clearPath();
        pathState = PathOpen;
    }
    handler_and_token_t* entry;
    // Once the overflow is in use, later entries go there too, which keeps path order equal to
    // append order.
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
    // The position advances before the handler runs, so a nested forward reaches the next entry.
    // With two entries, position 0 calls entry 0, its forward calls entry 1, and a forward from
    // there finds position 2 past the end. The size is read afresh at each step, so entries
    // appended during the access are still reached.
    const uint32_t i = request->pathPosition;
    request->pathPosition = i + 1;
    if (i >= pathSize()) {
        // Observers that joined an open path in front of the access hand it on to the route
        // it was on; an end point that forwards has nowhere to go: the access is aborted.
        if (DownstreamTail<A>* tail = request->tail) {
            // Cleared before the call so that the tail is taken once; a later run off the end
            // aborts.
            request->tail = nullptr;
            return tail->take(request);
        }
        return Tx_Result::ABORT;
    }
    return pathEntry(i).handler->handleRequest(request);
}

// A terminated path [A, E1] becomes [A, E2], while an open path [A] grows to [A, E2] and becomes
// terminated.
template <class A>
void Channel<A>::setEndPointOnJoinedPath(Handler* handler)
{
    // The end point replaces the one there or is appended, and the observers in front of it on
    // a live channel hear of it.
    if (pathState == PathTerminated && pathSize() > 0) {
        handler_and_token_t& last = pathEntry(pathSize() - 1);
        last.handler = handler;
        last.token = 0;
        last.offset = 0;
    } else {
        appendHandler(handler, 0, 0);
        pathState = PathTerminated;
    }
    if (state != Live)
        return;
    for (size_t i = 0; i + 1 < pathSize(); ++i) {
        // Copied, because a callback may change the path and move the overflow entries.
        handler_and_token_t entry = pathEntry(i);
        if (auto* observer = dynamic_cast<EndPointObserver<A>*>(entry.handler))
            observer->endPointInstalled(this, entry.token);
    }
}

// Does nothing unless this handler is the current end point. The observers in front stay, and the
// path is open again, so adjustGrant drops both grants until a new end point is set.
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

// Calls the end point directly instead of walking the path. The operation is saved before
// translation and put back afterwards, so the caller sees its own operation, with only the
// response bits in keep left.
template <class A>
Tx_Result Channel<A>::terminateTranslated(Handler* endPoint, Request* request)
{
    bus_access_t* access = request->access;
    const ACE::ace_operation_t op = access->operation;
    const uint8_t keep = translateOperation(access);
    setEndPoint(endPoint);
    request->markServedByEndPoint();
    const Tx_Result result = endPoint->handleRequest(request);
    access->operation = op;
    access->clearResponseBitsExcept(keep);
    return result;
}

template <class A>
Tx_Result Channel<A>::walkPathTranslated(Request* request)
{
    bus_access_t* access = request->access;
    const ACE::ace_operation_t op = access->operation;
    const uint8_t keep = translateOperation(access);
    const Tx_Result result = walkPathPuttingBack(request, op);
    access->clearResponseBitsExcept(keep);
    return result;
}

// count packs what the access holds: 0x100000001 means one access in flight and one reference. The
// in-flight part goes first, so the last access out of a revoked channel can run revoke again and
// reach the observers that had to wait. The reference is released last, after the final use of a
// member.
template <class A>
void Channel<A>::unwindAccess(bus_access_t* access, ACE::ace_operation_t op, uint64_t count)
{
    access->operation = op;
    const bool held = (count & 0xFFFFFFFFu) != 0;
    referenceCount -= count & ~uint64_t(0xFFFFFFFFu);
    if (!hasAccessInFlight() && state == Revoked)
        revoke();
    if (held)
        release();
}

// Empties the observer list but leaves the state, the listing and the destroyed-and-empty
// observers alone.
template <class A>
void Channel<A>::revokeForSetUp()
{
    Hold<A> hold(this);
    while (!observers.empty()) {
        Observer* o = observers.back();
        // Taken off before the call, so a callback may add or remove observers; one added
        // meanwhile is told too.
        observers.pop_back();
        if (o != nullptr)
            o->channelRevoked(this);
    }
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
    // Removed observers can leave null slots, so size() would overstate how many remain.
    size_t left = 0;
    for (size_t i = 0; i < busMasterObservers.size(); ++i)
        left += busMasterObservers.at(i) != nullptr;
    return left;
}

// The two arguments are dropped first and therefore not notified. The others are told from the
// last added to the first.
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
    // The destroyed-and-empty observers stay listed for the revoke that follows the last access.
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
    // Keeps a reference across the callbacks, which may give up their own, so that state can still
    // be written. Observers are told before the state becomes Revoked.
    addReference();
    removeObserversAndNotify(nullptr, nullptr);
    state = Revoked;
    release();
}

template <class A>
Tx_Result Channel<A>::doAccessHoldingTranslated(Request* request)
{
    addReference();
    Tx_Result result;
    try {
        result = doAccess(request);
    } catch (...) {
        release();
        throw;
    }
    release();
    return result;
}

template <class A>
Tx_Result Channel<A>::finishHeldAccess(bus_access_t* access, ACE::ace_operation_t op, uint64_t generationBefore,
                                       Tx_Result result)
{
    // The access is over; the call's reference stays to the end, as a hold's would.
    referenceCount -= kInFlight;
    if (!hasAccessInFlight() && state == Revoked)
        revoke();
    access->operation = op;
    // If a reset came during the access, its result is replaced and endAccess is skipped.
    if (resetGeneration != generationBefore)
        result = resetDuringAccess(generationBefore);
    else
        endAccess(access);
    release();
    return result;
}

template <class A>
Tx_Result Channel<A>::resetDuringAccess(uint64_t generationBefore)
{
    // The XOR shows which 16-bit fields of the generation moved. Observers are told when exactly
    // one of low and high moved, or middle alone: 0 to 0x10000 is reported, 0 to 0x100000001 is
    // not. The access returns RESET_OCCURRED either way.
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

// Clips the grant to the downstream window and rebases it upstream. With downstream 0x8000-0x8FFF,
// upstreamLow 0x1000 and a grant of 0x7000-0x9FFF, the pointers advance by 0x1000 and the range
// becomes 0x1000-0x1FFF. An empty grant is written as first 1, last 0.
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
    // The range is tested again because dropping grants above may have emptied it.
    const bool empty = downstreamHigh < downstreamLow || end < start || !access.hasGrantRange();
    if (empty) {
        access.readGrant = nullptr;
        access.writeGrant = nullptr;
        access.grantFirst = 1;
        access.grantLast = 0;
        access.tagView = MetaData::TagView(nullptr, 1, 0, 0);
        return;
    }
    // Must be computed before grantFirst is overwritten below.
    const uint64_t move = start - access.grantFirst;
    if (access.readGrant != nullptr)
        access.readGrant += move;
    if (access.writeGrant != nullptr)
        access.writeGrant += move;
    // May wrap below zero; the unsigned additions wrap back to the right address.
    const uint64_t shift = upstreamLow - downstreamLow;
    access.grantFirst = shift + start;
    access.grantLast = shift + end;
    if (access.tagView.isValid()) {
        access.tagView = access.tagView.translate(start, end, shift + start);
    }
    if ((access.readGrant != nullptr || access.writeGrant != nullptr) && access.grantRequested)
        storageGranted = true;
}

// The member templates are defined in this source file, so another access type needs its own
// instantiation here.
template class Channel<AccessRead>;
template class Channel<AccessWrite>;

} // namespace pv
