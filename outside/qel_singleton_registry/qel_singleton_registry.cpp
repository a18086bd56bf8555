#include "framework/registry/singleton_registry_interface.h"

#include <cstring>
#include <new>

namespace {

// Never destroyed: modules may still release objects while the process exits.
qel::ObjectRegistry* createRegistry()
{
    void* memory = ::operator new(sizeof(qel::ObjectRegistry));
    std::memset(memory, 0, sizeof(qel::ObjectRegistry));
    auto* registry = static_cast<qel::ObjectRegistry*>(memory);
    new (registry->lock) std::mutex();
    std::memcpy(registry->tag, qel::kObjectRegistryTag, sizeof registry->tag);
    return registry;
}

} // namespace

extern "C" __attribute__((visibility("default"))) qel::ObjectRegistry* qel_getSingletonRegistry()
{
    static qel::ObjectRegistry* const registry = createRegistry();
    return registry;
}
