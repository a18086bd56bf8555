// The slave port adapter (pv::pvbusslave_t): the ready-made slave side of a bus port for
// components with memory-mapped registers. It creates an internal bus slave, optionally behind a
// router, and hands every access to the owner's device_if with the adapter's index.
#pragma once

#include "bus/bus_port.h"
#include "bus/dvm_node.h"
#include "bus/mapper_control.h"
#include "bus/remap_request.h"
#include "bus/slave/bus_slave_control.h"
#include "bus/slave/slave_config.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mn {
class Component;
class ComponentBase;
class ComponentTrace;
class SimulationContext;
} // namespace mn

namespace pv {

class PVBusMapperBase;

// The owner's handler of DVM messages reaching an adapter; true when handled.
class dvm_handler_if
{
public:
    virtual ~dvm_handler_if() = default;
    virtual bool handleDVMMessage(int32_t index, DVM::Message* message) = 0;
};

class pvbusslave_t : public Bus
{
public:
    class device_if
    {
    public:
        virtual ~device_if() = default;
        virtual Tx_Result read(int32_t index, ReadTransaction tx) = 0;
        virtual Tx_Result write(int32_t index, WriteTransaction tx) = 0;
        virtual Tx_Result debugRead(int32_t index, ReadTransaction tx) = 0;
        virtual Tx_Result debugWrite(int32_t index, WriteTransaction tx) = 0;
        // The router output for the page of an access (0: the owner itself).
        virtual uint32_t remapPage(int32_t index, MemoryAttributes* attributes, uint64_t pageBase, bool isRead) = 0;
        virtual uint32_t remap(int32_t index, RemapRequest& request)
        {
            return remapPage(index, request.getAttributes(), request.getAddress() & ~0xFFFull,
                             request.isReadRequest());
        }
        // True: the four below get every beat of a multi-beat access in one call, as
        // BusSlave::WholeAccessDevice describes. Asked once, when the adapter is set up.
        virtual bool takesWholeAccesses() const { return false; }
        // By default beat by beat through the per-beat behaviours.
        virtual Tx_Result readWhole(int32_t index, ReadTransaction tx);
        virtual Tx_Result writeWhole(int32_t index, WriteTransaction tx);
        virtual Tx_Result debugReadWhole(int32_t index, ReadTransaction tx);
        virtual Tx_Result debugWriteWhole(int32_t index, WriteTransaction tx);

        // The beats of an access from the current one on, one call each, as the slave makes them
        // for a device that takes beats one at a time.
        template <class Tx, class Call>
        static Tx_Result beatByBeat(Tx tx, Call call)
        {
            bus_access_t* access = tx.access;
            if (access == nullptr || access->beatsDone >= access->beatCount)
                return call(tx);
            Tx_Result result(Tx_Result::OK);
            const uint64_t beatBytes = access->beatBytes();
            for (uint64_t at = tx.address; access->beatsDone < access->beatCount; at += beatBytes) {
                const Tx_Result r = call(Tx(at, access, tx.attributes));
                access->completeBeat(r);
                if (r != Tx_Result::OK)
                    result = r;
            }
            return result;
        }
    };

    // Delivers messages from upstream nodes to the owner's DVM handler.
    class dvm_node_t : public DVMNodeSimpleImpl
    {
    public:
        explicit dvm_node_t(pvbusslave_t* owner) : DVMNodeSimpleImpl("Unknown"), owner(owner) {}
        DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
        void discoverUpstreamNodes(pvbusslave_t* adapter, int32_t index);
        bool sendDVMMessage(DVM::Message* message);

        pvbusslave_t* owner;
        std::vector<bool> portSet; // ports through which upstream nodes were found
    };

    pvbusslave_t();
    ~pvbusslave_t() override;

    // router: 63 router outputs, else none.
    void init(mn::SimulationContext* context, int32_t index, const std::string& name, uint64_t size,
              device_if* deviceIf, mn::Component* parent, bool router, const slave_config_t& config,
              mn::ComponentTrace* trace);
    void initWithRouterOutputs(mn::SimulationContext* context, int32_t index, const std::string& name, uint64_t size,
                               device_if* deviceIf, mn::Component* parent, const slave_config_t& config,
                               uint32_t routerOutputs, mn::ComponentTrace* trace);
    void initWithDVMHandler(mn::SimulationContext* context, int32_t index, const std::string& name, uint64_t size,
                            device_if* deviceIf, dvm_handler_if* handler, mn::Component* parent,
                            const slave_config_t& config, mn::ComponentTrace* trace);
    // The master port behind router output i + 1, created and connected on first request.
    Bus* getRouterMasterPort(uint32_t i);
    // Calls wire(i, port) with the master port behind router output i + 1 when the router first
    // makes that output (a request routed there, or the outputs listed), and at once for those
    // made before: a router with many outputs costs nothing for those never used.
    void wireRouterMasterPortsOnUse(std::function<void(uint32_t, Bus*)> wire);
    void discoverDVMNodes();
    bool sendDVMMessage(DVM::Message* message);

    Device device;                    // slave end of the internal bus slave's "device" port
    BusSlaveControl control;          // master end of its "control" port
    PVBusMapperControl routerControl; // the router's controller end
    mn::ComponentBase* router = nullptr;
    mn::ComponentBase* internalSlave = nullptr; // owned when no parent was given
    mn::ComponentBase* slaveComponent = nullptr; // the internal slave, owned or not
    std::map<uint32_t, Bus*> routerMasterPorts; // output number minus one -> owned port
    int32_t index = 0;
    device_if* deviceIf = nullptr;
    dvm_handler_if* dvmHandler = nullptr;
    dvm_node_t* dvmNode = nullptr;

private:
    // The device's read and write beats as the device port calls them.
    Tx_Result readBeat(ReadTransaction tx);
    Tx_Result writeBeat(WriteTransaction tx);

    Bus* attachRouterMasterPort(uint32_t i, Bus& output);

    uint32_t routerOutputs_ = 0;
    PVBusMapperBase* mapper_ = nullptr; // the router as a mapper
    std::function<void(uint32_t, Bus*)> wireRouterMasterPort_;
    bool ownsRouter_ = false; // no parent was given to take it
};

} // namespace pv
