// A singleton-registry library that answers no registry.
#include "framework/registry/singleton_registry_interface.h"

extern "C" __attribute__((visibility("default"))) qel::ObjectRegistry* qel_getSingletonRegistry()
{
    return nullptr;
}
