// A module with its own copies of the framework, the bus and the cache libraries, loaded with
// dlopen by the start-up objects test: it answers the process-wide objects it finds.
#include "bus/bus_node.h"
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "cache/far_atomic/far_atomic_fp_executor.h"
#include "framework/component/component_base.h"

#include <cstring>

#define MODULE_API extern "C" __attribute__((visibility("default")))

MODULE_API void* startup_bus_discovery_mutex() { return &pv::busDiscoveryMutex(); }
MODULE_API void* startup_bus_map() { return &pv::BusMapSingleton::instance(); }
MODULE_API void* startup_null_port() { return mn::getProcessNullPort(); }
MODULE_API void* startup_executor() { return &far_atomic::fp_impl_instance; }

// A single-precision far-atomic add through this module's own bus hook: true and the sum when
// its executor carried it out.
MODULE_API bool startup_far_atomic_add(float a, float b, float* sum)
{
    uint8_t memory[4], operand[4];
    std::memcpy(memory, &a, 4);
    std::memcpy(operand, &b, 4);
    far_atomic::far_atomic_request_t request(far_atomic::atomic_impdef_17, false, false, operand, 4, 0);
    request.perform(memory);
    std::memcpy(sum, memory, 4);
    return request.get_result() == pv::Tx_Result::OK;
}
