// What the cache benchmarks stand on: an owner component for their bus masters, a bus slave
// memory open for reads and writes at every address, and a line access from a master.
#pragma once

#include "bus/pvbusmaster.h"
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

// A 64-byte line read into or written from data as eight 8-byte beats.
inline pv::Tx_Result line(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data, pv::MemoryAttributes a,
                          ACE::ace_operation_t op)
{
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    uint8_t responses[8];
    context.data = data;
    context.beats = 8;
    context.response = responses;
    context.log2BeatSize = 3;
    return write ? m.write(&a, &head, address, context) : m.read(&a, &head, address, &context);
}

} // namespace cache_bench
