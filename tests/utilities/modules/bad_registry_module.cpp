// A singleton-registry library that answers no registry.
#include "outside/qel_singleton_registry/qel_singleton_registry.h"

extern "C" __attribute__((visibility("default"))) qel::ObjectRegistry* qel_getSingletonRegistry()
{
    return nullptr;
}
