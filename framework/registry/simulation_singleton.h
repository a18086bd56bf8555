// Objects shared once per simulation (not per process: one process may hold several
// simulations). A reference-counted table of named objects is published in the simulation's
// component registry as "SingletonRegistry" on first use; every component of that simulation
// finds the same table.
#pragma once

#include "framework/registry/ca_interface.h"
#include "framework/host/mutex.h"
#include "framework/connect/node.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace mn {

class ComponentRegistry;
class SimulationContext;

namespace details {

class SimulationSingletonRegistry
{
public:
    class DestroySingletonCallback
    {
    public:
        virtual void destroySingleton() = 0;
        virtual ~DestroySingletonCallback() {}
    };

    class Registry : public rezoza::CAInterface
    {
    public:
        // The registry published in the context's component registry, created and published
        // when there is none; null when the context offers no "mn.ComponentRegistry".
        static Registry* findOrCreate(SimulationContext* context);

        // Not published here (findOrCreate does that); holds its own reference.
        explicit Registry(ComponentRegistry* components);
        // Destroys the objects nobody references, then leaves the component registry.
        ~Registry() override;
        Registry(const Registry&) = delete;
        Registry& operator=(const Registry&) = delete;

        rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

        // The object named name, or null; takeReference counts the caller as a user.
        void* obtain(const char* name, bool takeReference);
        // Enters object under name with one reference and answers it. When the name already
        // holds an object, that one is answered with a reference taken instead, and object is
        // destroyed through callback: two users racing to create see one object.
        void* add(const char* name, void* object, DestroySingletonCallback* callback);
        // Drops one reference; the object stays in the table for later users.
        void release(const char* name);
        // Drops the registry's own reference; at none left it is deleted.
        void releaseRegistry();

        int32_t referenceCount() const { return references_.load(); }
        // The references held on name, or -1 when it is not in the table.
        int32_t entryReferences(const char* name);

        static const char* IFNAME() { return "mn.SingletonRegistry"; }
        static uint32_t IFREVISION() { return 0; }

    private:
        struct Entry
        {
            void* object;
            int32_t count;
            DestroySingletonCallback* callback; // owned
        };
        class Guard;

        ComponentRegistry* components_;
        rezoza::CAInterfaceRegistry interfaces_;
        std::unordered_map<std::string, Entry> entries_;
        Mutex lock_;
        // 1 for being published, plus 1 per entry with references, plus running operations.
        std::atomic<int32_t> references_;
    };

    explicit SimulationSingletonRegistry(SimulationContext* context) : context_(context) {}

    // Null when the name is absent or the context has no component registry.
    void* getSingleton(const char* name, bool takeReference);
    // The object now shared under name (see Registry::add); null when the context has no
    // component registry, and then object and callback stay with the caller.
    void* addSingleton(const char* name, void* object, DestroySingletonCallback* callback);
    void releaseSingleton(const char* name);
    static void releaseSimulationRegistry(SimulationContext* context);

    SimulationContext* getSimulationContext() const { return context_; }

protected:
    SimulationContext* context_;
};

} // namespace details

// Holds the one T of the simulation, found by T's demangled type name (the same in every
// module); the first holder creates it with
// T's default constructor. Without a component registry in the context, each holder gets a
// T of its own.
template <typename T, typename Derived>
class SimulationSingletonBase : protected details::SimulationSingletonRegistry
{
public:
    class DestroyThat : public DestroySingletonCallback
    {
    public:
        explicit DestroyThat(T* object) : object_(object) {}
        void destroySingleton() override
        {
            delete object_;
            object_ = nullptr;
        }

    private:
        T* object_;
    };

    explicit SimulationSingletonBase(SimulationContext* context)
        : SimulationSingletonRegistry(context), name_(readableTypeName(typeid(T)))
    {
        object_ = static_cast<T*>(getSingleton(name_.c_str(), true));
        if (object_ != nullptr)
            return;
        std::unique_ptr<T> created(new T());
        std::unique_ptr<DestroyThat> callback(new DestroyThat(created.get()));
        void* shared = addSingleton(name_.c_str(), created.get(), callback.get());
        if (shared != nullptr) {
            // The registry owns both now (and has destroyed them when another T won).
            created.release();
            callback.release();
            object_ = static_cast<T*>(shared);
        } else {
            object_ = created.release();
            private_ = std::move(callback);
        }
    }
    ~SimulationSingletonBase()
    {
        if (private_)
            private_->destroySingleton();
        else
            releaseSingleton(name_.c_str());
    }
    SimulationSingletonBase(const SimulationSingletonBase&) = delete;
    SimulationSingletonBase& operator=(const SimulationSingletonBase&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    T* object_;
    std::unique_ptr<DestroyThat> private_;
};

template <typename T>
class SimulationSingleton : public SimulationSingletonBase<T, SimulationSingleton<T>>
{
public:
    explicit SimulationSingleton(SimulationContext* context)
        : SimulationSingletonBase<T, SimulationSingleton<T>>(context)
    {
    }
};

} // namespace mn
