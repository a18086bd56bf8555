// A library component that finds the scheduler interface by name when it is built.
#pragma once

#include "framework/component/component.h"
#include "framework/component/scheduler_access.h"

namespace mn {

class ComponentWithSchedulerAccess : public Component
{
public:
    // A failed lookup is reported (obtainSchedulerInterface) and leaves the scheduler null.
    ComponentWithSchedulerAccess(const std::string& constructionName, SimulationContext* context)
        : Component(constructionName, context),
          scheduler_(obtainSchedulerInterface(context, "ComponentWithSchedulerAccess::ComponentWithSchedulerAccess",
                                              getName().c_str()))
    {
    }

    SchedulerInterface* getScheduler() const { return scheduler_; }

protected:
    SchedulerInterface* scheduler_; // not owned
};

} // namespace mn
