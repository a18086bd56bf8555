// The bus master component: what a device's master port adapter instantiates to get onto the
// bus. It hands out transaction generators through its "control" port, sends their accesses
// down its "pvbus_m" port through one channel bus master, resets their channels, and starts
// the process's bus discovery at its first reset.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/master/channel_bus_master.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/streaming_generator.h"
#include "bus/master/transaction_generator.h"
#include "bus/master/transaction_master_control.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/support/fixed_vector.h"
#include "framework/connect/signal_port.h"

#include <memory>
#include <mutex>

namespace kt {
class ZumoTraceStub;
}

namespace pv {

// Held around the bus-discovery trigger of every master in the process: one mutex, shared by
// every module through the process registry.
std::mutex& busDiscoveryMutex();

class BusMaster : public mn::Component, public BusNode::Handler
{
public:
    BusMaster(const std::string& name, mn::SimulationContext* context);
    ~BusMaster() override;

    bool onBusMapEvent(int32_t kind, const char* text) override;
    void onControlReset(int level);

    ChannelBusMaster& channelMaster() { return *channelMaster_; }
    kt::ZumoTraceStub* debugStub() { return stub_.get(); }

    TransactionMasterControl control;
    mn::Signal resetPort;
    Bus pvbus_m;
    MasterBusNode node;

private:
    std::unique_ptr<ChannelBusMaster> channelMaster_;
    std::unique_ptr<kt::ZumoTraceStub> stub_;
};

// The live generators of one kind that a master handed out; deletes those left at its end.
template <class T>
class TransactionGeneratorFactory
{
public:
    explicit TransactionGeneratorFactory(BusMaster& master);
    virtual ~TransactionGeneratorFactory();
    TransactionGeneratorFactory(const TransactionGeneratorFactory&) = delete;
    TransactionGeneratorFactory& operator=(const TransactionGeneratorFactory&) = delete;

    virtual T* create() = 0;
    // A reset happens on each change of the reset line from clear to set.
    void onResetSignal(mn::Signal::State state);
    void onControlPortReset();
    void forgetGenerator(T* generator) { generators.remove(generator); }

    BusMaster& master;
    mn::FixedVector<T*, 4> generators;
    bool resetLineClear = false;

protected:
    T* enter(T* generator)
    {
        generators.push_back(generator);
        return generator;
    }
};

class LegacyTransactionGeneratorFactory : public TransactionGeneratorFactory<TransactionGenerator>
{
public:
    explicit LegacyTransactionGeneratorFactory(BusMaster& master);
    TransactionGenerator* create() override;
};

class RandomContextTransactionGeneratorFactory : public TransactionGeneratorFactory<RandomContextTransactionGenerator>
{
public:
    explicit RandomContextTransactionGeneratorFactory(BusMaster& master);
    RandomContextTransactionGenerator* create() override;
};

class StreamingTransactionGeneratorFactory : public TransactionGeneratorFactory<StreamingTransactionGenerator>
{
public:
    explicit StreamingTransactionGeneratorFactory(BusMaster& master);
    StreamingTransactionGenerator* create() override;
};

// The master that is really instantiated, with its generator factories. Factories go first at
// its end, so generators never outlive the channels they use.
class BusMasterImpl : public BusMaster
{
public:
    BusMasterImpl(const std::string& name, mn::SimulationContext* context);
    ~BusMasterImpl() override;

    LegacyTransactionGeneratorFactory& legacyFactory() { return *legacy_; }
    RandomContextTransactionGeneratorFactory& randomContextFactory() { return *randomContext_; }
    StreamingTransactionGeneratorFactory& streamingFactory() { return *streaming_; }

private:
    std::unique_ptr<LegacyTransactionGeneratorFactory> legacy_;
    std::unique_ptr<RandomContextTransactionGeneratorFactory> randomContext_;
    std::unique_ptr<StreamingTransactionGeneratorFactory> streaming_;
};

class BusMasterFactory : public mn::KTComponentFactory
{
public:
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

// A new factory holding one reference.
mn::ComponentFactory* BusMaster_GetFactory();

} // namespace pv
