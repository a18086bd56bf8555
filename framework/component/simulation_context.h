// What a component is given about the simulation it lives in: the global interface registry,
// the simulation engine, and the component registry found through that registry.
#pragma once

#include "framework/registry/ca_interface.h"

namespace mn {

class Component;
// The export layer's execution-control component, publishing the ports "zumoExec" and "simExec".
class SimulationEngine;

// Given to every component constructor; components keep the pointer and never delete it.
class SimulationContext
{
public:
    virtual ~SimulationContext() {}
    // The simulation engine (execution-control component) or null.
    virtual SimulationEngine* getSimulationEngine() = 0;
    // The global interface registry of the simulation, or null.
    virtual rezoza::CAInterface* getGlobalInterface() = 0;
    // The simulation-engine component (the one whose port "simExec" gives execution control),
    // or null; the same component as getSimulationEngine in this system.
    virtual Component* getSimulationEngineComponent() = 0;
    // Asks the simulation to halt: with a debugger attached it stops and waits, without one it ends.
    virtual void requestHalt() = 0;
};

// Named components of the simulation ("scheduler", "SingletonRegistry", ...), offered by the
// global interface registry as "mn.ComponentRegistry" revision 0.
class ComponentRegistry : public rezoza::CAInterface
{
public:
    class ComponentListVisitor
    {
    public:
        virtual ~ComponentListVisitor() {}
        virtual void visit(const char* name, rezoza::CAInterface* component) = 0;
    };

    // The interface registered under name, or null.
    virtual rezoza::CAInterface* findComponent(const char* name) = 0;
    // Afterwards findComponent(name) answers component (replacing an earlier entry).
    virtual void registerComponent(const char* name, rezoza::CAInterface* component) = 0;
    virtual void unregisterComponent(const char* name) = 0;
    // Calls visitor->visit once per entry, in ascending name order.
    virtual void visitComponents(ComponentListVisitor* visitor) = 0;

    static const char* IFNAME() { return "mn.ComponentRegistry"; }
    static uint32_t IFREVISION() { return 0; }
};

} // namespace mn
