// Test fixtures of the bus endpoints: a bus slave and a bus master wired as a device would wire
// them, a device behind the slave that serves from its own bytes and records every call, and
// helpers that issue accesses.
#pragma once

#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "framework/component/component.h"
#include "framework/component/simulation_context.h"
#include "trace/xolt_interface.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bus_test {

// Serves the slave's device port from an array of its own; records each call.
class RecordingDevice
{
public:
    struct Call
    {
        uint64_t address;
        uint64_t width;
        bool write;
        bool debug;
        // The operation the access arrived with and its attribute word (0 when it carried none).
        ACE::ace_operation_t operation = ACE::Default;
        uint32_t flags = 0;
    };

    explicit RecordingDevice(uint64_t size = 0x10000) : bytes(size, 0)
    {
        port.read.bindBehaviour<&RecordingDevice::read>(this);
        port.write.bindBehaviour<&RecordingDevice::write>(this);
        port.debugRead.bindBehaviour<&RecordingDevice::debugRead>(this);
        port.debugWrite.bindBehaviour<&RecordingDevice::debugWrite>(this);
    }

    pv::Tx_Result read(pv::ReadTransaction tx)
    {
        if (accessHook)
            accessHook(tx.access, tx.attributes);
        return serve(tx.address, tx.getAccessByteWidth(), tx.getData(), false, false, tx.access, tx.attributes);
    }
    pv::Tx_Result debugRead(pv::ReadTransaction tx)
    {
        return serve(tx.address, tx.getAccessByteWidth(), tx.getData(), false, true, tx.access, tx.attributes);
    }
    pv::Tx_Result write(pv::WriteTransaction tx)
    {
        return serve(tx.address, tx.getAccessByteWidth(), const_cast<uint8_t*>(tx.getData()), true, false, tx.access,
                     tx.attributes);
    }
    pv::Tx_Result debugWrite(pv::WriteTransaction tx)
    {
        return serve(tx.address, tx.getAccessByteWidth(), const_cast<uint8_t*>(tx.getData()), true, true, tx.access,
                     tx.attributes);
    }

    pv::Tx_Result serve(uint64_t address, uint64_t width, uint8_t* data, bool isWrite, bool debug,
                        const pv::bus_access_t* access = nullptr, const pv::MemoryAttributes* attributes = nullptr)
    {
        calls.push_back({address, width, isWrite, debug, access != nullptr ? access->operation : ACE::Default,
                         attributes != nullptr ? attributes->flags : 0u});
        if (hook)
            hook(address, isWrite);
        if (address + width > bytes.size())
            return pv::Tx_Result::ABORT;
        if (data != nullptr) {
            if (isWrite)
                std::memcpy(&bytes[address], data, width);
            else
                std::memcpy(data, &bytes[address], width);
        }
        return answer;
    }

    pv::Device port;
    std::vector<uint8_t> bytes;
    std::vector<Call> calls;
    pv::Tx_Result answer = pv::Tx_Result::OK;
    // Runs inside every call, before it is served: for re-entrant tests.
    std::function<void(uint64_t, bool)> hook;
    // Runs inside every plain read with the access and its attributes.
    std::function<void(pv::bus_access_t*, const pv::MemoryAttributes*)> accessHook;
};

// A simulation without engine or registry: enough for components to make their debug adapters.
class BareContext : public mn::SimulationContext
{
public:
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return nullptr; }
    mn::Component* getSimulationEngineComponent() override { return nullptr; }
    void requestHalt() override {}
};

// Every event of one trace source, decoded field by field.
class TraceRecorder
{
public:
    struct Event
    {
        std::vector<std::vector<uint8_t>> fields; // raw bytes; variable fields without their length
        uint64_t u(size_t i) const
        {
            uint64_t v = 0;
            std::memcpy(&v, fields[i].data(), fields[i].size() < 8 ? fields[i].size() : 8);
            return v;
        }
    };

    explicit TraceRecorder(Xolt::v1::TraceSource& source)
    {
        eventClass_ = source.CreateEventClass((1u << source.GetNumFields()) - 1);
        eventClass_->RegisterCallback(&TraceRecorder::callback, this);
    }
    ~TraceRecorder() { eventClass_->UnregisterCallback(&TraceRecorder::callback, this); }

    std::vector<Event> events;

private:
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        auto* r = static_cast<TraceRecorder*>(self);
        Event e;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint8_t* at = record + c->GetFieldOffset(i);
            if (f->GetSize() == 0) {
                // A variable field's offset is that of its bytes; their count precedes them.
                uint16_t n;
                std::memcpy(&n, at - 2, 2);
                e.fields.emplace_back(at, at + n);
            } else {
                e.fields.emplace_back(at, at + f->GetSize());
            }
        }
        r->events.push_back(std::move(e));
    }

    Xolt::v1::EventClass* eventClass_;
};

// Records what a master is told about its channels.
class RangeObserver : public pv::BusMasterObserver
{
public:
    void rangeInvalidated(uint64_t low, uint64_t high) override { ranges.push_back({low, high}); }
    void resetDuringAccess(bool m, bool i, bool s) override { resets.push_back({m, i, s}); }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<std::array<bool, 3>> resets;
};

struct Owner : mn::Component
{
    explicit Owner(const std::string& name = "top") : mn::Component(name, nullptr) {}
};

// A master wired to a slave, the master's control port held as a device holds it.
struct MasterAndSlave
{
    explicit MasterAndSlave(uint64_t size = 0, int32_t maxLog2 = 6, mn::SimulationContext* context = nullptr)
        : slave(new pv::BusSlave("top.mem", context, size, maxLog2, 0, 0)),
          master(new pv::BusMasterImpl("top.cpu[0].pvbusmaster", context))
    {
        master->pvbus_m.connect(slave->findPort("pvbus_s"));
        slave->findPort("device")->connect(&device.port);
        control.connect(master->findPort("control"));
        slaveControl.connect(slave->findPort("control"));
    }
    ~MasterAndSlave()
    {
        generators.clear();
        master.reset();
        slave.reset();
    }

    pv::TransactionGenerator* generator()
    {
        generators.emplace_back(control.createTransactionGenerator());
        return generators.back().get();
    }
    // The whole space plain memory both ways.
    void makeMemory(uint64_t base = 0, uint64_t top = 0)
    {
        slaveControl.setAccess(base, top, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    }

    RecordingDevice device;
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    pv::BusSlaveControl slaveControl;
    std::vector<std::unique_ptr<pv::TransactionGenerator>> generators;
};

} // namespace bus_test
