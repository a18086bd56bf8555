// The bus master component (pv::BusMaster): the object through which a model gets onto the bus.
// It hands out transaction generators through its "control" port and drives "pvbus_m"; it owns
// the master's node of the bus topology and starts bus discovery at its first reset. This form
// offers the random-context generator, whose accesses reuse the last channel of each direction;
// the channel caches of every page and the other generators are the endpoints' to complete.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "framework/component.h"
#include "framework/component_factory.h"
#include "framework/signal_port.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

class BusMaster;

class RandomContextTransactionGeneratorImpl : public RandomContextTransactionGenerator
{
public:
    explicit RandomContextTransactionGeneratorImpl(BusMaster* owner);
    ~RandomContextTransactionGeneratorImpl() override;

    bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    DMIDescriptor* descriptor) override
    {
        return false;
    }
    void setBusMasterObserver(BusMasterObserver* observer) override {}
    void reportBusDeadlock(bool master, bool interconnect, bool slave) override {}
    void setGeneratorSetting(uint32_t value) override {}
    Tx_Result read(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                   transaction_context_t* context) override;
    Tx_Result write(const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    transaction_context_t* context) override;
    bool isOperational() override { return true; }

    // Drops the kept channels whose window meets [base, base + size - 1].
    void invalidate(uint64_t base, uint64_t size);
    // The master went away first.
    void detach() { owner_ = nullptr; }

private:
    template <class A>
    Tx_Result access(Channel<A>*& kept, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                     transaction_context_t* context);
    template <class A>
    Tx_Result accessPiece(Channel<A>*& kept, const MemoryAttributes& attributes, uint64_t address,
                          bus_access_t& record);

    BusMaster* owner_;
    Channel<AccessRead>* readChannel_ = nullptr;
    Channel<AccessWrite>* writeChannel_ = nullptr;
};

class BusMaster : public mn::Component, public BusNode::Handler
{
public:
    BusMaster(const std::string& instanceName, mn::SimulationContext* context);
    ~BusMaster() override;

    bool onBusMapEvent(int32_t kind, const char* text) override;
    void onControlReset(int level);
    RandomContextTransactionGenerator* createRandomContextTransactionGenerator();
    void forget(RandomContextTransactionGeneratorImpl* generator);

    TransactionMasterControl control;
    mn::Signal resetPort;
    Bus pvbus_m;
    MasterBusNode node;

private:
    void busMapChanged(uint64_t base, uint64_t size);

    std::vector<RandomContextTransactionGeneratorImpl*> generators_;
};

// A new factory of the bus master; released by the caller.
mn::ComponentFactory* BusMaster_GetFactory();

} // namespace pv
