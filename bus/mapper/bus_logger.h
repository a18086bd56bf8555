// The bus transaction logger component (pv::PVBusLogger): sits in a bus connection between
// "pvbus_s" and "pvbus_m". This form passes every behaviour straight through; the trace
// sources that report each access are the bus logger's to complete.
#pragma once

#include "bus/bus_port.h"
#include "framework/component.h"
#include "framework/component_factory.h"

#include <string>

namespace pv {

class PVBusLogger : public mn::Component
{
public:
    PVBusLogger(const std::string& instanceName, mn::SimulationContext* context);
    ~PVBusLogger() override;

    Bus pvbus_s;
    Bus pvbus_m;
};

// A new factory of the bus logger; released by the caller.
mn::ComponentFactory* PVBusLogger_GetFactory();

} // namespace pv
