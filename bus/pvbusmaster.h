// The master port adapter (pv::pvbusmaster_t): the ready-made master side of a bus port for
// components that issue accesses. It creates an internal bus master (optionally with a bus
// logger) and issues the owner's reads and writes through its random-context generator.
#pragma once

#include "bus/bus_port.h"
#include "bus/dvm_node.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "bus/pvbusslave.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mn {
class Component;
class ComponentBase;
class ComponentTrace;
class SimulationContext;
} // namespace mn

namespace pv {

class pvbusmaster_t : public Bus
{
public:
    // The owner's handler of snoops arriving from downstream.
    class device_if
    {
    public:
        virtual ~device_if() = default;
        virtual void aceSnoopRequest(int32_t index, ACE::SnoopRequest* request) = 0;
        virtual void debugACESnoopRequest(int32_t index, ACE::SnoopRequest* request) = 0;
    };

    // Delivers messages from downstream nodes to the owner's DVM handler.
    class dvm_node_t : public DVMNodeSimpleImpl
    {
    public:
        explicit dvm_node_t(pvbusmaster_t* owner) : DVMNodeSimpleImpl("Unknown"), owner(owner) {}
        DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int32_t id, DVM::Message* message) override;
        void discoverDownstreamNodes(pvbusmaster_t* adapter, int32_t index);
        bool sendDVMMessage(DVM::Message* message);

        pvbusmaster_t* owner;
        std::vector<bool> portSet; // ports through which downstream nodes were found
    };

    pvbusmaster_t();
    ~pvbusmaster_t() override;

    void init(int32_t index, const std::string& name, mn::Component* parent, mn::SimulationContext* context,
              device_if* snoopIf, bool logger, mn::ComponentTrace* trace);
    void initDefault(int32_t index, const std::string& name, mn::Component* parent, device_if* snoopIf);
    void initWithDVMHandler(int32_t index, const std::string& name, mn::Component* parent, device_if* snoopIf,
                            dvm_handler_if* handler);
    void initWithDVMHandler(int32_t index, const std::string& name, mn::Component* parent,
                            mn::SimulationContext* context, device_if* snoopIf, dvm_handler_if* handler, bool logger,
                            mn::ComponentTrace* trace);

    virtual void setGeneratorSetting(uint32_t value);
    virtual Tx_Result read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                           transaction_context_t* context);
    virtual Tx_Result write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                            transaction_context_t context);

    void discoverDVMNodes();
    bool sendDVMMessage(DVM::Message* message);

    TransactionMasterControl control;
    RandomContextTransactionGenerator* generator = nullptr; // owned
    int32_t index = 0;
    device_if* snoopIf = nullptr;
    dvm_handler_if* dvmHandler = nullptr;
    dvm_node_t* dvmNode = nullptr;
    mn::ComponentBase* internalMaster = nullptr; // owned when no parent was given
    mn::ComponentBase* internalLogger = nullptr; // likewise; null without a logger
    Bus* loggerEntry = nullptr;                   // feeds the logger too; owned
};

} // namespace pv
