// The bus types the cache benchmarks send through: a bus master port to a memory slave.
#pragma once

#include "bus/master/bus_master.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "cache/engine/bus_master_port.h"

#include <memory>

namespace cache_bench {

// A bus master port to a memory slave: the engine's downstream channel and the direct peer both
// issue their reads through it.
class bus_master_port : public cache::downstream_port_if
{
public:
    bus_master_port()
        : slave(new pv::BusSlave("bench.mem", nullptr, 0, 6, 0, 0)),
          master(new pv::BusMasterImpl("bench.ic.pvbus_m[0]", nullptr))
    {
        master->pvbus_m.connect(slave->findPort("pvbus_s"));
        control.connect(master->findPort("control"));
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        generator = control.createRandomContextTransactionGenerator();
        port.reset(new cache::bus_master_downstream_port(generator));
        // What the engine reaches through this wrapper is the component's own port: its early
        // write-back goes to the port's generator, as a component's does.
        bus_master = port.get();
    }
    ~bus_master_port() override
    {
        port.reset();
        delete generator;
    }
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& attributes, cache::operation_record_t& op,
                                 uint64_t address, pv::bus_access_t& payload) override
    {
        return port->sendReadAccess(attributes, op, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& attributes, cache::operation_record_t& op,
                                  uint64_t address, pv::bus_access_t& payload) override
    {
        return port->sendWriteAccess(attributes, op, address, payload);
    }
    pv::Tx_Result sendPlainRead(const pv::MemoryAttributes& attributes, cache::operation_record_t& op,
                                uint64_t address, pv::bus_access_t& access, bool withResponses) override
    {
        return port->sendPlainRead(attributes, op, address, access, withResponses);
    }
    pv::Tx_Result sendElementAccess(bool read, const pv::MemoryAttributes& attributes, cache::operation_record_t& op,
                                    uint64_t address, int32_t log2, uint32_t count, uint8_t* data,
                                    pv::MetaData::MetaDataOpInterface* metaDataOp) override
    {
        return port->sendElementAccess(read, attributes, op, address, log2, count, data, metaDataOp);
    }
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    pv::BusSlaveControl slaveControl;
    pv::RandomContextTransactionGenerator* generator = nullptr;
    std::unique_ptr<cache::bus_master_downstream_port> port;
};

} // namespace cache_bench
