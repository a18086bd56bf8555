/*
 * Applies a mapper's routing decision to one access and its channel, and shows the controller the
 * access as it will travel on. getTransaction() applies the decision, sends the request along the
 * channel's path with the tracker as temporary end point, and returns the request recorded there.
 * The recorded request shares its payload with the original, so restoreOperation() has to put the
 * incoming operation back afterwards. completeTransaction() ends the access in place and revokes
 * the channel. The operation tables tie this together: one entry gives both the operation to send
 * and the response bits that survive.
 */
#include "bus/mapper/sole_transaction_tracker.h"

#include "bus/master/channel_hold.h"

namespace pv {

namespace {

// Entries carrying this give keep bits 3; the plain entries of the other two tables give 0.
constexpr uint8_t kKeep = 0xC0;

} // namespace

// Rows: ReadNoSnoop..ReadUnique, CleanShared, CleanInvalid, MakeInvalid, CleanUnique, MakeUnique,
// WriteNoSnoop..WriteClean, Evict, Default..DebugWrite.
const uint8_t OperationTables::nonSnooping[ACE::kOperationCount] = {
    0, 0, 0, 0, 0, 0, 6, 7, 8, 21, 21, 11, 11, 11, 11, 11, 11, 21, 18, 19, 20, 21, 22, 23};
const uint8_t OperationTables::snooping[ACE::kOperationCount] = {
    1, 1, 1, 1, 1, 1, 6, 7, 8, 21, 21, 12, 12, 12, 12, 12, 12, 21, 18, 19, 20, 21, 22, 23};
const uint8_t OperationTables::keep[ACE::kOperationCount] = {
    kKeep | 0,  kKeep | 1,  kKeep | 2,  kKeep | 3,  kKeep | 4,  kKeep | 5,  kKeep | 6,  kKeep | 7,
    kKeep | 7,  kKeep | 9,  kKeep | 10, kKeep | 11, kKeep | 12, kKeep | 13, kKeep | 14, kKeep | 15,
    kKeep | 16, kKeep | 17, kKeep | 18, kKeep | 19, kKeep | 20, kKeep | 21, kKeep | 22, kKeep | 23};

bool isSnoopable(const MemoryAttributes& attributes)
{
    // Either two-bit field, bits 2-3 or bits 6-7, is enough when non-zero: flags 0x40 pass this
    // half of the test, flags 0x30 do not.
    const uint32_t f = attributes.flags;
    return is_inner_or_outer_shareable(attributes.shareability()) && (((f >> 2) & 3u) != 0 || ((f >> 6) & 3u) != 0);
}

ACE::ace_operation_t translateOperation(const uint8_t* table, ACE::ace_operation_t op, uint8_t& keepBits)
{
    if (table == nullptr || op >= ACE::kOperationCount) {
        keepBits = 3;
        return op;
    }
    // Entry 8 of the keep table is 0xC7, which splits into keep bits 3 and operation 7.
    keepBits = static_cast<uint8_t>(table[op] >> 6);
    return static_cast<ACE::ace_operation_t>(table[op] & 0x3F);
}

template <class A>
SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::SoleTransactionTrackerAndRemapRequest(
    DownstreamRequest<A>* request, uint32_t upstreamPort, bool* windowNarrowed)
    : RemapRequest(&request->channel->attributes, request->address, upstreamPort, A::isRead),
      request_(request),
      channel_(request->channel),
      windowNarrowed_(windowNarrowed)
{
    zeroLength = request->access->beatCount == 0 ? 1 : 0;
}

template <class A>
SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::~SoleTransactionTrackerAndRemapRequest()
{
    // A snapshot exists once getTransaction() has run; a tracker whose transaction was never asked
    // for leaves the path alone.
    if (snapshot_)
        channel_->removeEndPoint(this);
}

template <class A>
void SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::applyDecision()
{
    // A second pass would add the page offset to the request's address again.
    if (applied_)
        return;
    applied_ = true;
    const MemoryAttributes& current = currentAttributes != nullptr ? *currentAttributes : channel_->attributes;
    const bool initialSnoops = isSnoopable(initialAttributes);
    const bool currentSnoops = isSnoopable(current);
    // keepOperations outranks the attribute comparison. If neither side is snoopable, or both are
    // and nothing forces snooping forms, the channel keeps the table it already has.
    if (keepOperations)
        channel_->operationTable = OperationTables::keep;
    else if (initialSnoops && !currentSnoops)
        channel_->operationTable = OperationTables::nonSnooping;
    else if (currentSnoops && !initialSnoops)
        channel_->operationTable = OperationTables::snooping;
    else if (currentSnoops && initialSnoops && forceSnoopingOperations)
        channel_->operationTable = OperationTables::snooping;
    // The window and the address stay as they are here, and the mapper's narrowing flag is not
    // raised.
    if (wholeWindow)
        return;
    const uint64_t page = address & ~uint64_t(0xFFF);
    const uint64_t target = targetPage & ~uint64_t(0xFFF);
    if (windowNarrowed_ != nullptr)
        *windowNarrowed_ = true;
    // An offset that is a multiple of the block size leaves every page at its place inside the
    // block, so one window can describe the whole move. Otherwise only the page is mapped.
    if (blockWindow && request_->access->grantBlock && ((target - page) & (kGrantBlockBytes - 1)) == 0) {
        // A grant asked for whole blocks, through a decision that holds for the whole block and
        // moves it whole.
        const uint64_t block = address & ~(kGrantBlockBytes - 1);
        request_->address += target - page;
        channel_->narrowWindow(block, block + (kGrantBlockBytes - 1), block + (target - page));
        return;
    }
    // Address 0x12345 with target page 0x80000 gives an offset of 0x6E000 and becomes 0x80345. A
    // target below the page also works, because the unsigned arithmetic wraps.
    request_->address += target - page;
    channel_->narrowWindow(page, page + 0xFFF, target);
}

template <class A>
Tx_Result SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::handleRequest(DownstreamRequest<A>* request)
{
    // The snapshot must exist before captured_ is built, since captured_ points into it.
    snapshot_.emplace();
    snapshot_->attributes = request->channel->attributes;
    captured_ = DownstreamRequest<A>(request->address, request->access, &*snapshot_);
    // An access already Completed keeps that state when it is recorded afterwards.
    if (state_ == Untouched)
        state_ = Taken;
    return Tx_Result::OK;
}

template <class A>
void* SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::getTransaction()
{
    // Repeated calls return the first recording. Running on would save the already translated
    // operation as the incoming one, and restoreOperation() would put back the wrong value.
    if (snapshot_)
        return &captured_;
    applyDecision();
    bus_access_t* access = request_->access;
    const ACE::ace_operation_t incoming = access->operation;
    uint8_t keep = 3;
    if (state_ == Untouched) {
        // Through the path as it stands (end-point observers of mappers further up see it), to
        // this tracker as a provisional end point.
        access->operation = translateOperation(channel_->operationTable, incoming, keep);
        channel_->setEndPoint(this);
        request_->pathPosition = 1;
        channel_->pathEntry(0).handler->handleRequest(request_);
        channel_->removeEndPoint(this);
        // The incoming operation returns before the translation below, so the table is applied to
        // it once and not to its own output.
        access->operation = incoming;
        access->clearResponseBitsExcept(keep);
    }
    // A path entry that answered by itself, or a completed access, is recorded as it is.
    if (!snapshot_)
        handleRequest(request_);
    savedOperation_ = incoming;
    access->operation = translateOperation(channel_->operationTable, incoming, keep);
    savedKeepBits_ = keep;
    return &captured_;
}

template <class A>
void SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::restoreOperation()
{
    // Needs a preceding getTransaction(); until then the saved values are just NoOperation and
    // keep bits 0.
    request_->access->operation = savedOperation_;
    request_->access->clearResponseBitsExcept(savedKeepBits_);
}

template <class A>
void SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::completeTransaction(const Tx_Result& result)
{
    state_ = Completed;
    result_ = result;
    // Declared ahead of the notification so that the hold also spans the write to the channel's
    // state.
    ChannelHold<A> hold(channel_);
    channel_->removeObserversAndNotify(nullptr, nullptr);
    channel_->state = Channel<A>::Revoked;
}

template <class A>
void SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>>::moveEndPointObserversTo(Channel<A>* channel,
                                                                                           uint64_t offset)
{
    const size_t count = endPointObserverCount();
    if (count == 0)
        return;
    for (size_t i = 0; i < count; ++i) {
        const end_point_observer_and_token_t& e = endPointObserverAt(i);
        // The direction's form of addEndPointObserver stored an observer of this direction.
        auto* observer = static_cast<EndPointObserver<A>*>(e.observer);
        channel->appendHandler(observer, e.token, offset);
    }
    // Emptied so that another call cannot append the same observers twice.
    clearEndPointObservers();
}

// The member bodies are visible only in this source, so another access direction needs an
// instantiation here and an extern declaration in the header.
template class SoleTransactionTrackerAndRemapRequest<DownstreamRequest<AccessRead>>;
template class SoleTransactionTrackerAndRemapRequest<DownstreamRequest<AccessWrite>>;

} // namespace pv
