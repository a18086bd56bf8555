// What the engine needs of a downstream port: a read channel and a write channel. The cache
// component binds each to its bus master port; tests bind them to a memory of their own.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/tx_result.h"
#include "cache/request.h"

#include <cstdint>

namespace cache {

class bus_master_downstream_port;

class downstream_port_if
{
public:
    virtual ~downstream_port_if() = default;
    // The port itself when it is a bus master's (set by that port): a write-back served early
    // reaches its generator without a payload record between them.
    bus_master_downstream_port* bus_master = nullptr;
    // address carries no address-space bits (the space travels in the attributes). The port
    // may write the operation record's response word and flags.
    virtual pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                         uint64_t address, pv::bus_access_t& payload) = 0;
    virtual pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& attributes, operation_record_t& operation,
                                          uint64_t address, pv::bus_access_t& payload) = 0;
};

} // namespace cache
