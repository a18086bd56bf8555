#ifndef FRAMEWORK_CONNECT_CONNECTOR_BASE_H
#define FRAMEWORK_CONNECT_CONNECTOR_BASE_H

#include "framework/support/inline_vector.h"
#include "framework/connect/node.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace mn {

class ConnectorBase;

// The identity of one broadcast call.
struct CallId {
    const ConnectorBase* source = nullptr;
    uint64_t sequence = 0;

    static constexpr uint64_t kSpecial = ~0ull;
    bool isSpecial() const { return sequence == kSpecial; }
    bool operator==(const CallId& o) const { return source == o.source && sequence == o.sequence; }
    bool operator!=(const CallId& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const CallId& id);

using GenericFunction = void (*)();

// One implementation bound to a connector: function(context, [CallId*,] arguments...).
struct Binding {
    void* context = nullptr;
    GenericFunction function = nullptr;

    template <typename F>
    static Binding make(void* context, F* function) {
        return Binding{context, reinterpret_cast<GenericFunction>(function)};
    }
    bool operator==(const Binding& o) const { return context == o.context && function == o.function; }
    bool operator!=(const Binding& o) const { return !(*this == o); }
};

// Bindings in the order they were appended. Most lists hold a single binding, kept inline.
using BindingVector = InlineVector<Binding, 1>;

// Call-id behaviours and normal behaviours, each in the order they were appended.
//
// A broadcast walks the vectors by pointer. While a walk is in progress a rebuild must not free
// the storage under it, so rebuilds then retire the old storage until the last walk ends. The
// inline storage holds one binding, which a walk reads before it makes that binding's call, so
// changing it in place during the call is safe too.
class BehaviourList {
public:
    BehaviourList() = default;
    BehaviourList(const BehaviourList&) = delete;
    BehaviourList& operator=(const BehaviourList&) = delete;

    BindingVector callId;
    BindingVector normal;

    bool empty() const { return callId.empty() && normal.empty(); }
    void appendNormal(const Binding& b) {
        detachForChange();
        normal.push_back(b);
    }
    void appendCallId(const Binding& b) {
        detachForChange();
        callId.push_back(b);
    }
    // Removes the first equal entry; false when there is none.
    bool removeFirstNormal(const Binding& b) {
        detachForChange();
        return removeFirst(normal, b);
    }
    bool removeFirstCallId(const Binding& b) {
        detachForChange();
        return removeFirst(callId, b);
    }
    void append(const BehaviourList& other);
    // Empties both lists; storage being walked is kept alive until the walk ends.
    void clearForRebuild();
    // Call before changing entries in place: storage being walked is swapped for a copy.
    void detachForChange() {
        if (walkers_ > 0)
            detachSlow();
    }

    // Walk bookkeeping (see class comment). onIdle runs when the last walk ends.
    void beginWalk() { ++walkers_; }
    void endWalk() {
        if (--walkers_ == 0 && deferred_ != nullptr)
            walkEnded();
    }
    bool walking() const { return walkers_ > 0; }
    void setOnIdle(void (*onIdle)(void*), void* owner);

private:
    struct Deferred {
        std::vector<BindingVector> retired;
        void (*onIdle)(void*) = nullptr;
        void* owner = nullptr;
    };

    static bool removeFirst(BindingVector& list, const Binding& b);
    void detachSlow();
    void walkEnded();
    Deferred& deferred();

    int walkers_ = 0;
    std::unique_ptr<Deferred> deferred_; // only while a walk needs storage kept alive
};

// A binding record owned by the connector it is bound to (index binders, runtime member
// binders). Equal binders describe the same target.
class OwnedBinder {
public:
    virtual ~OwnedBinder() = default;
    virtual Binding binding() const = 0;
    virtual bool equals(const OwnedBinder& other) const = 0;

private:
    friend class ConnectorBase;
    OwnedBinder* nextOwned_ = nullptr; // the connector's next owned binder, in binding order
};

// An owned binder that calls a member function with a fixed integer in front of the arguments.
class IndexBinder : public OwnedBinder {
public:
    explicit IndexBinder(int32_t index) : index(index) {}
    int32_t index;
};

// What every connector has, whatever its direction and signature.
class ConnectorBase : public Connectable {
public:
    ConnectorBase();
    ~ConnectorBase() override;
    ConnectorBase(const ConnectorBase&) = delete;
    ConnectorBase& operator=(const ConnectorBase&) = delete;

    // Notifications to the direction part.
    virtual void addNormalBinding(const Binding& binding) = 0;
    virtual void removeNormalBinding(const Binding& binding) = 0;
    virtual void addCallIdBinding(const Binding& binding) = 0;
    virtual void removeCallIdBinding(const Binding& binding) = 0;
    // The typed connector forgets its resolved call path.
    virtual void resetDispatch() = 0;
    void resetToUndefined() { resetDispatch(); }
    // The list a call of this connector reaches, rebuilt first when stale.
    virtual BehaviourList* getActiveBehaviourList() = 0;

    void bindBehaviour(const Binding& binding);
    void bindCallIdBehaviour(const Binding& binding);
    void unbindBehaviour(const Binding& binding);
    void unbindCallIdBehaviour(const Binding& binding);
    void setDefaultBehaviour(const Binding& binding);
    void removeDefaultBehaviour(const Binding& binding);
    // Takes ownership of the binder.
    void bindBehaviourWithIndex(IndexBinder* binder);
    // Removes (and deletes) the first owned binder equal to the given one; the argument stays
    // the caller's.
    void unbindBehaviourWithIndex(const IndexBinder& binder);
    void bindOwnedBinder(OwnedBinder* binder);
    bool unbindOwnedBinder(const OwnedBinder& binder);
    // True when a call would reach the undefined-behaviour handler.
    bool isUnbound();

    const BehaviourList& localBindings() const { return localBindings_; }
    const BehaviourList& defaultBindings() const { return *defaultList(); }
    BehaviourList* cachedActiveBehaviourList() const { return activeBehaviourList_; }
    bool inCall() const { return inCall_ != 0; }
    // The call id of the next call-id broadcast, and the one after it.
    CallId currentCallId() const { return CallId{this, currentSequence()}; }
    CallId nextCallId() const { return CallId{this, currentSequence() + 1}; }

protected:
    // Takes the current call id for a broadcast and advances the sequence.
    CallId takeCallId() { return CallId{this, extras().sequence++}; }
    // Default bindings; the shared empty list while none was ever set.
    BehaviourList* defaultList() const {
        return extras_ != nullptr ? &extras_->defaults : &emptyList();
    }
    static BehaviourList& emptyList();

    // First, so it shares the padding at the end of the connectable part.
    unsigned char inCall_;
    BehaviourList* activeBehaviourList_;
    BehaviourList localBindings_;

private:
    // What few connectors need: default bindings and the call ids of call-id broadcasts.
    // Made on first use and kept until the connector goes.
    struct Extras {
        BehaviourList defaults;
        // The current call id is (this, sequence); the next one always trails it by one.
        uint64_t sequence = 1;
    };
    Extras& extras() {
        if (extras_ == nullptr)
            extras_ = new Extras();
        return *extras_;
    }
    uint64_t currentSequence() const { return extras_ != nullptr ? extras_->sequence : 1; }

    void refreshAfterDefaultChange();

    OwnedBinder* ownedBinders_; // owned, chained through the binders in binding order
    Extras* extras_;            // owned; null until needed
};

} // namespace mn

#endif
