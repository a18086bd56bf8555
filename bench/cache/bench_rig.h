// What the cache benchmarks stand on: an owner component for their bus masters and a bus slave
// memory open for reads and writes at every address.
#pragma once

#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"

#include <memory>

namespace cache_bench {

struct Owner : mn::Component
{
    Owner() : mn::Component("bench:masters", nullptr) {}
};

struct Memory
{
    explicit Memory(const char* name) : slave(new pv::BusSlave(name, nullptr, 0, 6, 0, 0))
    {
        control.connect(slave->findPort("control"));
        control.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl control;
};

} // namespace cache_bench
