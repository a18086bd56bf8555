// The request handed to a remap decision (pv::RemapRequest): what the deciding component reads
// of the access and the decisions it records (target page, flags, decision groups, end-point
// observers, an intermediary); answers are an output index or the two named results.
#pragma once

#include "bus/channel.h"
#include "bus/memory_attributes.h"
#include "bus/remap_decision_group.h"
#include "bus/tx_result.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace pv {

class RemapTransactionIntermediary;

// Thrown inside a remap decision when a reset of the deciding component interrupted a wait or a
// bus transfer made for the decision; the decision catches it and calls completeOnReset.
class reset_exception : public std::exception
{
public:
    const char* what() const noexcept override { return "reset occurred in MPE implementation."; }
};

// Named results of a remap decision; any other value at or above the output count aborts.
constexpr uint32_t PVBUSMAPPER_ABORT = 0xFFFFFFFFu;
constexpr uint32_t PVBUSMAPPER_IGNORE = 0xFFFFFFFEu;

struct RemapRequestAttributes
{
    MemoryAttributes initialAttributes;       // the channel's, when the request was built
    uint64_t address = 0;
    uint32_t port = 0;                        // upstream port the access came in on
    uint8_t isRead = 0;
    uint64_t targetPage = 0;                  // the controller sets it to translate the page
    uint8_t forceSnoopingOperations = 0;
    uint8_t keepOperations = 0;
    uint8_t wholeWindow = 0;                  // the decision holds for every address of the window
    uint8_t allowStorageGrants = 0;
    MemoryAttributes* currentAttributes = nullptr; // the channel's own: changes travel downstream
    uint8_t zeroLength = 0;
    uint8_t revokeUpstreamChannel = 0;
    uint8_t windowDecisionPermitted = 1;      // the requester permits a whole-window decision
    uint8_t blockWindow = 0;                  // the decision holds for the aligned grant block around address

    RemapRequestAttributes() = default;
    RemapRequestAttributes(MemoryAttributes* attributes, uint64_t address, uint32_t port, bool read);

    // Names the deciders of the bus fabric core use.
    uint64_t getAddress() const { return address; }
    MemoryAttributes* getAttributes() const { return currentAttributes; }
    bool isReadRequest() const { return isRead != 0; }
    bool permitsAddressIndependentDecision() const { return windowDecisionPermitted != 0; }
    void declareAddressIndependent() { wholeWindow = 1; }
    // The decision (and any move of the target) holds for the aligned grant block around the
    // address: a grant asked for whole blocks may cover it.
    void declareBlockIndependent() { blockWindow = 1; }
    uint64_t grantBlockStart() const { return address & ~(kGrantBlockBytes - 1); }
    bool isAddressIndependent() const { return wholeWindow != 0; }
    void setSecondDecisionFlag() { allowStorageGrants = 1; }
};

class RemapRequest : public RemapRequestAttributes
{
public:
    struct decision_group_entry_t
    {
        RemapDecisionGroup* group;
        RemapDecisionGroup::token_t token;
    };
    // observer: an EndPointObserver of the request's direction.
    struct end_point_observer_and_token_t
    {
        void* observer;
        uint64_t token;
    };

    RemapRequest() = default;
    RemapRequest(MemoryAttributes* attributes, uint64_t address, uint32_t port, bool read)
        : RemapRequestAttributes(attributes, address, port, read) {}
    virtual ~RemapRequest();

    // The access as it will be presented downstream: a DownstreamRequest of the request's
    // direction.
    virtual void* getTransaction() = 0;
    // Completes the access with the result; nothing is forwarded.
    virtual void completeTransaction(const Tx_Result& result) = 0;
    // Completes the access as overtaken by a reset: a far atomic is refused, other data reads
    // zero and every beat answers RESET_OCCURRED. Returns PVBUSMAPPER_ABORT, the decision.
    uint32_t completeOnReset();

    // Appends the group with its current token.
    void addRemapDecisionGroup(RemapDecisionGroup* group);
    // Hands every stored token back with the channel, taking the entries from the end.
    void registerDecisions(Channel<AccessRead>* channel);
    void registerDecisions(Channel<AccessWrite>* channel);
    // The read form takes only a read request's observers, the write form only a write's.
    void addEndPointObserver(EndPointObserver<AccessRead>* observer, uint64_t token);
    void addEndPointObserver(EndPointObserver<AccessWrite>* observer, uint64_t token);
    void addWriteEndPointObserver(EndPointObserver<AccessWrite>* observer, uint64_t token)
    {
        addEndPointObserver(observer, token);
    }
    size_t endPointObserverCount() const { return observerCount_ + observerOverflow_.size(); }
    const end_point_observer_and_token_t& endPointObserverAt(size_t i) const
    {
        return i < 3 ? observerInline_[i] : observerOverflow_[i - 3];
    }
    void clearEndPointObservers();

    std::vector<decision_group_entry_t> decisionGroups;
    RemapTransactionIntermediary* intermediary = nullptr;

private:
    void appendObserver(void* observer, uint64_t token);

    end_point_observer_and_token_t observerInline_[3] = {};
    size_t observerCount_ = 0; // inline entries in use, at most 3
    std::vector<end_point_observer_and_token_t> observerOverflow_;
};

} // namespace pv
