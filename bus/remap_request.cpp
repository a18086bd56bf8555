#include "bus/remap_request.h"

#include "bus/far_atomic_request.h"

#include <cstring>

namespace pv {

RemapRequestAttributes::RemapRequestAttributes(MemoryAttributes* attributes, uint64_t address, uint32_t port,
                                               bool read)
    : initialAttributes(attributes != nullptr ? *attributes : MemoryAttributes()),
      address(address),
      port(port),
      isRead(read ? 1 : 0),
      targetPage(address & ~0xFFFull),
      currentAttributes(attributes)
{
}

RemapRequest::~RemapRequest() = default;

void RemapRequest::addRemapDecisionGroup(RemapDecisionGroup* group)
{
    decisionGroups.push_back(decision_group_entry_t{group, group->currentToken()});
}

void RemapRequest::registerDecisions(Channel<AccessRead>* channel)
{
    while (!decisionGroups.empty()) {
        decision_group_entry_t entry = decisionGroups.back();
        decisionGroups.pop_back();
        entry.group->registerDecision(channel, entry.token);
    }
}

void RemapRequest::registerDecisions(Channel<AccessWrite>* channel)
{
    while (!decisionGroups.empty()) {
        decision_group_entry_t entry = decisionGroups.back();
        decisionGroups.pop_back();
        entry.group->registerDecision(channel, entry.token);
    }
}

void RemapRequest::appendObserver(void* observer, uint64_t token)
{
    if (observerCount_ < 3 && observerOverflow_.empty())
        observerInline_[observerCount_++] = end_point_observer_and_token_t{observer, token};
    else
        observerOverflow_.push_back(end_point_observer_and_token_t{observer, token});
}

void RemapRequest::addEndPointObserver(EndPointObserver<AccessRead>* observer, uint64_t token)
{
    if (isRead)
        appendObserver(observer, token);
}

void RemapRequest::addEndPointObserver(EndPointObserver<AccessWrite>* observer, uint64_t token)
{
    if (!isRead)
        appendObserver(observer, token);
}

namespace {

// Zero read data, every beat done with RESET_OCCURRED. A payload without a data buffer keeps
// none; a beat wider than a page is not a data beat and nothing is written for it.
void completeBeatsOnReset(bus_access_t& access, bool isRead)
{
    if (access.beatCount == 0)
        return;
    const bool sized = access.beatLog2 >= 0 && access.beatLog2 <= 12;
    uint8_t* first = sized ? access.firstBeatData() : access.data;
    if (isRead && first != nullptr && sized)
        std::memset(first, 0, static_cast<size_t>(access.beatBytes()) * access.beatCount);
    // After the last beat the data pointer rests on the first beat again.
    access.data = first;
    access.beatsDone = access.beatCount;
    if (access.responses != nullptr)
        std::memset(access.responses, Tx_Result::RESET_OCCURRED, access.beatCount);
}

} // namespace

uint32_t RemapRequest::completeOnReset()
{
    void* transaction = getTransaction();
    // Both directions' requests begin with the address and the payload.
    bus_access_t* access =
        transaction != nullptr ? static_cast<DownstreamRequest<AccessRead>*>(transaction)->access : nullptr;
    if (access != nullptr) {
        const MemoryAttributes& attributes = isRead ? static_cast<DownstreamRequest<AccessRead>*>(transaction)->attributes()
                                                    : static_cast<DownstreamRequest<AccessWrite>*>(transaction)->attributes();
        if (isRead && attributes.payloadKind() == PayloadFarAtomic && access->userPayload != nullptr &&
            access->userPayload->payload != nullptr) {
            auto* atomic = static_cast<far_atomic::far_atomic_request_t*>(access->userPayload->payload);
            atomic->handled() = true;
            atomic->set_result(Tx_Result::ABORT);
            completeTransaction(Tx_Result::WONTPREFETCH);
            return PVBUSMAPPER_ABORT;
        }
        completeBeatsOnReset(*access, isRead != 0);
    }
    completeTransaction(Tx_Result::RESET_OCCURRED);
    return PVBUSMAPPER_ABORT;
}

void RemapRequest::clearEndPointObservers()
{
    observerCount_ = 0;
    std::vector<end_point_observer_and_token_t>().swap(observerOverflow_);
}

} // namespace pv
