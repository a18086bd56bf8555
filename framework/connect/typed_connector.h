#ifndef FRAMEWORK_CONNECT_TYPED_CONNECTOR_H
#define FRAMEWORK_CONNECT_TYPED_CONNECTOR_H

// Connectors with a fixed signature R(A...). A call goes through the dispatch target, a pair
// (context, function) chosen lazily on the first call after a change: with exactly one
// implementation bound, the target is that implementation itself.

#include "framework/connect/directed_connector.h"
#include "framework/connect/peer_connector.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace mn {

namespace detail {

// Marks a list as walked and the connector as in a call for the duration of a broadcast,
// also when an implementation throws.
class BroadcastScope {
public:
    BroadcastScope(BehaviourList* list, unsigned char& inCall)
        : list_(list), inCall_(inCall), previous_(inCall) {
        list_->beginWalk();
        inCall_ = 1;
    }
    ~BroadcastScope() {
        inCall_ = previous_;
        list_->endWalk();
    }

private:
    BehaviourList* list_;
    unsigned char& inCall_;
    unsigned char previous_;
};

void reportUndefinedBehaviour(Connectable& connector);

template <typename T>
struct MemberTraits;
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...)> {
    using Class = C;
};
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...) const> {
    using Class = const C;
};

// The call of one member. Its member is a parameter of the explicit (type, value) form: g++ 12
// gives a specialisation over a member of a class in an unnamed namespace external linkage when
// the member comes through an `auto` parameter, so two files' classes of the same name would share
// one call and one file's object would be read with the other's layout.
template <typename M, M Member, typename R, typename... A>
struct MemberCall {
    using Class = typename MemberTraits<M>::Class;
    static R call(void* context, A... args) {
        return (static_cast<Class*>(context)->*Member)(std::forward<A>(args)...);
    }
};

} // namespace detail

// Always expanded where they are used, so that each file takes its own call (see MemberCall).
#define KT_MEMBER_BINDER inline __attribute__((always_inline))

// Binder built from an object and a member function pointer known at compile time: two words,
// and equal for the same (object, member).
template <auto Member, typename R, typename... A>
struct MemberCallback {
    using Class = typename detail::MemberTraits<decltype(Member)>::Class;
    using Call = detail::MemberCall<decltype(Member), Member, R, A...>;
    static KT_MEMBER_BINDER Binding binding(Class* object) {
        return Binding::make(const_cast<void*>(static_cast<const void*>(object)), &Call::call);
    }
    // The same two words in any (context, function) record of the signature R(void*, A...),
    // such as a debug table's access slot.
    template <typename Holder>
    static KT_MEMBER_BINDER Holder holder(Class* object) {
        Holder h;
        h.context = const_cast<void*>(static_cast<const void*>(object));
        h.function = &Call::call;
        return h;
    }
};

// A member function pointer given at run time, held in a record that the connector owns.
template <typename C, typename M, typename R, typename... A>
class MemberBinder : public OwnedBinder {
public:
    MemberBinder(C* object, M member) : object_(object), member_(member) {}
    Binding binding() const override {
        return Binding::make(const_cast<MemberBinder*>(this), &call);
    }
    bool equals(const OwnedBinder& other) const override {
        auto* o = dynamic_cast<const MemberBinder*>(&other);
        return o != nullptr && o->object_ == object_ && o->member_ == member_;
    }
    static R call(void* context, A... args) {
        auto* self = static_cast<MemberBinder*>(context);
        return (self->object_->*(self->member_))(std::forward<A>(args)...);
    }

private:
    C* object_;
    M member_;
};

// Calls member(index, args...) on the object; the connector that takes it owns it.
template <typename C, typename M, typename R, typename... A>
class IndexBinderT : public IndexBinder {
public:
    IndexBinderT(int32_t index, C* object, M member)
        : IndexBinder(index), object(object), member(member) {}
    Binding binding() const override {
        return Binding::make(const_cast<IndexBinderT*>(this), &indexCall);
    }
    bool equals(const OwnedBinder& other) const override {
        auto* o = dynamic_cast<const IndexBinderT*>(&other);
        return o != nullptr && o->object == object && o->member == member && o->index == index;
    }
    static R indexCall(void* context, A... args) {
        auto* self = static_cast<IndexBinderT*>(context);
        return (self->object->*(self->member))(self->index, std::forward<A>(args)...);
    }

    C* object;
    M member;
};

// The signature part shared by directed and peer connectors of one signature.
template <typename R, typename... A>
class ConcreteConnectorBase : public virtual ConnectorBase {
public:
    using Function = R (*)(void*, A...);
    using CallIdFunction = R (*)(void*, CallId*, A...);

    ConcreteConnectorBase() : dispatchContext_(this), dispatchFunction_(&resolveAndDispatch) {}

    R operator()(A... args) { return dispatchFunction_(dispatchContext_, std::forward<A>(args)...); }

    void resetDispatch() override {
        activeBehaviourList_ = nullptr;
        dispatchContext_ = this;
        dispatchFunction_ = &resolveAndDispatch;
    }

    void* dispatchContext() const { return dispatchContext_; }
    void* dispatchObject() const { return dispatchContext_; }
    Function dispatchFunction() const { return dispatchFunction_; }

    using ConnectorBase::bindBehaviour;
    using ConnectorBase::setDefaultBehaviour;
    using ConnectorBase::unbindBehaviour;
    using ConnectorBase::removeDefaultBehaviour;
    using ConnectorBase::bindBehaviourWithIndex;
    using ConnectorBase::unbindBehaviourWithIndex;

    // Binders over member functions whose parameters and result are those of the behaviour.
    template <auto Member, typename T>
    KT_MEMBER_BINDER void bindBehaviour(T* object) {
        ConnectorBase::bindBehaviour(MemberCallback<Member, R, A...>::binding(object));
    }
    template <auto Member, typename T>
    KT_MEMBER_BINDER void unbindBehaviour(T* object) {
        ConnectorBase::unbindBehaviour(MemberCallback<Member, R, A...>::binding(object));
    }
    template <auto Member, typename T>
    KT_MEMBER_BINDER void setDefaultBehaviour(T* object) {
        ConnectorBase::setDefaultBehaviour(MemberCallback<Member, R, A...>::binding(object));
    }
    template <typename T, typename C>
    void bindBehaviour(T* object, R (C::*member)(A...)) {
        bindOwnedBinder(new MemberBinder<C, R (C::*)(A...), R, A...>(object, member));
    }
    template <typename T, typename C>
    void bindBehaviour(T* object, R (C::*member)(A...) const) {
        bindOwnedBinder(new MemberBinder<const C, R (C::*)(A...) const, R, A...>(object, member));
    }
    template <typename T, typename C>
    bool unbindBehaviour(T* object, R (C::*member)(A...)) {
        return unbindOwnedBinder(MemberBinder<C, R (C::*)(A...), R, A...>(object, member));
    }
    template <typename T, typename C>
    void bindBehaviourWithIndex(int32_t index, T* object, R (C::*member)(int32_t, A...)) {
        ConnectorBase::bindBehaviourWithIndex(
            new IndexBinderT<C, R (C::*)(int32_t, A...), R, A...>(index, object, member));
    }
    template <typename T, typename C>
    void unbindBehaviourWithIndex(int32_t index, T* object, R (C::*member)(int32_t, A...)) {
        ConnectorBase::unbindBehaviourWithIndex(
            IndexBinderT<C, R (C::*)(int32_t, A...), R, A...>(index, object, member));
    }
    // A plain function with the context first.
    void bindFunction(void* context, Function function) {
        ConnectorBase::bindBehaviour(Binding::make(context, function));
    }
    void bindCallIdFunction(void* context, CallIdFunction function) {
        ConnectorBase::bindCallIdBehaviour(Binding::make(context, function));
    }

protected:
    void* dispatchContext_;
    Function dispatchFunction_;

private:
    static R zero() {
        if constexpr (!std::is_void_v<R>)
            return R();
    }

    void resolve() {
        BehaviourList* list = getActiveBehaviourList();
        activeBehaviourList_ = list;
        const BehaviourList* examined;
        Function chosen;
        if (list == nullptr || list->empty()) {
            examined = defaultList();
            chosen = &broadcastDefaults;
        } else {
            examined = list;
            chosen = list->callId.empty() ? &broadcast : &broadcastWithCallIds;
        }
        void* context = this;
        if (examined->callId.empty()) {
            if (examined->normal.empty()) {
                chosen = &undefinedBehaviour;
            } else if (examined->normal.size() == 1) {
                context = examined->normal.front().context;
                chosen = reinterpret_cast<Function>(examined->normal.front().function);
            }
        }
        dispatchContext_ = context;
        dispatchFunction_ = chosen;
    }

    static R resolveAndDispatch(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        self->resolve();
        return self->dispatchFunction_(self->dispatchContext_, std::forward<A>(args)...);
    }

    // Every implementation receives the caller's values: arguments are passed as lvalues, so
    // by-value parameters are copied afresh for each.
    static R walkNormal(BehaviourList* list, A&... args) {
        const Binding* b = list->normal.data();
        const size_t n = list->normal.size();
        if constexpr (std::is_void_v<R>) {
            for (size_t i = 0; i < n; ++i)
                reinterpret_cast<Function>(b[i].function)(b[i].context, args...);
        } else {
            R result = R();
            for (size_t i = 0; i < n; ++i)
                result = reinterpret_cast<Function>(b[i].function)(b[i].context, args...);
            return result;
        }
    }

    static R broadcast(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        BehaviourList* list = self->activeBehaviourList_;
        detail::BroadcastScope scope(list, self->inCall_);
        return walkNormal(list, args...);
    }

    static R broadcastDefaults(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        BehaviourList* list = self->defaultList();
        detail::BroadcastScope scope(list, self->inCall_);
        return walkNormal(list, args...);
    }

    static R broadcastWithCallIds(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        BehaviourList* list = self->activeBehaviourList_;
        const CallId id = self->takeCallId();
        detail::BroadcastScope scope(list, self->inCall_);
        const Binding* b = list->callId.data();
        const size_t n = list->callId.size();
        if constexpr (std::is_void_v<R>) {
            for (size_t i = 0; i < n; ++i) {
                CallId copy = id;
                reinterpret_cast<CallIdFunction>(b[i].function)(b[i].context, &copy, args...);
            }
            walkNormal(list, args...);
        } else {
            R result = R();
            for (size_t i = 0; i < n; ++i) {
                CallId copy = id;
                result = reinterpret_cast<CallIdFunction>(b[i].function)(b[i].context, &copy, args...);
            }
            if (!list->normal.empty())
                result = walkNormal(list, args...);
            return result;
        }
    }

    static R undefinedBehaviour(void* context, A...) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        detail::reportUndefinedBehaviour(*self);
        return zero();
    }
};

template <typename R, typename... A>
class DirectedConnector : public ConcreteConnectorBase<R, A...>, public DirectedConnectorBase {
public:
    explicit DirectedConnector(int32_t kind) : DirectedConnectorBase(kind) {}
    Connectable* clone() override {
        auto* copy = new DirectedConnector(kind());
        if (isLocal())
            copy->setLocal(true);
        return copy;
    }
};

template <typename F>
class MasterConnector;
template <typename R, typename... A>
class MasterConnector<R(A...)> : public DirectedConnector<R, A...> {
public:
    MasterConnector() : DirectedConnector<R, A...>(DirectedConnectorBase::kMasterBehaviour) {}
    Connectable* clone() override { return new MasterConnector(); }
};

template <typename F>
class SlaveConnector;
template <typename R, typename... A>
class SlaveConnector<R(A...)> : public DirectedConnector<R, A...> {
public:
    SlaveConnector() : DirectedConnector<R, A...>(DirectedConnectorBase::kSlaveBehaviour) {}
    Connectable* clone() override { return new SlaveConnector(); }
};

template <typename R, typename... A>
class PeerConnectorT : public ConcreteConnectorBase<R, A...>, public PeerConnectorBase {
public:
    ~PeerConnectorT() override { PeerConnectorBase::disconnectAll(); }
    Connectable* clone() override { return new PeerConnectorT(); }
};

template <typename F>
class PeerConnector;
template <typename R, typename... A>
class PeerConnector<R(A...)> : public PeerConnectorT<R, A...> {
public:
    ~PeerConnector() override { PeerConnectorBase::disconnectAll(); }
    Connectable* clone() override { return new PeerConnector(); }
};

// Names by arity, arguments first and the result last.
template <typename R> using ConcreteConnectorBase0 = ConcreteConnectorBase<R>;
template <typename A1, typename R> using ConcreteConnectorBase1 = ConcreteConnectorBase<R, A1>;
template <typename A1, typename A2, typename R>
using ConcreteConnectorBase2 = ConcreteConnectorBase<R, A1, A2>;
template <typename A1, typename A2, typename A3, typename R>
using ConcreteConnectorBase3 = ConcreteConnectorBase<R, A1, A2, A3>;
template <typename A1, typename A2, typename A3, typename A4, typename R>
using ConcreteConnectorBase4 = ConcreteConnectorBase<R, A1, A2, A3, A4>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename R>
using ConcreteConnectorBase5 = ConcreteConnectorBase<R, A1, A2, A3, A4, A5>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename A6, typename R>
using ConcreteConnectorBase6 = ConcreteConnectorBase<R, A1, A2, A3, A4, A5, A6>;
template <typename R> using DirectedConnector0 = DirectedConnector<R>;
template <typename A1, typename R> using DirectedConnector1 = DirectedConnector<R, A1>;
template <typename A1, typename A2, typename R>
using DirectedConnector2 = DirectedConnector<R, A1, A2>;
template <typename A1, typename A2, typename A3, typename R>
using DirectedConnector3 = DirectedConnector<R, A1, A2, A3>;
template <typename A1, typename A2, typename A3, typename A4, typename R>
using DirectedConnector4 = DirectedConnector<R, A1, A2, A3, A4>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename R>
using DirectedConnector5 = DirectedConnector<R, A1, A2, A3, A4, A5>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename A6, typename R>
using DirectedConnector6 = DirectedConnector<R, A1, A2, A3, A4, A5, A6>;
template <typename R> using PeerConnector0 = PeerConnectorT<R>;
template <typename A1, typename R> using PeerConnector1 = PeerConnectorT<R, A1>;
template <typename A1, typename A2, typename R> using PeerConnector2 = PeerConnectorT<R, A1, A2>;

} // namespace mn

#endif
