// A singleton-registry library that answers a registry once and nothing afterwards.
#include "framework/registry/singleton_registry_interface.h"

#include <cstring>
#include <new>

extern "C" __attribute__((visibility("default"))) qel::ObjectRegistry* qel_getSingletonRegistry()
{
    static int calls = 0;
    static qel::ObjectRegistry* registry = [] {
        auto* r = static_cast<qel::ObjectRegistry*>(::operator new(sizeof(qel::ObjectRegistry)));
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        new (r->lock) std::mutex();
        return r;
    }();
    return ++calls == 1 ? registry : nullptr;
}
