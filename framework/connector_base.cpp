/*
 * Keeps a connector's bindings and tells the derived connector when they change. A bind or unbind
 * edits the connector's own list first and then calls an add or remove hook with the same binding;
 * default behaviours live in a separate list. Lists can change while being walked, so the old
 * vectors are parked in retired_ until the walk has ended.
 */
#include "framework/connector_base.h"

#include <algorithm>

namespace mn {

std::ostream& operator<<(std::ostream& out, const CallId& id) {
    out << static_cast<const void*>(id.source);
    if (id.isSpecial())
        return out << ":SPECIAL";
    return out << ":" << id.sequence;
}

// Removes one match only, so a binding added twice stays bound once.
bool BehaviourList::removeFirst(std::vector<Binding>& list, const Binding& b) {
    auto it = std::find(list.begin(), list.end(), b);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

void BehaviourList::append(const BehaviourList& other) {
    callId.insert(callId.end(), other.callId.begin(), other.callId.end());
    normal.insert(normal.end(), other.normal.begin(), other.normal.end());
}

// Moving a vector hands over its storage, so the elements a walk is reading stay where they are in
// retired_ while the list is refilled. Without walkers the vectors are cleared in place and keep
// their capacity.
void BehaviourList::clearForRebuild() {
    if (walkers_ > 0) {
        retired_.push_back(std::move(callId));
        retired_.push_back(std::move(normal));
        callId = std::vector<Binding>();
        normal = std::vector<Binding>();
        return;
    }
    callId.clear();
    normal.clear();
}

// Unlike clearForRebuild this keeps the contents: the list carries on with copies, and the walk
// keeps the original elements. It must run before the edit, as setDefaultBehaviour does.
void BehaviourList::detachForChange() {
    if (walkers_ == 0)
        return;
    std::vector<Binding> c = callId, n = normal;
    retired_.push_back(std::move(callId));
    retired_.push_back(std::move(normal));
    callId = std::move(c);
    normal = std::move(n);
}

void BehaviourList::walkEnded() {
    retired_.clear();
    if (onIdle_ != nullptr) {
        // Copied out and cleared first, so the callback runs once and no member is touched after
        // it returns.
        void (*onIdle)(void*) = onIdle_;
        onIdle_ = nullptr;
        onIdle(idleOwner_); // may delete the owner of this list
    }
}

ConnectorBase::ConnectorBase()
    : activeBehaviourList_(nullptr), inCall_(0), currentCallId_{this, 1}, nextCallId_{this, 2} {}

ConnectorBase::~ConnectorBase() {
    for (OwnedBinder* b : ownedBinders_)
        delete b;
}

void ConnectorBase::bindBehaviour(const Binding& binding) {
    localBindings_.appendNormal(binding);
    addNormalBinding(binding);
}

void ConnectorBase::bindCallIdBehaviour(const Binding& binding) {
    localBindings_.appendCallId(binding);
    addCallIdBinding(binding);
}

void ConnectorBase::unbindBehaviour(const Binding& binding) {
    BehaviourList::removeFirst(localBindings_.normal, binding);
    removeNormalBinding(binding);
}

void ConnectorBase::unbindCallIdBehaviour(const Binding& binding) {
    BehaviourList::removeFirst(localBindings_.callId, binding);
    removeCallIdBinding(binding);
}

void ConnectorBase::refreshAfterDefaultChange() {
    activeBehaviourList_ = getActiveBehaviourList();
    // Dispatch is reset only when no active behaviour exists; otherwise a changed default leaves
    // it alone.
    if (activeBehaviourList_ == nullptr || activeBehaviourList_->empty())
        resetDispatch();
}

void ConnectorBase::setDefaultBehaviour(const Binding& binding) {
    defaultBindings_.detachForChange();
    defaultBindings_.appendNormal(binding);
    refreshAfterDefaultChange();
}

void ConnectorBase::removeDefaultBehaviour(const Binding& binding) {
    defaultBindings_.detachForChange();
    BehaviourList::removeFirst(defaultBindings_.normal, binding);
    refreshAfterDefaultChange();
}

// Takes ownership: the binder is deleted by unbindOwnedBinder or the destructor.
void ConnectorBase::bindOwnedBinder(OwnedBinder* binder) {
    ownedBinders_.push_back(binder);
    Binding b = binder->binding();
    localBindings_.appendNormal(b);
    addNormalBinding(b);
}

bool ConnectorBase::unbindOwnedBinder(const OwnedBinder& binder) {
    // Matched with equals, not by address, so the caller can pass a temporary that describes the
    // binder.
    auto it = std::find_if(ownedBinders_.begin(), ownedBinders_.end(),
                           [&](OwnedBinder* owned) { return owned->equals(binder); });
    if (it == ownedBinders_.end())
        return false;
    OwnedBinder* owned = *it;
    Binding b = owned->binding();
    BehaviourList::removeFirst(localBindings_.normal, b);
    // The binding leaves both lists before the binder behind it is deleted.
    removeNormalBinding(b);
    ownedBinders_.erase(it);
    delete owned;
    return true;
}

void ConnectorBase::bindBehaviourWithIndex(IndexBinder* binder) { bindOwnedBinder(binder); }

void ConnectorBase::unbindBehaviourWithIndex(const IndexBinder& binder) { unbindOwnedBinder(binder); }

bool ConnectorBase::isUnbound() {
    // Asking also refreshes the cached activeBehaviourList_.
    activeBehaviourList_ = getActiveBehaviourList();
    bool activeEmpty = activeBehaviourList_ == nullptr || activeBehaviourList_->empty();
    return activeEmpty && defaultBindings_.empty();
}

} // namespace mn
