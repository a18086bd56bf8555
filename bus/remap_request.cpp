#include "bus/remap_request.h"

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

void RemapRequest::clearEndPointObservers()
{
    observerCount_ = 0;
    std::vector<end_point_observer_and_token_t>().swap(observerOverflow_);
}

} // namespace pv
