/*
 * Lets peers connected to each other, directly or through others, share one list made of their
 * local bindings. Connections are recorded at both ends, and the group holding the shared list is
 * built on the first request by walking them. A change of peers or bindings dissolves the whole
 * group, and the next request builds a new one from the peers then connected.
 */
#include "framework/connect/peer_connector.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace mn {

void PeerGroup::addMember(PeerConnectorBase* c) {
    members.push_back(c);
    activeListValid = false;
}

void PeerGroup::removeMember(PeerConnectorBase* c) {
    members.erase(std::remove(members.begin(), members.end(), c), members.end());
    activeListValid = false;
}

// Merges the members' local bindings, not their active lists, in the order the members joined.
BehaviourList* PeerGroup::getActiveBehaviourList() {
    if (!activeListValid) {
        activeList.clearForRebuild();
        for (PeerConnectorBase* m : members)
            activeList.append(m->localBindings());
        activeListValid = true;
    }
    return &activeList;
}

PeerConnectorBase::PeerConnectorBase() : group_(nullptr) {}

PeerConnectorBase::~PeerConnectorBase() {
    // The typed connectors disconnect first; this only catches a group left behind.
    if (group_ != nullptr)
        group_->removeMember(this);
}

void PeerConnectorBase::removeAll(PeerList& list, PeerConnectorBase* c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

// Dissolving resets the dispatch of each member, this one included; without a group only this
// connector has anything to reset.
void PeerConnectorBase::invalidate() {
    if (group_ != nullptr)
        dissolvePeerGroup(group_);
    else
        resetDispatch();
}

bool PeerConnectorBase::canConnectTo(const Connectable* peer) const {
    return peer != nullptr && peer->asPeerConnectorBase() != nullptr &&
           isSameConnectableType(*this, *peer);
}

bool PeerConnectorBase::connectTo(Connectable* peer) {
    if (!canConnectTo(peer))
        return false;
    PeerConnectorBase* p = peer->asPeerConnectorBase();
    addPeer(p);
    p->addPeer(this);
    return true;
}

bool PeerConnectorBase::connectToFirst(Connectable* peer) {
    if (!canConnectTo(peer))
        return false;
    PeerConnectorBase* p = peer->asPeerConnectorBase();
    // Dissolves the old group before the peer list changes. Only this end puts the peer in front;
    // the other end appends.
    invalidate();
    peers_.insert(peers_.begin(), p);
    p->addPeer(this);
    return true;
}

// Removes each entry for the peer at both ends, so two connects are undone by one call. Returns
// true even if the two were not connected.
bool PeerConnectorBase::disconnectFrom(Connectable* peer) {
    if (peer == nullptr)
        return false;
    PeerConnectorBase* p = peer->asPeerConnectorBase();
    if (p == nullptr)
        return false;
    invalidate();
    removeAll(peers_, p);
    p->invalidate();
    removeAll(p->peers_, this);
    return true;
}

void PeerConnectorBase::disconnectAll() {
    invalidate();
    // Empties peers_ first, so the loop walks a private copy. A peer listed twice is visited
    // twice, and the second visit finds nothing to remove.
    PeerList former;
    former.swap(peers_);
    for (PeerConnectorBase* p : former) {
        if (p == this)
            continue;
        p->invalidate();
        removeAll(p->peers_, this);
    }
}

void PeerConnectorBase::addNormalBinding(const Binding&) { invalidate(); }
void PeerConnectorBase::removeNormalBinding(const Binding&) { invalidate(); }
void PeerConnectorBase::addCallIdBinding(const Binding&) { invalidate(); }
void PeerConnectorBase::removeCallIdBinding(const Binding&) { invalidate(); }

void PeerConnectorBase::addPeer(PeerConnectorBase* peer) {
    invalidate();
    peers_.push_back(peer);
}

// Changes this end only; the peer's entry for this connector stays until the caller removes it
// there.
void PeerConnectorBase::removePeer(PeerConnectorBase* peer) {
    invalidate();
    removeAll(peers_, peer);
}

void PeerConnectorBase::removeAllPeers() {
    for (PeerConnectorBase* p : peers_) {
        // A connector can be its own peer, and removing that entry here would alter the list being
        // walked.
        if (p == this)
            continue;
        p->invalidate();
        removeAll(p->peers_, this);
    }
    peers_.clear();
}

void PeerConnectorBase::joinPeerGroup(PeerGroup* group) {
    // Depth first over the peer lists, as a recursive join would go, without deep recursion.
    std::vector<std::pair<PeerConnectorBase*, size_t>> stack;
    // A matching group_ marks a connector as visited, which ends the walk on cycles and repeated
    // peers. If A lists B, C and B lists A, D, the members join as A, B, D, C.
    auto join = [&](PeerConnectorBase* c) {
        if (c->group_ == group)
            return;
        group->addMember(c);
        c->group_ = group;
        stack.emplace_back(c, 0);
    };
    join(this);
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second >= top.first->peers_.size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced and the peer copied out before join, because emplace_back may move
        // the stack and leave top dangling.
        PeerConnectorBase* next = top.first->peers_[top.second++];
        join(next);
    }
}

void PeerConnectorBase::createPeerGroup() { joinPeerGroup(new PeerGroup()); }

// The peer connections stay, and the remaining members keep the group, whose list is merged again
// on the next request.
void PeerConnectorBase::leavePeerGroup() {
    if (group_ == nullptr)
        return;
    group_->removeMember(this);
    group_ = nullptr;
    resetDispatch();
}

namespace {
void deletePeerGroup(void* group) { delete static_cast<PeerGroup*>(group); }
} // namespace

void PeerConnectorBase::dissolvePeerGroup(PeerGroup* group) {
    std::vector<PeerConnectorBase*> members;
    // Takes the members out first, so the group is already empty if its deletion has to wait.
    members.swap(group->members);
    for (PeerConnectorBase* m : members) {
        if (m->group_ == group) {
            // Cleared before the reset, so a later request builds a new group instead of finding
            // this one.
            m->group_ = nullptr;
            m->resetDispatch();
        }
    }
    // A broadcast still walking the group's list frees it when it ends.
    if (group->activeList.walking())
        group->activeList.setOnIdle(&deletePeerGroup, group);
    else
        delete group;
}

// The list belongs to the group, so the pointer is good only until the next change dissolves it.
BehaviourList* PeerConnectorBase::getActiveBehaviourList() {
    if (group_ == nullptr)
        createPeerGroup();
    return group_->getActiveBehaviourList();
}

void PeerConnectorBase::dump() {
    std::cout << "PeerConnector: " << getFullName() << "(" << static_cast<const void*>(this)
              << "), connected to " << peers_.size() << " peers";
    if (!peers_.empty()) {
        std::cout << ": " << std::endl;
        for (PeerConnectorBase* p : peers_)
            std::cout << "    " << p->getFullName() << std::endl;
    } else {
        std::cout << std::endl;
    }
    // Shows a group only if one exists; dumping does not build it.
    if (group_ != nullptr) {
        std::cout << "  Peer Group @" << static_cast<const void*>(group_) << std::endl;
        for (PeerConnectorBase* m : group_->members)
            std::cout << "    " << m->getFullName() << std::endl;
    }
    if (activeBehaviourList_ != nullptr)
        std::cout << "  Active behaviour list: " << static_cast<const void*>(activeBehaviourList_)
                  << " (" << activeBehaviourList_->normal.size() << " normal behaviours and "
                  << activeBehaviourList_->callId.size() << " call id behaviours)";
    else
        std::cout << "  NULL active behaviour list";
    std::cout << std::endl;
    std::cout << "  " << localBindings_.normal.size() << " normal local bindings" << std::endl;
    std::cout << "  " << localBindings_.callId.size() << " call id local bindings" << std::endl;
    std::cout << "  " << defaultList()->normal.size() << " default bindings" << std::endl;
}

} // namespace mn
