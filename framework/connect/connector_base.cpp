#include "framework/connect/connector_base.h"

#include <algorithm>

namespace mn {

std::ostream& operator<<(std::ostream& out, const CallId& id) {
    out << static_cast<const void*>(id.source);
    if (id.isSpecial())
        return out << ":SPECIAL";
    return out << ":" << id.sequence;
}

bool BehaviourList::removeFirst(BindingVector& list, const Binding& b) {
    auto it = std::find(list.begin(), list.end(), b);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

void BehaviourList::append(const BehaviourList& other) {
    detachForChange();
    callId.append(other.callId.begin(), other.callId.end());
    normal.append(other.normal.begin(), other.normal.end());
}

BehaviourList::Deferred& BehaviourList::deferred() {
    if (!deferred_)
        deferred_.reset(new Deferred());
    return *deferred_;
}

void BehaviourList::clearForRebuild() {
    if (walkers_ > 0) {
        Deferred& d = deferred();
        d.retired.push_back(std::move(callId));
        d.retired.push_back(std::move(normal));
        callId = BindingVector();
        normal = BindingVector();
        return;
    }
    callId.clear();
    normal.clear();
}

void BehaviourList::detachSlow() {
    Deferred& d = deferred();
    BindingVector c = callId, n = normal;
    d.retired.push_back(std::move(callId));
    d.retired.push_back(std::move(normal));
    callId = std::move(c);
    normal = std::move(n);
}

void BehaviourList::setOnIdle(void (*onIdle)(void*), void* owner) {
    Deferred& d = deferred();
    d.onIdle = onIdle;
    d.owner = owner;
}

void BehaviourList::walkEnded() {
    std::unique_ptr<Deferred> d(std::move(deferred_));
    if (d->onIdle != nullptr)
        d->onIdle(d->owner); // may delete the owner of this list
}

ConnectorBase::ConnectorBase()
    : inCall_(0), activeBehaviourList_(nullptr), ownedBinders_(nullptr), extras_(nullptr) {}

BehaviourList& ConnectorBase::emptyList() {
    static BehaviourList empty; // never changed
    return empty;
}

ConnectorBase::~ConnectorBase() {
    while (OwnedBinder* b = ownedBinders_) {
        ownedBinders_ = b->nextOwned_;
        delete b;
    }
    delete extras_;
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
    localBindings_.removeFirstNormal(binding);
    removeNormalBinding(binding);
}

void ConnectorBase::unbindCallIdBehaviour(const Binding& binding) {
    localBindings_.removeFirstCallId(binding);
    removeCallIdBinding(binding);
}

void ConnectorBase::refreshAfterDefaultChange() {
    // Nothing resolved yet (the dispatch is the resolver): the next call sees the defaults.
    if (activeBehaviourList_ == nullptr)
        return;
    activeBehaviourList_ = getActiveBehaviourList();
    if (activeBehaviourList_ == nullptr || activeBehaviourList_->empty())
        resetDispatch();
}

void ConnectorBase::setDefaultBehaviour(const Binding& binding) {
    extras().defaults.appendNormal(binding);
    refreshAfterDefaultChange();
}

void ConnectorBase::removeDefaultBehaviour(const Binding& binding) {
    if (extras_ != nullptr)
        extras_->defaults.removeFirstNormal(binding);
    refreshAfterDefaultChange();
}

void ConnectorBase::bindOwnedBinder(OwnedBinder* binder) {
    OwnedBinder** tail = &ownedBinders_;
    while (*tail != nullptr)
        tail = &(*tail)->nextOwned_;
    binder->nextOwned_ = nullptr;
    *tail = binder;
    Binding b = binder->binding();
    localBindings_.appendNormal(b);
    addNormalBinding(b);
}

bool ConnectorBase::unbindOwnedBinder(const OwnedBinder& binder) {
    OwnedBinder** link = &ownedBinders_;
    while (*link != nullptr && !(*link)->equals(binder))
        link = &(*link)->nextOwned_;
    OwnedBinder* owned = *link;
    if (owned == nullptr)
        return false;
    *link = owned->nextOwned_;
    Binding b = owned->binding();
    localBindings_.removeFirstNormal(b);
    removeNormalBinding(b);
    delete owned;
    return true;
}

void ConnectorBase::bindBehaviourWithIndex(IndexBinder* binder) { bindOwnedBinder(binder); }

void ConnectorBase::unbindBehaviourWithIndex(const IndexBinder& binder) { unbindOwnedBinder(binder); }

// A query only: the adapters ask it on every debugger call, from the server's threads and the
// simulation thread at once, so it leaves the dispatch's cached list to the dispatch.
bool ConnectorBase::isUnbound() {
    const BehaviourList* active = getActiveBehaviourList();
    bool activeEmpty = active == nullptr || active->empty();
    return activeEmpty && defaultList()->empty();
}

} // namespace mn
