// The component-debug object of a component that has no registers or memory: it only carries
// the component's trace sources and makes them reachable through the component-debug map.
#pragma once

#include "debug/zumo/zumo_base.h"

namespace mn {
class Component;
class SimulationContext;
} // namespace mn

namespace kt {

class ZumoTraceStub : public mn::ZumoBase
{
public:
    // Enters its "rezoza.Zumo2" interface in owner's map under the owner's own name and binds
    // the owner's populateZumoMap; a null owner gets neither. typeName is cut to 1023 characters.
    ZumoTraceStub(mn::SimulationContext* context, const char* typeName, const char* instanceName,
                  mn::Component* owner);
    // Takes its entry out of the owner's map again.
    ~ZumoTraceStub() override;

    const char* getTypeName() const { return typeName_; }
    const char* getVersion() const { return version_; }
    mn::Component* getOwner() const { return owner_; }

private:
    char typeName_[1024];
    char version_[1024];
    mn::Component* owner_;
};

} // namespace kt
