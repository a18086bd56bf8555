/*
 * Implements the bus master component and the factories that hand out its transaction generators.
 * Generators of all three kinds send through the one channel master, which issues on pvbus_m. The
 * component's control reset triggers bus discovery under a process-wide mutex, while the reset
 * line and the published control port reset the channels through the factories. Teardown runs from
 * the users to what they use: factories with their generators, then the debug stub, then the
 * channel master.
 */
#include "bus/master/bus_master.h"

#include "bus/master/random_context_generator_impl.h"
#include "debug/zumo/zumo_trace_stub.h"
#include "framework/registry/process_registry.h"
#include "framework/component/system_version.h"

#include <mutex>

namespace pv {

namespace {

// One per process, shared by every module through the process registry: masters send the
// discovery trigger one at a time.
struct BusDiscoveryMutex
{
    std::mutex mutex;
};

BusDiscoveryMutex& processBusDiscoveryMutex()
{
    static const char kName[] = "BusDiscoveryMutex";
    mn::ProcessRegistry* registry = mn::ProcessRegistry::instance();
    // Held across both lookup and add, so two modules arriving together cannot each register a
    // mutex of their own.
    std::lock_guard<std::recursive_mutex> lock(registry->lock);
    void* found = mn::ProcessRegistry::lookup(kName, false);
    if (found == nullptr) {
        // Lives until the process ends: other modules may still hold it.
        found = new BusDiscoveryMutex();
        mn::ProcessRegistry::add(kName, found);
    }
    return *static_cast<BusDiscoveryMutex*>(found);
}

} // namespace

std::mutex& busDiscoveryMutex() { return processBusDiscoveryMutex().mutex; }

// ---- component ----

BusMaster::BusMaster(const std::string& name, mn::SimulationContext* context)
    : mn::Component(name, context), channelMaster_(new ChannelBusMaster(&pvbus_m))
{
    pvbus_m.setName(name);
    publishPort("control", &control);
    publishPort("reset", &resetPort);
    publishPort("pvbus_m", &pvbus_m);
    // This reset belongs to the component's control port and starts discovery. The reset of the
    // published "control" member is a separate one, bound by the factories to reset channels.
    controlPort().reset.bindBehaviour<&BusMaster::onControlReset>(this);
    // The master's identity for the fast-RAM store is its port's full name, the instance path
    // (a child made as "parent:name" is parent.name).
    channelMaster_->attachFastRAM(getFullName() + ".pvbus_m");
    // Without a context there is no stub, so debugStub() returns null and the deadlock trace is
    // not registered.
    if (context != nullptr) {
        // The stub enters itself in this component's debug map and binds populateZumoMap.
        stub_.reset(new kt::ZumoTraceStub(context, "PVBusMaster", name.c_str(), this));
        channelMaster_->deadlockTrace.declareFields();
        stub_->getComponentTrace().addTraceSource(&channelMaster_->deadlockTrace);
    }
}

BusMaster::~BusMaster()
{
    if (stub_) {
        // The trace source lives inside the channel master, so it has to leave the stub's trace
        // before either of them is destroyed.
        stub_->getComponentTrace().removeTraceSource(&channelMaster_->deadlockTrace);
        stub_.reset();
    }
    channelMaster_.reset();
}

bool BusMaster::onBusMapEvent(int32_t kind, const char* text)
{
    // The return value tells whether the event was handled; a quit or message behaviour that
    // nobody bound counts as not handled.
    switch (kind) {
    case Discover:
        node.discoverDownstream(&pvbus_m, nullptr);
        node.setName(getFullName(), true);
        return true;
    case ExitRequest:
        if (controlPort().quit.isUnbound())
            return false;
        controlPort().quit();
        return true;
    case Error:
    case Warning:
        if (controlPort().message.isUnbound())
            return false;
        // Null text is passed on as an empty string. The code is -1 for an error and 0 for a
        // warning.
        controlPort().message(text != nullptr ? text : "", kind == Error ? -1 : 0);
        return true;
    default:
        return false;
    }
}

void BusMaster::onControlReset(int)
{
    // The lock lasts for the whole notification, and std::mutex is not recursive, so nothing that
    // runs inside notify() may take it again on the same thread.
    std::lock_guard<std::mutex> lock(busDiscoveryMutex());
    BusMapSingleton::notify(InitialBuild, nullptr);
}

// ---- generator factories ----

template <class T>
TransactionGeneratorFactory<T>::TransactionGeneratorFactory(BusMaster& master) : master(master)
{
    master.resetPort.setValue.bindBehaviour<&TransactionGeneratorFactory::onResetSignal>(this);
    master.control.reset.bindBehaviour<&TransactionGeneratorFactory::onControlPortReset>(this);
}

template <class T>
TransactionGeneratorFactory<T>::~TransactionGeneratorFactory()
{
    // Unbinding first keeps a reset from reaching a factory that is being taken apart.
    master.resetPort.setValue.unbindBehaviour<&TransactionGeneratorFactory::onResetSignal>(this);
    master.control.reset.unbindBehaviour<&TransactionGeneratorFactory::onControlPortReset>(this);
    // Each generator's destructor takes it off the list.
    while (!generators.empty()) {
        // The last entry is fetched anew on each round because deleting a generator shrinks the
        // list. A null entry has no destructor to remove it, so it is popped by hand; otherwise
        // the loop would not end.
        T* last = generators.back();
        if (last == nullptr) {
            generators.pop_back();
            continue;
        }
        delete last;
    }
    generators.clear();
}

template <class T>
void TransactionGeneratorFactory<T>::onResetSignal(mn::Signal::State state)
{
    // Reacts to the edge, not the level. The flag starts false, so a line that is set from the
    // beginning causes no reset until it has been clear once: set, clear, set, set resets only at
    // the third signal.
    const bool wasClear = resetLineClear;
    resetLineClear = static_cast<uint32_t>(state) == 0;
    if (static_cast<uint32_t>(state) != 0 && wasClear)
        master.channelMaster().resetChannels();
}

template <class T>
void TransactionGeneratorFactory<T>::onControlPortReset()
{
    // Has no edge to wait for: each call resets the channels, whatever the reset line says.
    master.channelMaster().resetChannels();
}

// The member definitions are in this source only, so a factory for a further generator type needs
// its own line here.
template class TransactionGeneratorFactory<TransactionGenerator>;
template class TransactionGeneratorFactory<RandomContextTransactionGenerator>;
template class TransactionGeneratorFactory<StreamingTransactionGenerator>;

LegacyTransactionGeneratorFactory::LegacyTransactionGeneratorFactory(BusMaster& master)
    : TransactionGeneratorFactory<TransactionGenerator>(master)
{
    // The base class handles resets and cleanup; each derived factory binds just the creation call
    // for its own kind.
    master.control.createTransactionGenerator.bindBehaviour<&LegacyTransactionGeneratorFactory::create>(this);
}

TransactionGenerator* LegacyTransactionGeneratorFactory::create()
{
    // The generator receives its factory so that it can leave the list when destroyed. A caller
    // may therefore delete it early, and the factory deletes those that remain.
    return enter(new TransactionGeneratorImpl(this, &master.channelMaster()));
}

RandomContextTransactionGeneratorFactory::RandomContextTransactionGeneratorFactory(BusMaster& master)
    : TransactionGeneratorFactory<RandomContextTransactionGenerator>(master)
{
    master.control.createRandomContextTransactionGenerator
        .bindBehaviour<&RandomContextTransactionGeneratorFactory::create>(this);
}

RandomContextTransactionGenerator* RandomContextTransactionGeneratorFactory::create()
{
    return enter(new RandomContextTransactionGeneratorImpl(this, &master.channelMaster()));
}

StreamingTransactionGeneratorFactory::StreamingTransactionGeneratorFactory(BusMaster& master)
    : TransactionGeneratorFactory<StreamingTransactionGenerator>(master)
{
    master.control.createStreamingTransactionGenerator.bindBehaviour<&StreamingTransactionGeneratorFactory::create>(
        this);
}

StreamingTransactionGenerator* StreamingTransactionGeneratorFactory::create()
{
    return enter(new StreamingTransactionGeneratorImpl(this, &master.channelMaster()));
}

// ---- the instantiated master ----

BusMasterImpl::BusMasterImpl(const std::string& name, mn::SimulationContext* context)
    : BusMaster(name, context), legacy_(new LegacyTransactionGeneratorFactory(*this)),
      randomContext_(new RandomContextTransactionGeneratorFactory(*this)),
      streaming_(new StreamingTransactionGeneratorFactory(*this))
{
}

BusMasterImpl::~BusMasterImpl()
{
    // Runs before the BusMaster destructor, while the ports the factories unbind from and the
    // channel master their generators use still exist. The order is the reverse of construction.
    streaming_.reset();
    randomContext_.reset();
    legacy_.reset();
}

mn::ComponentBase* BusMasterFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                 const mn::Params&)
{
    // A plain BusMaster has no factories, so the create behaviours of its control port would stay
    // unbound. The parameters are not used.
    return new BusMasterImpl(instanceName, context);
}

mn::ComponentFactory* BusMaster_GetFactory() { return new BusMasterFactory(); }

} // namespace pv
