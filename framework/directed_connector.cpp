/*
 * Links connectors into a graph and works out on demand which behaviours each one reaches. A link
 * is stored at both ends, in connectedTo_ of one and connectedFrom_ of the other, and each entry
 * holds an iterator to its counterpart so that either end can remove both. Changes to links or
 * bindings only mark active lists invalid, spreading through the dependants; the next
 * getActiveBehaviourList call rebuilds by pulling from the providers. A local connector uses its
 * own bindings alone and is left out of that spread.
 */
#include "framework/directed_connector.h"

#include <iostream>

namespace mn {

// Starts valid: with no links, the connector's own bindings are the whole active list.
DirectedConnectorBase::DirectedConnectorBase(int32_t kind)
    : kind_(kind), local_(0), activePtr_(&localBindings_), activeValid_(1), building_(0) {}

DirectedConnectorBase::~DirectedConnectorBase() {
    // Invalidation running round a cycle must stop here: the typed part is already gone.
    activeValid_ = 0;
    unlinkEverything();
}

bool DirectedConnectorBase::canConnectTo(const Connectable* peer) const {
    if (peer == nullptr)
        return false;
    const DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    return d != nullptr && isSameConnectableType(*this, *peer) && d->kind_ == kind_;
}

// The side that takes behaviours from the other is the one invalidated: for the slave kind that is
// the connecting side, otherwise the peer.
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
    // Each entry needs the other's iterator, so the first goes in with an empty counterpart that
    // is filled in once the second exists. Connecting the same pair twice makes two links, and
    // disconnectFrom removes both.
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
    // Always invalidated: a dependant may hold this side's list itself, even an empty one.
    invalidateAfterLinkChange(d);
    // True says that the peer is a directed connector, even if no link to it was found.
    return true;
}

// Own entries stay in place until both loops are done, and only the peers' counterparts are erased
// on the way. A connector linked to itself loses its connectedTo_ entry in the first loop, so the
// second never meets it.
void DirectedConnectorBase::unlinkEverything() {
    for (Link& link : connectedFrom_) {
        DirectedConnectorBase* peer = link.peer;
        peer->connectedTo_.erase(link.counterpart);
        if (kind_ == kSlaveBehaviour && peer != this)
            peer->invalidateUnlessLocal();
    }
    for (Link& link : connectedTo_) {
        DirectedConnectorBase* peer = link.peer;
        peer->connectedFrom_.erase(link.counterpart);
        if (kind_ == kMasterBehaviour && peer != this)
            peer->invalidateUnlessLocal();
    }
    connectedFrom_.clear();
    connectedTo_.clear();
}

void DirectedConnectorBase::disconnectAll() {
    unlinkEverything();
    // This side may have been pulling from the providers just unlinked, so its own list is stale
    // too.
    invalidateUnlessLocal();
}

// The connector base has already changed the local bindings, which are this part's own.
void DirectedConnectorBase::addNormalBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::removeNormalBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::addCallIdBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::removeCallIdBinding(const Binding&) { invalidateActiveList(); }

void DirectedConnectorBase::setLocal(bool local) {
    local_ = local ? 1 : 0;
    // Invalidated whatever the new setting, because the flag itself decides whether providers
    // count.
    invalidateActiveList();
}

void DirectedConnectorBase::invalidateUnlessLocal() {
    if (!local_)
        invalidateActiveList();
}

void DirectedConnectorBase::invalidateActiveList() {
    if (!activeValid_)
        return; // whatever depends on an invalid list is invalid already
    // Cleared before the recursion, which is what ends it on a cycle: if A and B depend on each
    // other, A clears its flag and calls B, B clears its own and calls A, and A returns at the
    // check above.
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

const BehaviourList* DirectedConnectorBase::providerList(DirectedConnectorBase* provider) {
    // A provider that is still building asked for this list itself, directly or through others, so
    // the links form a cycle. The null result makes the caller leave that provider out.
    if (provider->building_) {
        provider->reportCycle();
        return nullptr;
    }
    return provider->getActiveBehaviourList();
}

// Chooses among three results: the own bindings, a provider's list shared by pointer, or a merged
// copy. With A taking from B and B from C, and only C having bindings, both A and B end up
// pointing at C's list. Such shared pointers are why a change in C has to invalidate everything
// that depends on it.
void DirectedConnectorBase::rebuildActiveList() {
    LinkList& from = providers();
    if (local_ || from.empty()) {
        activePtr_ = &localBindings_;
        return;
    }
    building_ = 1;
    if (localBindings_.empty() && from.size() == 1) {
        // Pass-through: share the provider's list, so chains cost nothing to resolve.
        const BehaviourList* theirs = providerList(from.front().peer);
        activePtr_ = theirs != nullptr ? const_cast<BehaviourList*>(theirs) : &localBindings_;
        building_ = 0;
        return;
    }
    // Created at the first merge, so connectors that never merge hold no list of their own.
    if (!activeList_)
        activeList_.reset(new BehaviourList());
    activeList_->clearForRebuild();
    // Own bindings come first, then each provider's in link order: two own normal bindings and
    // providers with three and one give six, in that order.
    activeList_->append(localBindings_);
    for (Link& link : from)
        if (const BehaviourList* theirs = providerList(link.peer))
            activeList_->append(*theirs);
    activePtr_ = activeList_.get();
    building_ = 0;
}

BehaviourList* DirectedConnectorBase::getActiveBehaviourList() {
    if (activeValid_)
        return activePtr_;
    rebuildActiveList();
    // Set only after the rebuild; until the next invalidation, calls return the stored pointer.
    activeValid_ = 1;
    return activePtr_;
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
    // Prints the list last cached instead of asking for the active one, so a dump made by
    // reportCycle in the middle of a rebuild starts no further rebuild.
    std::cout << "Active behaviour list @" << static_cast<const void*>(activeBehaviourList_) << ": ";
    if (activeBehaviourList_ != nullptr) {
        std::cout << activeBehaviourList_->normal.size() << " normal behaviours" << std::endl;
        std::cout << activeBehaviourList_->callId.size() << " call id behaviours" << std::endl;
    } else {
        std::cout << "0 behaviours" << std::endl;
    }
    std::cout << localBindings_.normal.size() << " normal precall bindings" << std::endl;
    std::cout << localBindings_.callId.size() << " call id precall bindings" << std::endl;
}

} // namespace mn
