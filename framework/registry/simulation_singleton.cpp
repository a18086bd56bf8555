#include "framework/registry/simulation_singleton.h"

#include "framework/component/simulation_context.h"

#include <mutex>

namespace mn {

namespace details {

namespace {

const char* const kComponentName = "SingletonRegistry";

} // namespace

// Holds the lock and one reference for an operation, so that an operation dropping the last
// reference deletes the registry only after it has let go of the lock.
class SimulationSingletonRegistry::Registry::Guard
{
public:
    explicit Guard(Registry& registry) : registry_(registry)
    {
        registry_.lock_.lock();
        ++registry_.references_;
    }
    ~Guard()
    {
        if (registry_.references_.load() > 1) {
            --registry_.references_;
            registry_.lock_.unlock();
            return;
        }
        registry_.lock_.unlock();
        if (--registry_.references_ == 0)
            delete &registry_;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Registry& registry_;
};

SimulationSingletonRegistry::Registry* SimulationSingletonRegistry::Registry::findOrCreate(SimulationContext* context)
{
    if (context == nullptr)
        return nullptr;
    rezoza::CAInterface* global = context->getGlobalInterface();
    if (global == nullptr)
        return nullptr;
    auto* components = static_cast<ComponentRegistry*>(
        global->ObtainInterface(ComponentRegistry::IFNAME(), ComponentRegistry::IFREVISION(), nullptr));
    if (components == nullptr)
        return nullptr;
    // Components are built on the simulation thread, but a second thread must not publish a
    // second registry either.
    static std::mutex creation;
    std::lock_guard<std::mutex> hold(creation);
    if (rezoza::CAInterface* published = components->findComponent(kComponentName))
        return static_cast<Registry*>(published->ObtainInterface(IFNAME(), IFREVISION(), nullptr));
    Registry* registry = new Registry(components);
    components->registerComponent(kComponentName, registry);
    return registry;
}

SimulationSingletonRegistry::Registry::Registry(ComponentRegistry* components)
    : components_(components), interfaces_(kComponentName, true), references_(1)
{
    interfaces_.registerInterface(IFNAME(), IFREVISION(), this);
}

SimulationSingletonRegistry::Registry::~Registry()
{
    lock_.lock();
    for (auto& kv : entries_) {
        Entry& e = kv.second;
        if (e.count == 0 && e.callback != nullptr)
            e.callback->destroySingleton();
        if (e.count == 0)
            e.object = nullptr;
        // Objects still referenced stay with their holders; the callbacks go with the table.
        delete e.callback;
        e.callback = nullptr;
    }
    entries_.clear();
    if (components_->findComponent(kComponentName) == this)
        components_->unregisterComponent(kComponentName);
    lock_.unlock();
}

rezoza::CAInterface* SimulationSingletonRegistry::Registry::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                            uint32_t* actualRev)
{
    return interfaces_.ObtainInterface(ifName, minRev, actualRev);
}

void* SimulationSingletonRegistry::Registry::obtain(const char* name, bool takeReference)
{
    if (name == nullptr)
        return nullptr;
    Guard guard(*this);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return nullptr;
    Entry& e = it->second;
    if (takeReference && e.count++ == 0)
        ++references_;
    return e.object;
}

void* SimulationSingletonRegistry::Registry::add(const char* name, void* object, DestroySingletonCallback* callback)
{
    if (name == nullptr)
        return nullptr;
    DestroySingletonCallback* loser = nullptr;
    void* shared;
    {
        Guard guard(*this);
        Entry& e = entries_.emplace(name, Entry{nullptr, 0, nullptr}).first->second;
        if (e.object != nullptr && e.object != object) {
            loser = callback;
            shared = e.object;
        } else {
            if (e.callback != callback)
                delete e.callback;
            e.object = object;
            e.callback = callback;
            shared = object;
        }
        if (e.count++ == 0)
            ++references_;
    }
    // Outside the lock: the loser's destructor may use singletons of its own.
    if (loser != nullptr) {
        loser->destroySingleton();
        delete loser;
    }
    return shared;
}

void SimulationSingletonRegistry::Registry::release(const char* name)
{
    if (name == nullptr)
        return;
    Guard guard(*this);
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.count <= 0)
        return;
    if (--it->second.count == 0)
        --references_;
}

void SimulationSingletonRegistry::Registry::releaseRegistry()
{
    Guard guard(*this);
    --references_;
}

int32_t SimulationSingletonRegistry::Registry::entryReferences(const char* name)
{
    Guard guard(*this);
    auto it = entries_.find(name);
    return it == entries_.end() ? -1 : it->second.count;
}

void* SimulationSingletonRegistry::getSingleton(const char* name, bool takeReference)
{
    Registry* r = Registry::findOrCreate(context_);
    return r != nullptr ? r->obtain(name, takeReference) : nullptr;
}

void* SimulationSingletonRegistry::addSingleton(const char* name, void* object, DestroySingletonCallback* callback)
{
    Registry* r = Registry::findOrCreate(context_);
    return r != nullptr ? r->add(name, object, callback) : nullptr;
}

void SimulationSingletonRegistry::releaseSingleton(const char* name)
{
    if (Registry* r = Registry::findOrCreate(context_))
        r->release(name);
}

void SimulationSingletonRegistry::releaseSimulationRegistry(SimulationContext* context)
{
    if (Registry* r = Registry::findOrCreate(context))
        r->releaseRegistry();
}

} // namespace details

} // namespace mn
