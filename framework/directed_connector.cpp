#include "framework/directed_connector.h"

#include <iostream>

namespace mn {

DirectedConnectorBase::DirectedConnectorBase(int32_t kind)
    : kind_(kind), local_(0), activeValid_(1), building_(0) {}

DirectedConnectorBase::~DirectedConnectorBase() {
    bool mayHaveContributed = !activeValid_ || !activeList_.empty();
    // Invalidation running round a cycle must stop here: the typed part is already gone.
    activeValid_ = 0;
    unlinkEverything(mayHaveContributed);
}

bool DirectedConnectorBase::canConnectTo(const Connectable* peer) const {
    if (peer == nullptr)
        return false;
    const DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    return d != nullptr && isSameConnectableType(*this, *peer) && d->kind_ == kind_;
}

void DirectedConnectorBase::invalidateAfterLinkChange(DirectedConnectorBase* peer) {
    if (kind_ == kSlaveBehaviour)
        invalidateUnlessLocal();
    else
        peer->invalidateUnlessLocal();
}

bool DirectedConnectorBase::connectTo(Connectable* peer) {
    if (!canConnectTo(peer))
        return false;
    DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    auto mine = connectedTo_.insert(connectedTo_.end(), Link{d, {}});
    auto theirs = d->connectedFrom_.insert(d->connectedFrom_.end(), Link{this, mine});
    mine->counterpart = theirs;
    invalidateAfterLinkChange(d);
    return true;
}

bool DirectedConnectorBase::disconnectFrom(Connectable* peer) {
    if (peer == nullptr)
        return false;
    DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    if (d == nullptr)
        return false;
    for (auto it = connectedTo_.begin(); it != connectedTo_.end();) {
        if (it->peer == d) {
            d->connectedFrom_.erase(it->counterpart);
            it = connectedTo_.erase(it);
        } else {
            ++it;
        }
    }
    if (!(activeValid_ && activeList_.empty()))
        invalidateAfterLinkChange(d);
    return true;
}

void DirectedConnectorBase::unlinkEverything(bool mayHaveContributed) {
    for (Link& link : connectedFrom_) {
        DirectedConnectorBase* peer = link.peer;
        peer->connectedTo_.erase(link.counterpart);
        if (kind_ == kSlaveBehaviour && mayHaveContributed && peer != this)
            peer->invalidateUnlessLocal();
    }
    for (Link& link : connectedTo_) {
        DirectedConnectorBase* peer = link.peer;
        peer->connectedFrom_.erase(link.counterpart);
        if (kind_ == kMasterBehaviour && mayHaveContributed && peer != this)
            peer->invalidateUnlessLocal();
    }
    connectedFrom_.clear();
    connectedTo_.clear();
}

void DirectedConnectorBase::disconnectAll() {
    bool mayHaveContributed = !activeValid_ || !activeList_.empty();
    unlinkEverything(mayHaveContributed);
    invalidateUnlessLocal();
}

void DirectedConnectorBase::addNormalBinding(const Binding& binding) {
    ownBindings_.appendNormal(binding);
    invalidateActiveList();
}

void DirectedConnectorBase::removeNormalBinding(const Binding& binding) {
    BehaviourList::removeFirst(ownBindings_.normal, binding);
    invalidateActiveList();
}

void DirectedConnectorBase::addCallIdBinding(const Binding& binding) {
    ownBindings_.appendCallId(binding);
    invalidateActiveList();
}

void DirectedConnectorBase::removeCallIdBinding(const Binding& binding) {
    BehaviourList::removeFirst(ownBindings_.callId, binding);
    invalidateActiveList();
}

void DirectedConnectorBase::setLocal(bool local) {
    local_ = local ? 1 : 0;
    invalidateActiveList();
}

void DirectedConnectorBase::invalidateUnlessLocal() {
    if (!local_)
        invalidateActiveList();
}

void DirectedConnectorBase::invalidateActiveList() {
    if (!activeValid_)
        return; // whatever depends on an invalid list is invalid already
    activeValid_ = 0;
    for (Link& link : dependants())
        if (!link.peer->local_)
            link.peer->invalidateActiveList();
    resetDispatch();
}

void DirectedConnectorBase::reportCycle() {
    std::cout << "*** ERROR: the connections of behaviour '" << getName()
              << "' form a cycle through " << getFullName()
              << "; the connection that closes the cycle is ignored." << std::endl;
    std::cout << "----- detailed dump of the connector in the cycle -----" << std::endl;
    dump();
    std::cout << "----- end detailed dump of the connector in the cycle -----" << std::endl;
}

void DirectedConnectorBase::rebuildActiveList() {
    activeList_.clearForRebuild();
    activeList_.append(ownBindings_);
    if (local_)
        return;
    building_ = 1;
    for (Link& link : providers()) {
        DirectedConnectorBase* provider = link.peer;
        if (provider->building_) {
            provider->reportCycle();
            continue;
        }
        const BehaviourList* theirs = provider->getActiveBehaviourList();
        activeList_.append(*theirs);
    }
    building_ = 0;
}

BehaviourList* DirectedConnectorBase::getActiveBehaviourList() {
    if (activeValid_)
        return &activeList_;
    rebuildActiveList();
    activeValid_ = 1;
    return &activeList_;
}

void DirectedConnectorBase::dump() {
    std::cout << (kind_ == kMasterBehaviour ? "MasterConnector: " : "SlaveConnector:  ")
              << getFullName() << "(" << static_cast<const void*>(this) << "), "
              << (local_ ? "local" : "not local") << ", connected to " << connectedTo_.size()
              << " slaves";
    if (!connectedTo_.empty()) {
        std::cout << ": " << std::endl;
        for (Link& link : connectedTo_)
            std::cout << "    " << link.peer->getFullName() << std::endl;
    } else {
        std::cout << std::endl;
    }
    std::cout << "  connected from " << connectedFrom_.size() << " masters";
    if (!connectedFrom_.empty()) {
        std::cout << ": " << std::endl;
        for (Link& link : connectedFrom_)
            std::cout << "    " << link.peer->getFullName() << std::endl;
    } else {
        std::cout << std::endl;
    }
    std::cout << "Active behaviour list @" << static_cast<const void*>(activeBehaviourList_) << ": ";
    if (activeBehaviourList_ != nullptr) {
        std::cout << activeBehaviourList_->normal.size() << " normal behaviours" << std::endl;
        std::cout << activeBehaviourList_->callId.size() << " call id behaviours" << std::endl;
    } else {
        std::cout << "0 behaviours" << std::endl;
    }
    std::cout << ownBindings_.normal.size() << " normal precall bindings" << std::endl;
    std::cout << ownBindings_.callId.size() << " call id precall bindings" << std::endl;
}

} // namespace mn
