// A layer of the debugger's connection to a target: a component debug interface built from the
// list of calls (zumo_calls.h), each call becoming Layer::pass(ZumoCallTag<call>(), forward,
// arguments), where forward(target) makes the same call on another interface (for the layers in
// front of one) and arguments is a tuple of references to the call's own. A layer writes in pass
// what it adds to every call, with a table of what it does apart for some, and overrides a call
// as usual where that reads better; a call costs one virtual call, as one written out by hand.
// A layer's source file instantiates its base (template class ZumoLayer<Layer>), its header
// declares that it does so (extern template class), so that pass may live in the source.
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>

#include "debug/zumo/zumo_interface.h"

namespace rezoza {

template <class Layer>
class ZumoLayer : public Zumo
{
public:
    KT_ZUMO_CALLS(KT_ZUMO_OVERRIDE)
};

// The same for the profiling interface; its calls come with a ZumoProfilingCallTag.
template <class Layer>
class ZumoProfilingLayer : public ZumoProfiling
{
public:
    KT_ZUMO_PROFILING_CALLS(KT_ZUMO_OVERRIDE)
};

// Out of the classes, so that only the layer's source file instantiates them.
#define KT_ZUMO_PASS(Base, Interface, Tag, result, name, parameters, arguments)                                       \
    template <class Layer>                                                                                            \
    result Base<Layer>::name parameters                                                                               \
    {                                                                                                                 \
        return static_cast<Layer*>(this)->pass(                                                                       \
            Tag(), [&](Interface& target) -> result { return target.name arguments; },                                \
            std::forward_as_tuple arguments);                                                                         \
    }
#define KT_ZUMO_FORWARD(id, result, name, parameters, arguments)                                                      \
    KT_ZUMO_PASS(ZumoLayer, Zumo, ZumoCallTag<ZumoCall::id>, result, name, parameters, arguments)
#define KT_ZUMO_PROFILING_FORWARD(id, result, name, parameters, arguments)                                            \
    KT_ZUMO_PASS(ZumoProfilingLayer, ZumoProfiling, ZumoProfilingCallTag<ZumoProfilingCall::id>, result, name,        \
                 parameters, arguments)
KT_ZUMO_CALLS(KT_ZUMO_FORWARD)
KT_ZUMO_PROFILING_CALLS(KT_ZUMO_PROFILING_FORWARD)
#undef KT_ZUMO_PROFILING_FORWARD
#undef KT_ZUMO_FORWARD
#undef KT_ZUMO_PASS

// A table of what a layer does for each call: rows that take the call's tag and then its arguments,
// the row of a call chosen by overload when it is compiled (a row of generic tag stands for the
// calls that have none of their own).
template <class... Rows>
struct ZumoCallTable : Rows...
{
    using Rows::operator()...;
};
template <class... Rows>
ZumoCallTable(Rows...) -> ZumoCallTable<Rows...>;

// What a call answers when there is no target to pass it to: "target not responding", a null
// disassembler, PC 0, the address of all zeros.
template <class Result>
Result zumoAnswerWithoutTarget()
{
    if constexpr (std::is_same_v<Result, ZumoReturn_t>) {
        return ZUMO_STATUS_TargetNotResponding;
    } else if constexpr (std::is_same_v<Result, ZumoAddress_t>) {
        ZumoAddress_t zero;
        std::memset(&zero, 0, sizeof zero);
        return zero;
    } else {
        return Result();
    }
}

// The interface of a layer that stands for its target: the layer itself for "rezoza.Zumo2" at
// revision 0, otherwise what the target (none: null) gives.
inline CAInterface* zumoLayerInterface(Zumo* layer, Zumo* target, const char* ifName, uint32_t minRev,
                                       uint32_t* actualRev)
{
    if (ifName && std::strcmp(ifName, Zumo::IFNAME()) == 0 && minRev == 0) {
        if (actualRev)
            *actualRev = 0;
        return layer;
    }
    return target ? target->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

} // namespace rezoza
