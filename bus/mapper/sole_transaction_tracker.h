// The remap request a bus mapper builds for one access while its controller decides where the
// access goes (pv::SoleTransactionTrackerAndRemapRequest): it applies the decision to the
// access and its channel (page translation, window narrowing, operation table), lets the
// controller see the access as it will travel on, or complete it in place.
#pragma once

#include "bus/channel.h"
#include "bus/remap_request.h"

#include <cstdint>
#include <optional>

namespace pv {

// The three operation tables a decision can install on a channel: entry = replacement operation
// in the low six bits, keep bits of the coherency response bits in the top two.
struct OperationTables
{
    // Shareable reads and writes lose their snooping forms.
    static const uint8_t nonSnooping[ACE::kOperationCount];
    // Non-snooping reads and writes gain the snooping forms.
    static const uint8_t snooping[ACE::kOperationCount];
    // Everything kept, except that MakeInvalid travels as CleanInvalid.
    static const uint8_t keep[ACE::kOperationCount];
};

// Attributes a snooping operation applies to: inner or outer shareable and cacheable.
bool isSnoopable(const MemoryAttributes& attributes);
// The operation the table turns op into and the keep bits of its entry; without a table, or
// for an operation outside the table, op itself with both keep bits.
ACE::ace_operation_t translateOperation(const uint8_t* table, ACE::ace_operation_t op, uint8_t& keepBits);

template <class Request>
class SoleTransactionTrackerAndRemapRequest;

template <class A>
class SoleTransactionTrackerAndRemapRequest<DownstreamRequest<A>> : public RemapRequest, public Channel<A>::Handler
{
public:
    enum State : uint32_t { Untouched = 0, Taken = 1, Completed = 2 };

    // windowNarrowed: the mapper's flag, set whenever a decision narrows a channel to a page.
    SoleTransactionTrackerAndRemapRequest(DownstreamRequest<A>* request, uint32_t upstreamPort, bool* windowNarrowed);
    // Takes itself off the channel's path when it is still the end point there.
    ~SoleTransactionTrackerAndRemapRequest() override;

    // The access as the end of the channel's present path sees it; its attributes are a copy
    // taken then. The decision is applied first.
    void* getTransaction() override;
    // The access ends with the result; its channel is revoked so the decision is not reused.
    void completeTransaction(const Tx_Result& result) override;

    // Operation table and, unless the decision holds for the whole window, the page
    // translation and narrowing. Once.
    void applyDecision();
    // After getTransaction: the payload carries the incoming operation again, with the
    // response bits the table does not keep cleared.
    void restoreOperation();
    // Moves the request's end-point observers onto the channel; offset is the channel's
    // translation (downstream low minus upstream low) as the mapper received it.
    void moveEndPointObserversTo(Channel<A>* channel, uint64_t offset);

    // The end point getTransaction installs: records the access.
    Tx_Result handleRequest(DownstreamRequest<A>* request) override;

    uint32_t state() const { return state_; }
    Tx_Result result() const { return result_; }
    DownstreamRequest<A>* request() const { return request_; }

private:
    DownstreamRequest<A>* request_;
    Channel<A>* channel_;
    bool* windowNarrowed_;
    uint32_t state_ = Untouched;
    ACE::ace_operation_t savedOperation_ = ACE::NoOperation;
    uint8_t savedKeepBits_ = 0;
    Tx_Result result_;
    bool applied_ = false;
    DownstreamRequest<A> captured_;
    // Carries the attribute copy of the captured request; made only when the access is taken.
    std::optional<Channel<A>> snapshot_;
};

extern template class SoleTransactionTrackerAndRemapRequest<DownstreamRequest<AccessRead>>;
extern template class SoleTransactionTrackerAndRemapRequest<DownstreamRequest<AccessWrite>>;

} // namespace pv
