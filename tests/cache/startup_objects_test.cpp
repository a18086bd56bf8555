// The process-wide objects of the library units: the bus-discovery mutex, the bus map and the
// null port are one per process, shared by modules loaded with dlopen that each carry their own
// copy of the libraries; each module's far-atomic executor is its own and ready before anything
// runs. The modules stay loaded until exit, which must release everything cleanly.
#include "bus/bus_node.h"
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "cache/far_atomic/far_atomic_fp_executor.h"
#include "framework/component/component_base.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

struct Module
{
    explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    template <class F>
    F* get(const char* name) const
    {
        return handle != nullptr ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
    }
    void* handle;
};

TEST(StartupObjects, ModulesShareTheProcessSingletonsAndEachHasItsExecutor)
{
    // Loaded first, each module makes or finds the objects before this program has asked.
    Module first(KT_STARTUP_MODULE_A), second(KT_STARTUP_MODULE_B);
    ASSERT_NE(first.handle, nullptr) << dlerror();
    ASSERT_NE(second.handle, nullptr) << dlerror();
    ASSERT_NE(first.handle, second.handle);
    for (const char* name : {"startup_bus_discovery_mutex", "startup_bus_map", "startup_null_port"}) {
        auto* a = first.get<void*()>(name);
        auto* b = second.get<void*()>(name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        void* object = a();
        EXPECT_NE(object, nullptr) << name;
        EXPECT_EQ(object, b()) << name;
    }
    EXPECT_EQ(first.get<void*()>("startup_bus_discovery_mutex")(), static_cast<void*>(&pv::busDiscoveryMutex()));
    EXPECT_EQ(first.get<void*()>("startup_bus_map")(), static_cast<void*>(&pv::BusMapSingleton::instance()));
    EXPECT_EQ(first.get<void*()>("startup_null_port")(), static_cast<void*>(mn::getProcessNullPort()));

    // The executor is a static object of each module, installed in that module's bus.
    void* executors[] = {first.get<void*()>("startup_executor")(), second.get<void*()>("startup_executor")(),
                         &far_atomic::fp_impl_instance};
    EXPECT_NE(executors[0], executors[1]);
    EXPECT_NE(executors[0], executors[2]);
    for (const Module* m : {&first, &second}) {
        float sum = 0;
        ASSERT_TRUE(m->get<bool(float, float, float*)>("startup_far_atomic_add")(1.5f, 2.25f, &sum));
        EXPECT_EQ(sum, 3.75f);
    }
}

} // namespace
