#include "bus/mapper/bus_logger.h"

namespace pv {

namespace {

class PVBusLoggerFactory : public mn::KTComponentFactory
{
public:
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params&) override
    {
        return new PVBusLogger(instanceName, context);
    }
};

} // namespace

PVBusLogger::PVBusLogger(const std::string& instanceName, mn::SimulationContext* context)
    : mn::Component(instanceName, context), pvbus_s(0), pvbus_m(0)
{
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    // Slave behaviours flow down from pvbus_s to pvbus_m; master behaviours back up.
    pvbus_s.connectBehaviours(&pvbus_m, 0x3FFF);
}

PVBusLogger::~PVBusLogger() = default;

mn::ComponentFactory* PVBusLogger_GetFactory() { return new PVBusLoggerFactory(); }

} // namespace pv
