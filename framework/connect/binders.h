#ifndef FRAMEWORK_CONNECT_BINDERS_H
#define FRAMEWORK_CONNECT_BINDERS_H

// Construction-time helpers of component constructors. The member-function binders themselves
// are operations of the typed connectors (typed_connector.h).

#include "framework/registry/ca_interface.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <string>

namespace mn {

// Publishes consecutive ports of one array as name[0] .. name[count - 1].
template <typename Component, typename PortT>
bool publishPortArray(Component* component, const std::string& name, PortT* first,
                      uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        component->publishPortIndexed(name, &first[i], i);
    return true;
}

template <typename Component, typename PortT>
bool publishPort(Component* component, const std::string& name, PortT* port) {
    return component->publishPort(name, port);
}

// Enters the component-debug interface of a debug object under the component's own name.
template <typename Component>
rezoza::CAInterface* registerZumoTarget(Component* component, rezoza::CAInterface* debugObject) {
    if (debugObject == nullptr)
        return nullptr;
    rezoza::CAInterface* target = debugObject->ObtainInterface("rezoza.Zumo2", 0, nullptr);
    if (target != nullptr)
        component->addZumoTarget("", target);
    return target;
}

} // namespace mn

#endif
