#include "debug/zumo/zumo_trace_stub.h"

#include "framework/component/component.h"
#include "framework/component/simulation_context.h"
#include "framework/component/system_version.h"

namespace kt {

ZumoTraceStub::ZumoTraceStub(mn::SimulationContext* context, const char* typeName, const char* instanceName,
                             mn::Component* owner)
    : mn::ZumoBase(instanceName, context ? context->getSimulationEngine() : nullptr), owner_(owner)
{
    rezoza::copyZumoText(typeName_, sizeof typeName_, typeName ? typeName : "");
    rezoza::copyZumoText(version_, sizeof version_, mn::kSystemVersionText);
    // A debugger asking for the features sees the component's type, not the adapter's default.
    features().targetName = typeName_;
    features().targetVersion = version_;
    if (owner_ != nullptr) {
        owner_->addZumoTarget("", ObtainInterface("rezoza.Zumo2", 0, nullptr));
        owner_->controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(owner_);
    }
}

ZumoTraceStub::~ZumoTraceStub()
{
    if (owner_ == nullptr)
        return;
    rezoza::CAInterface* own = ObtainInterface("rezoza.Zumo2", 0, nullptr);
    rezoza::CAInterface* removed = owner_->removeZumoTarget("");
    // Someone else's entry under that name stays where it was.
    if (removed != nullptr && removed != own)
        owner_->addZumoTarget("", removed);
}

} // namespace kt
