/*
 * Ends an upstream channel in a handler that passes its accesses to an intermediary and sends what
 * the intermediary issues downstream on a separate private channel. An access enters at
 * handleRequest(), visits the intermediary's read() or write(), returns through access() and
 * leaves by forward_ to the output port. A path that survives its first access can be kept in
 * private_ and reused until it is revoked. Callbacks may revoke channels or drop handler
 * references in the middle of an access, so both are reference counted and held across such calls.
 * The handler lists store plain pointers, which a handler removes when it is destroyed.
 */
#include "bus/master/channel_handler.h"

#include "bus/master/channel_hold.h"
#include "bus/slave/memory_page.h"

namespace pv {

// ---- handler lists ----

uint64_t ChannelHandlerList::add(ChannelHandlerBase* handler)
{
    if (freeHead_ >= 0) {
        const uint64_t index = static_cast<uint64_t>(freeHead_);
        // The odd value in a free slot yields the next free index: 7 gives (7 - 1) / 2 = 3. The
        // end mark has all bits set, reads as -1 and decodes to -1 again.
        const int64_t next = (static_cast<int64_t>(reinterpret_cast<uintptr_t>(slots_.at(index))) - 1) / 2;
        slots_.at(index) = handler;
        freeHead_ = next;
        --freeCount_;
        return index;
    }
    slots_.push_back(handler);
    return slots_.size() - 1;
}

void ChannelHandlerList::remove(uint64_t token)
{
    // An unknown or already freed token is ignored; linking a slot into the free chain twice would
    // hand it to two handlers.
    if (token >= slots_.size() || at(token) == nullptr)
        return;
    // During a walk the slot is marked free instead of popped, so the list does not shrink under
    // forEach().
    if (token + 1 == slots_.size() && slots_.walkDepth() == 0) {
        slots_.pop_back();
    } else {
        // at() tells free slots from handlers by the low bit, so handler addresses must be even.
        // With freeHead_ at 3 the slot stores 7.
        slots_.at(token) = reinterpret_cast<ChannelHandlerBase*>(static_cast<uintptr_t>(2 * freeHead_ + 1));
        freeHead_ = static_cast<int64_t>(token);
        ++freeCount_;
    }
    // Once all slots are free, the chain goes with them. Removing tokens 0, 1 and 2 of three in
    // that order pops slot 2 and leaves two free slots out of two, so the list empties; a
    // freeHead_ left behind would index past the end.
    if (freeCount_ == slots_.size() && slots_.walkDepth() == 0) {
        while (!slots_.empty())
            slots_.pop_back();
        freeHead_ = -1;
        freeCount_ = 0;
    }
}

ChannelHandlerBase::ChannelHandlerBase(ChannelHandlerList* first, ChannelHandlerList* second)
    : firstList_(first), firstToken_(first != nullptr ? first->add(this) : 0), secondList_(second)
{
    if (secondList_ != nullptr)
        secondToken_ = secondList_->add(this);
}

ChannelHandlerBase::~ChannelHandlerBase()
{
    leaveSecondList();
    if (firstList_ != nullptr)
        firstList_->remove(firstToken_);
}

// Clearing the pointer makes a second call harmless: cancel() may have left the list before the
// destructor does.
void ChannelHandlerBase::leaveSecondList()
{
    if (secondList_ != nullptr)
        secondList_->remove(secondToken_);
    secondList_ = nullptr;
}

RemapTransactionIntermediary::~RemapTransactionIntermediary()
{
    // Each cancel() takes its handler out of this list while it is being walked, which the walk
    // allows for.
    handlers_.forEach([](ChannelHandlerBase* h) { h->cancel(); });
}

// ---- channel handlers ----

template <class A>
Tx_Result ChannelHandler<A>::forward_downstream_handler_t::handleRequest(DownstreamRequest<A>* request)
{
    // ownerGone() clears the port, after which accesses still arriving here end in ABORT.
    if (port == nullptr)
        return Tx_Result::ABORT;
    if constexpr (A::isRead)
        return port->doReadAccess(request);
    else
        return port->doWriteAccess(request);
}

template <class A>
ChannelHandler<A>::ChannelHandler(ChannelHandlerList* mapperList, ChannelHandlerList* intermediaryList,
                                  Bus* downstream, Channel<A>* upstream, const RemapRequest& request)
    : RemapContextTransactionGenerator(request, request.currentAttributes != nullptr ? *request.currentAttributes
                                                                                     : request.initialAttributes),
      ChannelHandlerBase(mapperList, intermediaryList), forward_(downstream), upstream_(upstream),
      intermediary_(request.intermediary)
{
    if (upstream_ != nullptr)
        upstream_->addDestroyedAndEmptyObserver(this);
}

// Observers may drop references while being notified, as channelRevoked() does, and the state is
// written after that, so the hold must span both steps. skipSelf keeps this handler's own
// channelRevoked() from running.
template <class A>
void ChannelHandler<A>::revokeChannel(Channel<A>* channel, bool skipSelf)
{
    ChannelHold<A> hold(channel);
    channel->removeObserversAndNotify(skipSelf ? static_cast<typename Channel<A>::Observer*>(this) : nullptr, nullptr);
    channel->state = Channel<A>::Revoked;
}

template <class A>
ChannelHandler<A>::~ChannelHandler()
{
    if (upstream_ != nullptr) {
        Channel<A>* up = upstream_;
        upstream_ = nullptr;
        ChannelHold<A> hold(up);
        up->removeObserversAndNotify(nullptr, this);
        up->state = Channel<A>::Revoked;
    }
    // private_ is cleared first and the handler skipped as observer, as its channelRevoked() would
    // otherwise queue the channel in revoked_. The last step gives back the creation reference.
    if (private_ != nullptr) {
        Channel<A>* p = private_;
        private_ = nullptr;
        p->removeBusMasterObserver(this);
        revokeChannel(p, true);
        p->release();
    }
    while (!revoked_.empty())
        revoked_.pop_back();
}

template <class A>
void ChannelHandler<A>::activate()
{
    // The upstream channel went away before activation; channelDestroyedAndEmpty() only recorded
    // that, so the intermediary is told now.
    if (state_ == UpstreamGone && intermediary_ != nullptr)
        intermediary_->generatorDone(this);
    state_ = Activated;
    if (upstream_ == nullptr)
        return;
    if (private_ != nullptr && private_->isLive() && private_->pathState != Channel<A>::PathOpen) {
        windowLow_ = private_->upstreamLow;
        windowHigh_ = private_->upstreamHigh;
    } else {
        // The upstream channel's downstream window is in the decided page's addresses.
        const uint64_t decided = description.wholeWindow ? description.address : description.targetPage;
        // Without a usable private path the window is the 4 KiB page of the decided address:
        // 0x12345 gives 0x12000 to 0x12FFF.
        const uint64_t p = decided & ~uint64_t(0xFFF);
        if (p + 0xFFF < p) {
            windowLow_ = 1;
            windowHigh_ = 0;
        } else {
            windowLow_ = p;
            windowHigh_ = p + 0xFFF;
        }
    }
    upstream_->narrowWindow(windowLow_, windowHigh_, windowLow_);
}

template <class A>
Tx_Result ChannelHandler<A>::handleRequest(DownstreamRequest<A>* request)
{
    // The intermediary may cause other references to be dropped, so this one keeps the handler
    // until the result is in a local; release() may then free it.
    ++references_;
    Tx_Result result(Tx_Result::OK);
    if (intermediary_ != nullptr) {
        if constexpr (A::isRead)
            result = intermediary_->read(&result, request->address, request->access, this);
        else
            result = intermediary_->write(&result, request->address, request->access, this);
    } else {
        result = access(&result, request->address, request->access, false);
    }
    release();
    return result;
}

// Leaves the record with no grants and an empty range (first 1, last 0), so the requester cannot
// keep a direct pointer that would bypass the intermediary.
template <class A>
void ChannelHandler<A>::cleanGrants(bus_access_t& record)
{
    record.dropReadGrant();
    record.dropWriteGrant();
    record.grantFirst = 1;
    record.grantLast = 0;
    record.furtherFlag = 0;
    record.tagView = MetaData::TagView(nullptr, 1, 0, 0);
}

template <class A>
Tx_Result ChannelHandler<A>::access(Tx_Result* result, uint64_t address, bus_access_t* record, bool final)
{
    Tx_Result r(Tx_Result::ABORT);
    if (closed_) {
        if (result != nullptr)
            *result = r;
        return r;
    }
    if (!final) {
        record->grantRequested = 0;
        record->protectRead = 0;
        record->grantFirst = 1;
        record->grantLast = 0;
        record->readGrant = nullptr;
        record->writeGrant = nullptr;
    }
    // The kept path reaches one window only: an access not wholly inside it travels on a channel
    // of its own, routed afresh.
    Channel<A>* kept = private_;
    // With a kept window ending at 0x12FFF, an 8-byte access at 0x12FFC would run past it and gets
    // a new channel.
    if (kept != nullptr && !(kept->upstreamContains(address) && record->fitsBefore(address, kept->upstreamHigh)))
        kept = nullptr;
    Channel<A>* const before = kept;
    Channel<A>* channel = kept;
    if (channel == nullptr) {
        channel = Channel<A>::create();
        channel->initialise(attributes, &forward_);
        channel->addObserver(this);
        // A reset overtaking the path's first access is reported too.
        channel->addBusMasterObserver(this);
    }
    DownstreamRequest<A> request(channel->downstreamLow + (address - channel->upstreamLow), record, channel);
    channel->addReference();
    ++references_;
    // Snapshots: if either count has moved after the access, the path may rest on an outdated bus
    // map or predate a reset, and is not kept.
    const uint32_t invalidations = invalidations_;
    const uint32_t resets = resets_;
    // A reset while a new path's first access is under way marks that path as it happens.
    if (before == nullptr)
        opening_.push_back(channel);
    r = channel->doAccess(&request);
    if (before == nullptr)
        opening_.remove(channel);
    // True for a new channel, and also for the kept one if it was revoked during the access, since
    // channelRevoked() then cleared private_ and released its creation reference.
    if (channel != private_) {
        const bool countsMoved = invalidations != invalidations_ || resets != resets_;
        bool drop = true;
        // A new channel's creation reference goes once, however it was dropped.
        bool creationReleased = false;
        if (revoked_.remove(channel)) {
            if (before == nullptr) {
                channel->release();
                creationReleased = true;
            }
        } else if (before == nullptr && private_ == nullptr && channel->pathState != Channel<A>::PathOpen &&
                   !channel->isRevoked() && !countsMoved) {
            // The creation reference passes to private_; channelRevoked() or the destructor
            // releases it.
            private_ = channel;
            drop = false;
            // An upstream window the new path does not cover must be resolved again.
            if (upstream_ != nullptr && windowLow_ <= windowHigh_ &&
                !(channel->upstreamLow <= windowLow_ && windowHigh_ <= channel->upstreamHigh))
                revokeChannel(upstream_, false);
        }
        // The access's own reference, taken above and dropped at its end, keeps the channel through
        // these releases: the compiler's use-after-free check cannot count it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
        if (drop) {
            channel->removeBusMasterObserver(this);
            if (before == nullptr && !creationReleased)
                channel->release();
            revokeChannel(channel, true);
            cleanGrants(*record);
        }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    }
    if (!final)
        cleanGrants(*record);
    // This can free the handler, so what follows uses locals and the channel's own reference.
    release();
    if (result != nullptr)
        *result = r;
    channel->release();
    return r;
}

template <class A>
void ChannelHandler<A>::retain()
{
    // With revokeUpstreamChannel set, retaining the generator also closes the handler: later calls
    // of access() return ABORT.
    ++references_;
    if (description.revokeUpstreamChannel)
        closed_ = true;
}

template <class A>
void ChannelHandler<A>::release()
{
    if (--references_ == 0)
        delete this;
}

template <class A>
void ChannelHandler<A>::channelRevoked(Channel<A>* channel)
{
    if (channel == private_) {
        private_ = nullptr;
        channel->removeBusMasterObserver(this);
        channel->release();
        return;
    }
    // Not the kept path: access() finds the channel here after its access and settles the creation
    // reference itself.
    revoked_.push_back(channel);
}

template <class A>
void ChannelHandler<A>::channelDestroyedAndEmpty(Channel<A>* channel)
{
    if (state_ == Activated) {
        if (intermediary_ != nullptr)
            intermediary_->generatorDone(this);
    } else {
        // Before activation the news is stored for activate() to pass on.
        state_ = UpstreamGone;
    }
    upstream_ = nullptr;
    release();
}

template <class A>
void ChannelHandler<A>::cancel()
{
    // The count is zero once release() has begun deleting the handler.
    if (references_ == 0)
        return;
    // Cleared before the revocation, so callbacks can no longer reach an intermediary that may be
    // in its destructor.
    intermediary_ = nullptr;
    leaveSecondList();
    if (upstream_ != nullptr)
        revokeChannel(upstream_, false);
}

template <class A>
void ChannelHandler<A>::ownerGone()
{
    firstList_ = nullptr;
    forward_.port = nullptr;
    closed_ = true;
    if (private_ != nullptr)
        revokeChannel(private_, false);
    // May free this handler: the upstream channel's end-point reference can be the last.
    cancel();
}

template <class A>
void ChannelHandler<A>::invalidateRange(uint64_t address, uint64_t size)
{
    // Counted before the early return, so that an access still opening its path notices the change
    // even though private_ is null.
    ++invalidations_;
    if (size == 0 || address + (size - 1) < address || private_ == nullptr)
        return;
    const uint64_t low = address;
    const uint64_t high = address + (size - 1);
    if (private_->upstreamLow <= private_->upstreamHigh && private_->upstreamLow <= high && low <= private_->upstreamHigh)
        revokeChannel(private_, false);
}

template <class A>
void ChannelHandler<A>::noteReset()
{
    if (upstream_ != nullptr)
        upstream_->noteSlaveReset();
    // access() compares this count and drops a new path whose first access spanned the reset.
    ++resets_;
    if (private_ != nullptr)
        private_->noteIntermediaryReset();
    opening_.forEach([this](Channel<A>* c) {
        if (c != private_)
            c->noteIntermediaryReset();
    });
}

template <class A>
void ChannelHandler<A>::rangeInvalidated(uint64_t low, uint64_t high)
{
    if (upstream_ != nullptr)
        revokeChannelRange(upstream_, low, high);
}

template <class A>
void ChannelHandler<A>::resetDuringAccess(bool master, bool interconnect, bool slave)
{
    // Either list may be gone by now: cancel() clears the second, ownerGone() the first.
    if (secondList_ != nullptr)
        secondList_->resetDuringAccess(master, interconnect, slave);
    if (firstList_ != nullptr)
        firstList_->resetDuringAccess(master, interconnect, slave);
}

// The member templates are defined in this source while the header declares these instances
// extern, so users link against the two made here.
template class ChannelHandler<AccessRead>;
template class ChannelHandler<AccessWrite>;

} // namespace pv
