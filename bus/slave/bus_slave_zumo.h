// The component-debug adapter of a bus slave (target "PVBusSlave") and its four trace sources:
// direct-memory grants, far atomics executed at the slave, reads of never-written tracked
// memory, and exclusive accesses that no monitor covers.
#pragma once

#include "bus/slave/bus_slave.h"
#include "debug/zumo/zumo_base.h"
#include "trace/trace_source.h"

#include <cstdint>

namespace pv {

class BusSlave::BusSlave_Zumo : public mn::ZumoBase
{
public:
    using bytes64 = mn::size_and_pointer<64>;

    class warning_uninitialized_data_read_t
        : public trace_source_t<void(uint64_t, uint32_t, uint64_t, uint64_t, bytes64)>
    {
    public:
        void declareFields() override;
    };
    class warning_unmonitored_exclusive_access_t : public trace_source_t<void(uint64_t, bool, uint32_t)>
    {
    public:
        void declareFields() override;
    };
    class atomic_slave_access_t
        : public trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint32_t, bytes64, bytes64, bytes64, bytes64)>
    {
    public:
        void declareFields() override;
    };
    class bus_slave_dmi_t : public trace_source_t<void(uint32_t, uint64_t, uint32_t, uint64_t)>
    {
    public:
        void declareFields() override;
    };

    BusSlave_Zumo(const std::string& instanceName, mn::SimulationContext* context);
    ~BusSlave_Zumo() override;

    // Enters the adapter in the component's debug map under its own name and publishes the four
    // sources, described, on the adapter's component trace.
    void attach(mn::Component* component);

    warning_uninitialized_data_read_t uninitializedRead;
    warning_unmonitored_exclusive_access_t unmonitoredExclusive;
    atomic_slave_access_t atomicSlaveAccess;
    bus_slave_dmi_t dmi;

private:
    mn::Component* attachedTo_ = nullptr;
};

} // namespace pv
