// The callable through which the services of an instance call their component: an object
// pointer and a stub function called with the object pointer first.
#pragma once

#include "debug/vantor/vantor_error.h"

namespace vantor {
namespace r0main {

template <class... Args>
class VantorDelegate {
public:
    using Stub = VantorErrorCode (*)(void*, Args...);

    VantorDelegate() = default;
    VantorDelegate(void* object, Stub stub) : object_(object), stub_(stub ? stub : &notImplemented) {}

    // A delegate calling a member function of T.
    template <class T, VantorErrorCode (T::*Member)(Args...)>
    static VantorDelegate fromMember(T* object) {
        return VantorDelegate(object, [](void* o, Args... a) { return (static_cast<T*>(o)->*Member)(a...); });
    }

    VantorErrorCode operator()(Args... args) const { return stub_(object_, args...); }
    // A delegate holding the default stub counts as empty.
    bool empty() const { return stub_ == &notImplemented; }
    void* object() const { return object_; }

    static VantorErrorCode notImplemented(void*, Args...) { return E_not_implemented; }

private:
    void* object_ = nullptr;
    Stub stub_ = &notImplemented;
};

}  // namespace r0main
}  // namespace vantor
